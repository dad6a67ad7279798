/*
 * Gives tests private surroundings: temporary folders, environment variables, links, and folders
 * with names the system would normally alter. Destructors undo the folders, variables and links,
 * so the order of members and scopes decides the order of clean-up. On Windows, names that must be
 * taken as written go through a prefixed path form. Under Wine, links and such folders are made by
 * starting Unix programs that cannot be waited on, so the code polls until the entry appears or
 * goes.
 */
#include "common/test_support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process_info.h"

namespace trovik::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    // The random part keeps test processes apart, the counter the folders within one process.
    path_ = base / ("trovik-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // False without an error when the name already exists, so a folder made by someone else is
    // never adopted; another name is tried.
    if (fs::create_directory(path_, ec)) break;
    // Attempts run from 0 to 100, so the 101st failure throws instead of looping for ever on a
    // folder that cannot be written.
    if (attempt == 100)
      throw std::runtime_error("cannot create a temporary folder: " + ec.message());
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the owner's rights to the folder, without which its entries could
  // not be listed or removed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// name_ is declared before old_ and so is already filled when the old value is read; the parameter
// itself has been moved from.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(platform::get_env(name_)) {
  platform::set_env(name_, value);
}

// An empty old_ means there was no earlier value to put back. Nested scopes for one variable
// unwind correctly because the inner one ends first.
ScopedEnv::~ScopedEnv() { platform::set_env(name_, old_); }

// tmp_ is declared first: its path exists when the variables are set, and they are restored before
// the folder is removed.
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
  // Binary mode keeps line ends as given, so content reads back byte for byte on Windows too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

fs::path fixture(const std::string& name) {
  auto root = platform::get_env("TROVIK_TEST_FIXTURES");
  // Without the variable the path is relative, so the tests must then be started from the folder
  // that holds tests/.
  return platform::utf8_to_path(root ? *root : "tests/fixtures") / name;
}

Json json_fixture(const std::string& name) { return Json::parse(read_file(fixture(name))); }

bool running_under_wine() { return platform::wine_version().has_value(); }

fs::path exact_path(const fs::path& full) {
#ifdef _WIN32
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  // The prefix turns off Windows' own path clean-up, so the path must be absolute and use
  // backslashes: C:\a\t. becomes \\?\C:\a\t. and keeps its dot.
  if (full.native().starts_with(kPrefix)) return full;
  return std::wstring(kPrefix) + full.wstring();
#else
  return full;
#endif
}

void remove_exact(const fs::path& folder) {
#ifdef _WIN32
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((exact_path(folder) / L"*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      // These name the folder itself and its parent; following them would lead out of the tree
      // being removed.
      if (name == L"." || name == L"..") continue;
      const fs::path entry = exact_path(folder / name);
      const DWORD attributes = data.dwFileAttributes;
      // A link to a folder carries both bits and is not entered. DeleteFileW refuses it, and
      // RemoveDirectoryW then removes the link, not its target.
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_exact(folder / name);
      } else if (!DeleteFileW(entry.c_str())) {
        RemoveDirectoryW(entry.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(exact_path(folder).c_str());
#else
  std::error_code ec;
  fs::remove_all(folder, ec);
#endif
}

#ifdef _WIN32
namespace {

// The Unix path of an existing Windows path, as Wine maps it.
std::optional<std::string> wine_unix_name(const fs::path& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  auto call = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // Only Wine's kernel32 exports this function, so elsewhere the pointer is null and there is no
  // name.
  char* name = call ? call(path.c_str()) : nullptr;
  if (!name) return std::nullopt;
  std::string out(name);
  // The name was allocated on the process heap and is the caller's to free, after the copy.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Runs a Unix program under Wine, which starts one but gives no handle to
// wait on for it: the caller looks for what it does.
bool start_unix_program(const std::string& line) {
  // CreateProcessW may write into its command line, so it gets a buffer of its own.
  std::wstring wide = platform::utf8_to_path(line).native();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

template <class Done>
bool wait_until(Done done) {
  // Up to 3000 sleeps of 10 ms, about 30 seconds. The condition is asked once more at the end, so
  // it must bear repeated calls.
  for (int i = 0; i < 3000 && !done(); ++i) Sleep(10);
  return done();
}

// Whether the folder holds an entry of exactly the path's name: Wine finds a
// name without its case, or without a trailing dot or blank, too.
bool has_exact_entry(const fs::path& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(exact_path(path).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    found = path.filename().native() == data.cFileName;
  } while (!found && FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

}  // namespace
#endif

FolderLink::FolderLink(fs::path link, const fs::path& target) : link_(std::move(link)) {
#ifdef _WIN32
  if (running_under_wine()) {
    auto unix_target = wine_unix_name(target);
    auto unix_parent = wine_unix_name(link_.parent_path());
    if (!unix_target || !unix_parent) return;
    // The link does not exist yet and has no Unix name to ask for, so its parent is mapped and the
    // file name added. A filled unix_link_ also tells the destructor which way to remove it.
    unix_link_ = *unix_parent + "/" + platform::path_to_utf8(link_.filename());
    made_ =
        start_unix_program("Z:\\bin\\ln -s -- \"" + *unix_target + "\" \"" + unix_link_ + "\"") &&
        wait_until([&] { return has_exact_entry(link_); });
    return;
  }
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // Windows keeps file and folder links apart, so the kind must match the target.
  const DWORD folder = fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  if (CreateSymbolicLinkW(link_.c_str(), target.c_str(), folder | kUnprivileged)) {
    DWORD attributes = GetFileAttributesW(link_.c_str());
    made_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
#else
  std::error_code ec;
  fs::create_symlink(target, link_, ec);
  made_ = !ec;
#endif
}

FolderLink::~FolderLink() {
  // Whatever stands at the path was not made here, so it stays.
  if (!made_) return;
#ifdef _WIN32
  if (!unix_link_.empty()) {
    // Wine's own calls take the link for the folder it names.
    if (start_unix_program("Z:\\bin\\rm -f -- \"" + unix_link_ + "\"")) {
      wait_until([&] { return !has_exact_entry(link_); });
    }
    return;
  }
  // A folder link goes with the first call, a file link with the second; the target is untouched
  // by both.
  if (!RemoveDirectoryW(link_.c_str())) DeleteFileW(link_.c_str());
#else
  std::error_code ec;
  fs::remove(link_, ec);
#endif
}

bool make_exact_folder(const fs::path& folder) {
#ifdef _WIN32
  if (running_under_wine()) {
    auto unix_parent = wine_unix_name(folder.parent_path());
    if (!unix_parent) return false;
    const std::string unix_folder = *unix_parent + "/" + platform::path_to_utf8(folder.filename());
    return start_unix_program("Z:\\bin\\mkdir -- \"" + unix_folder + "\"") &&
           wait_until([&] { return has_exact_entry(folder); });
  }
  return CreateDirectoryW(exact_path(folder).c_str(), nullptr);
#else
  std::error_code ec;
  // Also false when the folder was already there.
  return fs::create_directory(folder, ec);
#endif
}

}  // namespace trovik::test
