#include "common/test_support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process_info.h"

namespace trovik::test {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    path_ = base / ("trovik-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(path_, ec)) break;
    if (attempt == 100)
      throw std::runtime_error("cannot create a temporary folder: " + ec.message());
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(platform::get_env(name_)) {
  platform::set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { platform::set_env(name_, old_); }

DataFolder::DataFolder()
    : env_("LOCALAPPDATA", platform::path_to_utf8(tmp_.path())),
      config_("XDG_CONFIG_HOME", platform::path_to_utf8(tmp_.path() / "config")) {}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

fs::path fixture(const std::string& name) {
  auto root = platform::get_env("TROVIK_TEST_FIXTURES");
  return platform::utf8_to_path(root ? *root : "tests/fixtures") / name;
}

Json json_fixture(const std::string& name) { return Json::parse(read_file(fixture(name))); }

bool running_under_wine() { return platform::wine_version().has_value(); }

}  // namespace trovik::test
