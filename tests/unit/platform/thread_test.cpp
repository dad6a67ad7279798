#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace trovik::platform {
namespace {

// Uses about 6 MiB of stack: more than a default thread has on Windows.
[[gnu::noinline]] int deep_frame() {
  volatile char big[6 * 1024 * 1024];
  std::memset(const_cast<char*>(big), 1, sizeof big);
  return big[0] + big[sizeof big - 1];
}

TEST(RunOnThread, RunsTheBodyOnItsOwnLargeStackAndWaits) {
  int result = 0;
  std::thread::id body_thread;
  ASSERT_TRUE(run_on_thread(8 * 1024 * 1024, [&] {
    body_thread = std::this_thread::get_id();
    result = deep_frame();
  }));
  EXPECT_EQ(result, 2);
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace trovik::platform
