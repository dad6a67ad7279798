// What another local user can reach of the program's files (Linux): a data
// folder that was open to all before the first start, one that belongs to
// someone else, and the update package between its check and its start. The
// program runs as the victim in a child; the attacker plants folders, links
// and a package of their own beforehand.
#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/child_process.h"
#include "common/test_support.h"
#include "core/log.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/restart.h"
#include "updates/keys.h"
#include "updates/updater.h"

namespace trovik::updates {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The sub-folders of the data folder the program writes into.
const char* const kSubfolders[] = {"updates", "scripts", "icons", "webview", "instance"};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

uid_t owner_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_uid;
}

// A data folder under a folder both test users can pass through, a file of
// the victim's that the attacker's links point at, and the attacker's
// package, which leaves a mark when it runs.
class OtherUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIK_SKIP_UNLESS_AS_USER({});
    ::chmod(tmp_.path().c_str(), 0755);
    fs::create_directories(data_);
    write_file(victim_file_, "the victim's own");
    test::give_to(victim_file_, test::victim_user());
    write_file(package_, "#!/bin/sh\necho attacker >\"$0.ran\"\n");
    ::chmod(package_.c_str(), 0755);
  }

  // As the attacker: each sub-folder made their own and open to all, with a
  // link where the program's file would go and their package in updates/.
  void attacker_plants() {
    int status = test::run_as_user(test::attacker_user(), [&] {
      for (const char* name : kSubfolders) {
        fs::path dir = data_ / name;
        if (::mkdir(dir.c_str(), 0777) != 0 || ::chmod(dir.c_str(), 0777) != 0) return 1;
        std::error_code ec;
        fs::create_symlink(victim_file_, dir / "trovik.png", ec);
        fs::create_symlink(victim_file_, dir / "lock", ec);
      }
      std::error_code ec;
      fs::copy_file(package_, data_ / "updates" / "trovik-update-9.9.9", ec);
      return ec ? 2 : 0;
    });
    ASSERT_EQ(status, 0);
  }

  // As the victim: the log, every sub-folder, and an update install. Each
  // failed expectation sets a bit of the status.
  int victim_runs() {
    UpdaterSettings config;
    config.pubkey = test::key_file("a.pub.b64");
    Release release;
    release.version = "9.9.9";
    release.url = "https://127.0.0.1:1/pkg";  // never asked: refused before that
    release.signature = test::key_file("package.ed.minisig.b64");
    return test::run_as_user(test::victim_user(), [&] {
      core::open_log();
      core::write_log("INFO", "a line");
      int status = 0;
      for (const char* name : kSubfolders) {
        if (core::ready_data_subfolder(data_ / name)) status |= 1;
      }
      auto installed = download_and_install(config, release);
      if (installed || installed.error() != "couldn't make a private folder for updates") {
        status |= 2;
      }
      core::close_log();
      return status;
    });
  }

  void expect_nothing_of_theirs_ran() {
    EXPECT_EQ(read_file(victim_file_), "the victim's own");
    EXPECT_FALSE(fs::exists(data_ / "updates" / "trovik-update-9.9.9.ran"));
    EXPECT_EQ(read_file(data_ / "updates" / "trovik-update-9.9.9"), read_file(package_));
  }

  test::TempDir tmp_;
  test::ScopedEnv local_{"LOCALAPPDATA", tmp_.path().string()};
  fs::path data_ = tmp_.path() / "Trovik";
  fs::path victim_file_ = tmp_.path() / "victim-file";
  fs::path package_ = tmp_.path() / "attacker-package";
};

// Open to all before the first start: the victim's data folder is made
// private, but the attacker's sub-folders are refused, each said once in the
// log, and nothing is written into them or run from them.
TEST_F(OtherUsers, SubfoldersMadeByAnotherUserAreRefused) {
  test::give_to(data_, test::victim_user());
  ::chmod(data_.c_str(), 0777);
  attacker_plants();
  EXPECT_EQ(victim_runs(), 0);
  expect_nothing_of_theirs_ran();
  EXPECT_EQ(mode_of(data_), 0700u);
  const std::string log = read_file(data_ / "logs" / "trovik.log");
  EXPECT_NE(log.find("INFO a line"), std::string::npos) << log;
  for (const char* name : kSubfolders) {
    const std::string line = "ERROR Couldn't use the folder " + (data_ / name).string() +
                             ": it belongs to another user; nothing is written into it";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said once: " << name;
    EXPECT_EQ(owner_of(data_ / name), test::attacker_user().uid);
  }
}

// A sub-folder of the victim's own that others can write into is refused
// too: what they put in it while it was open is not to be trusted.
TEST_F(OtherUsers, OwnSubfoldersOthersCanWriteIntoAreRefused) {
  fs::create_directories(data_ / "updates");
  test::give_to(data_, test::victim_user());
  ::chmod(data_.c_str(), 0700);
  ::chmod((data_ / "updates").c_str(), 0777);
  int status = test::run_as_user(test::victim_user(), [&] {
    core::open_log();
    const bool ready = core::ready_data_subfolder(data_ / "updates");
    core::close_log();
    return ready ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_NE(read_file(data_ / "logs" / "trovik.log")
                .find("Couldn't use the folder " + (data_ / "updates").string() +
                      ": other users can write into it"),
            std::string::npos);
  EXPECT_EQ(mode_of(data_ / "updates"), 0777u) << "left as it is";
}

// The attacker's own data folder: the victim's run refuses it and writes
// nothing there at all, not even its log.
TEST_F(OtherUsers, ARefusedDataFolderIsNeverWritten) {
  test::give_to(data_, test::attacker_user());
  ::chmod(data_.c_str(), 0777);
  attacker_plants();
  EXPECT_EQ(victim_runs(), 0);
  expect_nothing_of_theirs_ran();
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "logs")));
  for (auto it = fs::recursive_directory_iterator(data_); it != fs::recursive_directory_iterator();
       ++it) {
    EXPECT_NE(owner_of(it->path()), test::victim_user().uid) << it->path();
  }
}

// The package is made new over whatever held its name (a link is replaced,
// its target untouched), and what starts is the file as written, even when
// its name is given to another file after the check.
TEST(HeldPackage, WhatStartsIsWhatWasWritten) {
  test::TempDir tmp;
  const fs::path target = tmp.path() / "target", file = tmp.path() / "trovik-update-9.9.9";
  write_file(target, "untouched");
  fs::create_symlink(target, file);
  const std::string script = "#!/bin/sh\necho written >\"$TROVIK_TEST_MARKER\"\n";
  auto held = platform::HeldFile::create(file, script);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(read_file(target), "untouched");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(mode_of(file), 0700u);

  // Swapped after writing: the held file still reads and starts as written.
  const fs::path other = tmp.path() / "other";
  write_file(other, "#!/bin/sh\necho swapped >\"$TROVIK_TEST_MARKER\"\n");
  ::chmod(other.c_str(), 0700);
  fs::rename(other, file);
  auto kept = held->read_all();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, script);
  const fs::path marker = tmp.path() / "marker";
  test::ScopedEnv env("TROVIK_TEST_MARKER", marker.string());
  ASSERT_TRUE(platform::start_held_update_package(*held, file));
  // Minutes: the wait ends once the package has run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (read_file(marker) != "written\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_file(marker), "written\n");
}

}  // namespace
}  // namespace trovik::updates

#endif
