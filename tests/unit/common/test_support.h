// Fixtures shared by the unit tests: private temporary folders, environment
// variables set for one test, the fixture folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"

namespace trovik::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets (or removes) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary data folder: LOCALAPPDATA points into a TempDir for the scope,
// and XDG_CONFIG_HOME to its "config" folder.
class DataFolder {
 public:
  DataFolder();
  fs::path root() const { return tmp_.path(); }
  fs::path data() const { return tmp_.path() / "Trovik"; }
  fs::path logs() const { return data() / "logs"; }

 private:
  TempDir tmp_;
  ScopedEnv env_;
  // The desktop's autostart entry goes here too, never into the real home.
  ScopedEnv config_;
};

// The file's whole content ("" when it cannot be read).
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);

// tests/fixtures/<name>.
fs::path fixture(const std::string& name);
// tests/fixtures/<name> read as JSON.
Json json_fixture(const std::string& name);

// Whether the tests run on Windows under Wine.
bool running_under_wine();

// The full path in the form that takes every name as written: on Windows
// "\\?\" before it (once), so that "t." is not "t" and "t " not "t";
// elsewhere the path itself.
fs::path exact_path(const fs::path& full);

// Makes the folder, also where the system's own calls would take its name
// for a sibling's that differs only in case (Wine, over a file system that
// tells them apart); false when it cannot.
bool make_exact_folder(const fs::path& folder);

// Removes the folder and what is in it, names ending in a dot or a blank
// included (the library's removal takes those for others on Windows); a link
// is never entered. Failures are ignored.
void remove_exact(const fs::path& folder);

// `link` made a link to the folder (or file) `target` for the scope: a
// symbolic link on Linux, a Unix one under Wine (whose own calls make none;
// Wine follows it as Windows follows a junction, and lists one to a file as
// a plain file), a symbolic link on Windows.
class FolderLink {
 public:
  FolderLink(fs::path link, const fs::path& target);
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;
  // False when the system would not make one.
  bool made() const { return made_; }

 private:
  fs::path link_;
  std::string unix_link_;  // under Wine
  bool made_ = false;
};

}  // namespace trovik::test
