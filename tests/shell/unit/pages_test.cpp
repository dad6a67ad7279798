#include "shell/page_files.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace trovik::shell {
namespace {

const std::filesystem::path kPages = SHELL_TEST_PAGES;

TEST(PageFiles, EveryFileUnderTheFoldersComesBackWhole) {
  std::vector<std::string> paths;
  for (const auto& file : page_table()) paths.emplace_back(file.path);
  // Sorted by path; dot files and the file left out (design.js) are not
  // there.
  EXPECT_EQ(paths, (std::vector<std::string>{"/empty.txt", "/fonts/noise.woff", "/index.html",
                                             "/js/a.js"}));
  for (const auto& path : paths) {
    if (path == "/index.html") continue;  // see below
    auto bytes = load_page_file(path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(*bytes, test::read_file(kPages / path.substr(1))) << path;
  }
}

// The page asks for no file the table leaves out: the line that loads it is
// left out too, and nothing else is.
TEST(PageFiles, APageLosesTheLineThatLoadsAFileLeftOut) {
  const std::string page = test::read_file(kPages / "index.html");
  ASSERT_NE(page.find("design.js"), std::string::npos) << "the fixture loads it";
  EXPECT_EQ(load_page_file("/index.html"),
            "<!doctype html><title>t</title>\n<script src=\"js/a.js\"></script>\n");
}

TEST(PageFiles, LookUpIsByExactPath) {
  for (const char* path :
       {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/js", "/js/", "/js/../index.html",
        "//index.html", "/index.html?x=1", "/.hidden.swp"}) {
    EXPECT_FALSE(load_page_file(path)) << path;
  }
}

TEST(PageFiles, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/js/core.js", "text/javascript; charset=utf-8"},
      {"/icon.png", "image/png"},
      {"/fonts/adventor-bold.woff", "font/woff"},
      {"/fonts/GUST-FONT-LICENSE.txt", "text/plain; charset=utf-8"},
      {"/data.json", "application/json"},
      {"/logo.svg", "image/svg+xml"},
      {"/README", "application/octet-stream"},
      {"/.js", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace trovik::shell
