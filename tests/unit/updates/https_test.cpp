// The HTTPS client's own refusals, on both systems (the answers of a real
// server are in commands_test.cpp).
#include <gtest/gtest.h>

#include "platform/https.h"

namespace trovik {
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

}  // namespace
}  // namespace trovik
