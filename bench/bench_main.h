// The benchmarks run the program's code as the program runs it: with the
// allocator set up the way its start does first (its limits decide how
// large blocks are got and given back, which a timing includes).
#pragma once

#include <benchmark/benchmark.h>

#include "platform/memory.h"

namespace trovik::bench {

inline int run_benchmarks(int argc, char** argv) {
  platform::tune_allocator();
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}

}  // namespace trovik::bench
