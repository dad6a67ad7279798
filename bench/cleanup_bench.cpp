// The cleanup's scan and run against find(1) on the same generated tree
// (fixed seed: 100,000 small files in 2,000 folders, every other file two
// days old, caches warm), each contender a child process timed on the wall
// clock: our scan of the files older than a day against
// `find DIR -type f -mmin +1440`, and our run against
// `find DIR -type f -mmin +1440 -delete`, each run on a fresh copy of the
// tree, synced to the disk, the two taking turns at going first. Run by hand:
//   build/linux/bench/bench_cleanup_bench [--runs N]
// TROVIK_BENCH_DIR moves the generated data (default /var/tmp); it is removed
// afterwards.
#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <random>

#include "bench_tools.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "storage/cleanup.h"

namespace {

using namespace trovik;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr unsigned kSeed = 20241215;
constexpr size_t kFolders = 2'000;
constexpr size_t kFiles = 100'000;
constexpr uint64_t kMinAgeHours = 24;
const char* const kFindAge = "+1440";  // minutes: the same day

void write_aged(const fs::path& file, size_t size, bool old) {
  static const std::string bytes(4096, 'z');
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size)) std::abort();
  if (old) {
    timespec times[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
    ::futimens(fd, times);
  }
  ::close(fd);
}

void make_tree(const fs::path& root) {
  std::mt19937 rng(kSeed);
  std::vector<fs::path> dirs = {root};
  fs::create_directories(root);
  for (size_t i = 0; i < kFolders; ++i) {
    fs::path dir = dirs[rng() % dirs.size()] / ("d" + std::to_string(i));
    fs::create_directory(dir);
    dirs.push_back(std::move(dir));
  }
  for (size_t i = 0; i < kFiles; ++i) {
    size_t size = rng() % 4097;
    write_aged(dirs[rng() % dirs.size()] / ("f" + std::to_string(i)), size, i % 2 == 0);
  }
}

storage::CleanupTarget target(const std::string& dir) {
  return storage::CleanupTarget{.id = "user_temp",
                                .label = "Temporary files",
                                .group = storage::CleanupGroup::everyday,
                                .paths = {dir},
                                .min_age_hours = kMinAgeHours,
                                .default_on = true};
}

int child(const std::string& how, const std::string& dir) {
  const uint64_t now = platform::system_time_filetime();
  if (how == "scan") {
    storage::CleanupTarget t = target(dir);
    storage::Deadline deadline = storage::Deadline::in(3600s);
    storage::scan_cleanup_target(t, now, deadline);
    std::printf("%" PRIu64 " bytes in %" PRIu64 " files\n", t.size, t.files);
  } else {
    storage::CleanResult r = storage::clean_target(target(dir), now);
    std::printf("%" PRIu64 " bytes in %" PRIu64 " files\n", r.freed, r.files);
  }
  return 0;
}

int run(int argc, char** argv) {
  platform::tune_allocator();  // as the program's start does first
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 3 && args[1] == "--make-tree") {
    make_tree(args[2]);
    return 0;
  }
  if (args.size() == 4 && args[1] == "--child") return child(args[2], args[3]);
  int runs = 5;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--runs") runs = std::max(1, std::atoi(args[i + 1].c_str()));
  }
  const std::string self = platform::path_to_utf8(*platform::current_exe());
  fs::path work = bench::scratch_folder("trovik-cleanup");
  const std::string tree = (work / "tree").string();
  std::printf("generating %zu files in %zu folders (seed %u), every other one 2 days old...\n",
              kFiles, kFolders, kSeed);
  bench::run_child({self, "--make-tree", tree});
  bench::run_child({"find", tree, "-type", "f", "-mmin", kFindAge});  // warm the caches
  std::printf("%d runs each, median\n\nscan of the old files:\n", runs);
  auto scans = bench::run_rounds(
      {{"trovik cleanup scan", {self, "--child", "scan", tree}},
       {"find -type f -mmin +1440", {"find", tree, "-type", "f", "-mmin", kFindAge}}},
      runs);
  bench::print_table(scans, "find -type f -mmin +1440");

  // Each delete works on a fresh tree, made before the clock starts.
  std::vector<bench::Run> ours, theirs;
  for (int round = 0; round < runs; ++round) {
    const std::string a = (work / ("a" + std::to_string(round))).string();
    const std::string b = (work / ("b" + std::to_string(round))).string();
    bench::run_child({self, "--make-tree", a});
    bench::run_child({self, "--make-tree", b});
    bench::run_child({"find", a, "-type", "f", "-mmin", kFindAge});
    bench::run_child({"find", b, "-type", "f", "-mmin", kFindAge});
    // The trees' writes reach the disk first, and the two take turns at
    // going first, so that neither pays for the other's write-back.
    auto ours_run = [&] {
      bench::run_child({"sync"});
      ours.push_back(bench::run_child({self, "--child", "run", a}));
    };
    auto find_run = [&] {
      bench::run_child({"sync"});
      theirs.push_back(bench::run_child({"find", b, "-type", "f", "-mmin", kFindAge, "-delete"}));
    };
    if (round % 2 == 0) {
      ours_run();
      find_run();
    } else {
      find_run();
      ours_run();
    }
    fs::remove_all(a);
    fs::remove_all(b);
  }
  std::printf("\nrun (deleting the old files):\n");
  bench::print_table({{"trovik cleanup run", bench::median_of(ours)},
                      {"find -mmin +1440 -delete", bench::median_of(theirs)}},
                     "find -mmin +1440 -delete");
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
