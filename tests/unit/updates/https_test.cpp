// The HTTPS client's own refusals, on both systems (the answers of a real
// server are in commands_test.cpp).
#include <gtest/gtest.h>

#include "platform/https.h"

namespace trovik::updates {
namespace {

TEST(HttpsGet, OnlyHttpsAddresses) {
  for (const char* url : {"http://127.0.0.1/x", "ftp://127.0.0.1/x", "HTTPS//x", ""}) {
    auto r = platform::https_get({.url = url});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), std::string("not an https address: ") + url);
  }
}

TEST(HttpsGet, NoServerIsAnErrorText) {
  // Port 1 on loopback: nobody listens, the connection is refused at once.
  auto r = platform::https_get({.url = "https://127.0.0.1:1/download/update.json",
                                .limits = {.connect_ms = 5000, .total_ms = 10'000}});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

// The package's deadline grows with the size the server gives, and stays
// bounded by the largest body when it gives none or more than that.
TEST(HttpsLimits, TheSizeDeadlineFitsTheSize) {
  const platform::HttpsLimits limits{
      .max_bytes = 100 << 20, .size_rate_bytes = 64 << 10, .size_grace_ms = 300'000};
  struct Case {
    std::optional<uint64_t> size;
    uint64_t ms;
  };
  const Case cases[] = {{0, 300'000},
                        {64 << 10, 301'000},
                        {10 << 20, 460'000},
                        {std::nullopt, 1'900'000},
                        {uint64_t{1} << 40, 1'900'000}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::size_deadline_ms(limits, c.size), c.ms) << c.size.value_or(0);
  }
  EXPECT_FALSE(platform::size_deadline_ms({}, 1000));
}

}  // namespace
}  // namespace trovik::updates
