/*
 * Checks which paths the storage code refuses to remove, and what it says when a move to the trash
 * fails. Tables of paths run against made-up environments, so the expected places don't depend on
 * the machine; the home folder is the exception, as it also comes from the real HOME, which some
 * tests set themselves. Each system has its own tables because path rules differ, while the test
 * with linked folders is shared. The last test turns recycle outcomes into the JSON that reports
 * them.
 */
#include "storage/protect.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <utility>

#include "common/test_support.h"
#include "platform/path_text.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace trovik::storage {
namespace {

namespace fs = std::filesystem;

// The returned lookup owns its map, so it can outlive the call. A name that isn't in the map gives
// nullopt, as an unset variable would, which lets a test leave out places it doesn't want.
EnvLookup table_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct Case {
  const char* path;
  bool is_protected;
};

// Puts each row to both functions, because they must agree: a protected path has no removable
// form, and any other path has one.
void check_table(const EnvLookup& env, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(is_protected_path(c.path, env), c.is_protected) << c.path;
    EXPECT_EQ(removable_path(c.path, env).has_value(), !c.is_protected) << c.path;
  }
}

#ifdef _WIN32
// APPDATA ends in a backslash and SystemDrive has none after the colon, so the tables also cover
// places spelled with and without a trailing separator.
const EnvLookup kEnv = table_env({
    {"USERPROFILE", "C:\\Users\\Sam"},
    {"SystemRoot", "C:\\Windows"},
    {"ProgramFiles", "C:\\Program Files"},
    {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
    {"ProgramData", "C:\\ProgramData"},
    {"LOCALAPPDATA", "C:\\Users\\Sam\\AppData\\Local"},
    {"APPDATA", "C:\\Users\\Sam\\AppData\\Roaming\\"},
    {"SystemDrive", "C:"},
});

// Two kinds of place show here. Windows and both Program Files folders are protected with
// everything below them; ProgramData, Users, the profile and its two AppData folders only as
// themselves. WindowsApps starts with the same letters as Windows but is another folder, so a
// match must end at a separator.
TEST(ProtectedPaths, Table) {
  check_table(kEnv, {
                        {"C:\\", true},
                        {"C:/", true},
                        {"C:", true},
                        {"D:\\", true},
                        {"c:\\users\\sam", true},
                        {"C:\\Users\\Sam\\", true},
                        {"C:\\USERS\\SAM\\\\", true},
                        {"C:/Users/Sam", true},
                        {"C:\\Users\\Sam\\Downloads", false},
                        {"C:/Users/Sam/Downloads/report.pdf", false},
                        {"C:\\Windows\\Temp\\setup.log", true},
                        {"C:\\Windows", true},
                        {"C:\\WindowsApps", false},
                        {"C:\\Program Files\\App", true},
                        {"C:\\Program Files (x86)\\Steam\\steamapps", true},
                        {"C:\\ProgramData", true},
                        {"C:\\ProgramData\\Vendor", false},
                        {"C:\\Users\\Sam\\AppData\\Local", true},
                        {"C:\\Users\\Sam\\AppData\\Roaming", true},
                        {"C:\\Users\\Sam\\AppData\\Local\\Temp", false},
                        {"C:\\Users", true},
                        {"C:\\Users\\Public", false},
                        {"D:\\Films\\clip.mp4", false},
                    });
}

// Windows drops dots and spaces at the end of a name, so "Sam. . " is Sam. In the second row three
// .. steps lead from Downloads up to the drive, which makes it C:\Windows\x. Paths with a device
// prefix, and those without a drive or a full path, count as protected even where the plain
// spelling of Downloads is removable.
TEST(ProtectedPaths, NormalisedAsWindowsReadsThem) {
  check_table(kEnv, {
                        {"C:\\Users\\Sam\\Downloads\\..", true},
                        {"C:\\Users\\Sam\\Downloads\\..\\..\\..\\Windows\\x", true},
                        {"C:\\Users\\Sam.", true},
                        {"C:\\Users\\Sam. . ", true},
                        {"C:\\Users\\Sam\\.", true},
                        {"C:\\Windows.\\System32", true},
                        {"\\\\?\\C:\\Users\\Sam\\Downloads", true},
                        {"\\\\.\\C:\\Users\\Sam\\Downloads", true},
                        {"//?/C:/Users/Sam/Downloads", true},
                        {"relative\\path", true},
                        {"\\Users\\Sam\\Downloads", true},
                    });
}

// NTFS folds letter case beyond ASCII: a user folder named with accents or
// in Cyrillic is the same folder in any case.
TEST(ProtectedPaths, LetterCaseBeyondAsciiIsFoldedAsTheFileSystemDoes) {
  const EnvLookup env = table_env({
      {"USERPROFILE", "C:\\Users\\\u00c9lodie"},
      {"ProgramFiles", "C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b"},
  });
  // The last row differs from the Program Files folder in its final letter and not just in case,
  // so folding mustn't make the two equal.
  check_table(env, {
                       {"C:\\Users\\\u00e9lodie", true},
                       {"C:\\USERS\\\u00c9LODIE", true},
                       {"C:\\Users\\\u00e9lodie\\Documents", false},
                       {"C:\\\u043f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b\\App", true},
                       {"C:\\\u041f\u0420\u041e\u0413\u0420\u0410\u041c\u041c\u042b", true},
                       {"C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430", false},
                   });
}

TEST(ProtectedPaths, ShortNamesReadAsLongOnes) {
  test::TempDir dir;
  auto profile = dir / "A Rather Long Profile Name";
  std::filesystem::create_directories(profile / "Downloads");
  wchar_t buf[MAX_PATH];
  DWORD n = GetShortPathNameW(profile.c_str(), buf, MAX_PATH);
  std::wstring shortened(buf, n);
  // The call gives 0 when it fails and the unchanged path where no short name exists; either way
  // there is nothing to compare.
  if (n == 0 || shortened == profile.native()) GTEST_SKIP() << "no short names here";
  auto env = table_env({{"USERPROFILE", platform::path_to_utf8(profile)}});
  // Only the profile's own name is shortened: Wine makes short names from a
  // hash of the long one, so the shortened test folder above it could name
  // another test's folder.
  std::string short_text =
      platform::path_to_utf8(dir.path() / std::filesystem::path(shortened).filename());
  EXPECT_TRUE(is_protected_path(short_text, env)) << short_text;
  EXPECT_FALSE(is_protected_path(short_text + "\\Downloads", env));
  // The answer is the long spelling, not the text passed in, so later steps work with the folder's
  // full name.
  EXPECT_EQ(*removable_path(short_text + "\\Downloads", env),
            platform::path_to_utf8(profile / "Downloads"));
}
#else
// The same variables with Linux paths, so the environment's places can be tested here too. The
// slash after /pf86 checks that a trailing separator doesn't matter.
const EnvLookup kEnv = table_env({
    {"USERPROFILE", "/users/sam"},
    {"SystemRoot", "/win"},
    {"ProgramFiles", "/pf"},
    {"ProgramFiles(x86)", "/pf86/"},
    {"ProgramData", "/pd"},
    {"LOCALAPPDATA", "/users/sam/AppData/Local"},
    {"APPDATA", "/users/sam/AppData/Roaming"},
    {"SystemDrive", "/drv"},
});

// /ab is protected and /abc isn't, which marks where very short paths stop being refused for their
// length alone. /USERS/SAM/ shows that the environment's places match in any letter case on Linux
// too, and /drv/users that the users folder is taken from SystemDrive.
TEST(ProtectedPaths, Table) {
  check_table(kEnv, {
                        {"/", true},
                        {"/a", true},
                        {"/ab", true},
                        {"/abc", false},
                        {"/users/sam", true},
                        {"/USERS/SAM/", true},
                        {"/users/sam/Downloads", false},
                        {"/win", true},
                        {"/win/Temp/setup.log", true},
                        {"/windows", false},
                        {"/pf/app", true},
                        {"/pf86/steam", true},
                        {"/pd", true},
                        {"/pd/vendor", false},
                        {"/users/sam/AppData/Local", true},
                        {"/users/sam/AppData/Local/Temp", false},
                        {"/drv/users", true},
                        {"/drv/users/public", false},
                        {"/srv/data", false},
                        {"/tmp/x", false},
                    });
}

// With an empty table these places can't come from the environment lookup. /home is protected only
// as itself, so a folder in it stays removable, while /usr, /etc and /var cover what lies below
// them. /usrdata only shares its first letters with /usr.
TEST(ProtectedPaths, TheSystemsOwnFolders) {
  check_table(table_env({}), {
                                 {"/usr", true},
                                 {"/usr/lib/libc.so.6", true},
                                 {"/etc/passwd", true},
                                 {"/bin", true},
                                 {"/sbin/init", true},
                                 {"/lib/modules", true},
                                 {"/boot/vmlinuz", true},
                                 {"/var/log/syslog", true},
                                 {"/opt/app", true},
                                 {"/home", true},
                                 {"/home/someone", false},
                                 {"/root", true},
                                 {"/usrdata", false},
                                 {"/media/disk/films", false},
                             });
  const char* home = std::getenv("HOME");
  // An unset or empty HOME, or one that is just "/", gives no home folder worth checking here.
  if (home && std::string(home).size() > 1) {
    EXPECT_TRUE(is_protected_path(home, table_env({})));
    EXPECT_TRUE(is_protected_path(std::string(home) + "/", table_env({})));
  }
}

// A home inside a system folder (systems whose /home links to /var/home):
// what lies inside the home is the user's, the rest of the folder is not.
// A home named through a link is protected at its real place too.
TEST(ProtectedPaths, AHomeInsideASystemFolderHoldsTheUsersOwnFiles) {
  {
    test::ScopedEnv home("HOME", "/var/home/sam");
    // /var/home/samuel only begins like the home, so it stays protected as a part of /var; the
    // exception ends at the home's own separator.
    check_table(table_env({}), {
                                   {"/var/home/sam", true},
                                   {"/var/home/sam/", true},
                                   {"/var/home/sam/Downloads/a.txt", false},
                                   {"/var/home/samuel/a.txt", true},
                                   {"/var/home", true},
                                   {"/var/lib/dpkg", true},
                                   {"/usr/lib/x", true},
                               });
  }
  test::TempDir tmp;
  fs::create_directories(tmp / "real" / "sam");
  fs::create_directory_symlink(tmp / "real", tmp / "linked");
  // HOME names the folder through the link, while real/sam is the same folder at its real place.
  // Both spellings must be protected, yet a file inside it must stay removable.
  test::ScopedEnv home("HOME", (tmp / "linked" / "sam").string());
  EXPECT_TRUE(is_protected_path((tmp / "linked" / "sam").string(), table_env({})));
  EXPECT_TRUE(is_protected_path((tmp / "real" / "sam").string(), table_env({})));
  EXPECT_FALSE(is_protected_path((tmp / "real" / "sam" / "a.txt").string(), table_env({})));
}

// Steps are resolved before the places are compared: /tmp/x/../../usr/lib is /usr/lib, and further
// .. steps at the root stay there, so /tmp/../../../win/x is /win/x. A relative or empty path
// names no certain place and counts as protected.
TEST(ProtectedPaths, NormalisedAsTheSystemReadsThem) {
  check_table(kEnv, {
                        {"/users/sam/Downloads/..", true},
                        {"/users/sam/./", true},
                        {"//users//sam", true},
                        {"/tmp/x/../../usr/lib", true},
                        {"/tmp/../../../win/x", true},
                        {"/users/sam/Downloads/../Videos", false},
                        {"relative/path", true},
                        {"", true},
                    });
  EXPECT_EQ(*removable_path("/users/sam/Downloads/../Videos/./", kEnv), "/users/sam/Videos");
}
#endif

// A protected place reached through a link (a users folder moved to another
// drive, a junction left in its place): the item side is its real place,
// so the place counts where it really is as well as by its text.
TEST(ProtectedPaths, APlaceReachedThroughALinkIsProtectedWhereItReallyIs) {
  test::TempDir dir;
  const fs::path real_users = dir / "D" / "Users";
  for (const char* sub : {"me/AppData/Roaming", "me/AppData/Local", "me/Downloads", "Public"}) {
    fs::create_directories(real_users / sub);
  }
  fs::create_directories(dir / "D" / "Apps" / "Tool");
  fs::create_directories(dir / "C");
  // Named as the SystemDrive place spells it, which Linux reads with its case.
  test::FolderLink users(dir / "C" / "users", real_users);
  test::FolderLink apps(dir / "C" / "Apps", dir / "D" / "Apps");
  if (!users.made() || !apps.made()) GTEST_SKIP() << "this system makes no links here";
  auto text = [](const fs::path& p) { return platform::path_to_utf8(p); };
  const std::string linked = text(dir / "C" / "users" / "me");
  // Every variable spells its place through C, where users and Apps are links; nothing here
  // mentions D, so a match there can only come from following the links.
  const EnvLookup env = table_env({
      {"USERPROFILE", linked},
      {"APPDATA", text(dir / "C" / "users" / "me" / "AppData" / "Roaming")},
      {"LOCALAPPDATA", text(dir / "C" / "users" / "me" / "AppData" / "Local")},
      {"ProgramFiles", text(dir / "C" / "Apps")},
      {"SystemDrive", text(dir / "C")},
  });
  // Nearly all rows give the real place in D. Users is protected there because SystemDrive's users
  // folder leads to it, while Public and Downloads stay removable. Tool is protected as a part of
  // the program folder.
  const std::pair<std::string, bool> cases[] = {
      {linked, true},
      {text(real_users / "me"), true},
      {text(real_users / "me" / "AppData" / "Roaming"), true},
      {text(real_users / "me" / "AppData" / "Local"), true},
      {text(real_users / "me" / "AppData" / "Local" / "Temp"), false},
      {text(real_users / "me" / "Downloads"), false},
      {text(real_users), true},
      {text(real_users / "Public"), false},
      {text(dir / "D" / "Apps"), true},
      {text(dir / "D" / "Apps" / "Tool"), true},
  };
  for (const auto& [path, is_protected] : cases) {
    EXPECT_EQ(is_protected_path(path, env), is_protected) << path;
  }
}

TEST(RecycleFailure, Texts) {
  EXPECT_FALSE(recycle_failure({false, 0}));
  // The first member alone decides this text: with it set, code 0 and code 5 give the same answer,
  // while code 0 without it is no failure and gives nothing.
  EXPECT_EQ(*recycle_failure({true, 0}),
            Json::parse(R"({"error":"Nothing was moved.","ok":false})"));
  EXPECT_EQ(*recycle_failure({true, 5}),
            Json::parse(R"({"error":"Nothing was moved.","ok":false})"));
  // The flag goes before the code, so the text names the missing drive letter and code 3 doesn't
  // appear.
  platform::RecycleOutcome no_letter;
  no_letter.code = 3;
  no_letter.no_drive_letter = true;
  EXPECT_EQ(*recycle_failure(no_letter),
            Json::parse(R"({"error":"Its drive has no letter, so Trovik couldn't check where it )"
                        R"(really is. Nothing was moved.","ok":false})"));
#ifdef _WIN32
  EXPECT_EQ(
      *recycle_failure({false, 0x80070020}),
      Json::parse(
          R"({"error":"Windows couldn't move it to the Recycle Bin (code 0x80070020). It may be open in another app.","ok":false})"));
#else
  // The trash's code is the system's error number, which the text says in
  // words.
  const std::pair<uint32_t, const char*> said[] = {
      {ENOENT, "It isn't there any more, so nothing was moved."},
      {EACCES, "You may not move it to the Trash, so nothing was moved."},
      {EROFS, "Its drive can't be written to, so it can't go to the Trash. Nothing was moved."},
      {ENOSPC, "The disk is full, so it can't go to the Trash. Nothing was moved."},
      {ENOTDIR, "Couldn't move it to the Trash (not a directory). Nothing was moved."},
  };
  // The first four codes have sentences of their own; ENOTDIR shows the general one, with the
  // system's wording for the error in brackets.
  for (const auto& [code, text] : said) {
    EXPECT_EQ(*recycle_failure({false, code}), (Json{{"error", text}, {"ok", false}})) << code;
  }
#endif
  platform::RecycleOutcome swapped;
  swapped.code = 40;
  swapped.through_link = true;
  EXPECT_EQ(
      *recycle_failure(swapped),
      Json::parse(
          R"({"error":"Nothing was moved: it's reached through a link that changed while it was being moved.","ok":false})"));
  // The code is written without leading zeros, so a small one stays short.
  EXPECT_EQ(hex_code(2), "0x2");
}

}  // namespace
}  // namespace trovik::storage
