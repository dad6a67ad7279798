// Deleting, emptying the bin and recycling act only inside their target,
// tried as an attacker would: bind mounts inside the target, links above the
// item, other names of a file outside, other users' files in a shared
// folder, items of the bin that cannot go. Each case has a canary folder
// outside the target that must stay byte for byte. The cleaner runs as an
// ordinary user (a test user in a forked child), since root's rights hide
// most of these.
#ifndef _WIN32

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/as_user.h"
#include "common/test_support.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/recycle.h"
#include "storage/cleanup.h"
#include "storage/protect.h"
#include "storage_fixtures.h"

namespace trovik {
namespace {

using namespace std::chrono_literals;
using test::now;
using test::old_file;
using test::read_file;
using test::text;
using test::write_file;
namespace fs = std::filesystem;

CleanupTarget temp_target(const fs::path& folder) {
  return new_cleanup_target("user_temp", "Temporary files", "Detail", "everyday", {text(folder)},
                            24, true, "");
}

// Every file below the folder with its content, links as their target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[rel] = read_file(e.path());
    } else {
      out[rel] = "(folder)";
    }
  }
  return out;
}

// A work folder the victim owns, and a canary folder outside it that the
// victim could delete (so only confinement keeps it).
class Confined : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(tmp_.path().c_str(), 0755);
    fs::create_directories(work());
    old_file(canary() / "a.txt", std::string(30, 'a'));
    old_file(canary() / "deep" / "b.txt", "bbb");
    fs::last_write_time(canary() / "deep", fs::file_time_type::clock::now() - 30 * 24h);
    before_ = snapshot(canary());
  }

  fs::path work() const { return tmp_ / "work"; }
  fs::path canary() const { return tmp_ / "canary"; }
  void expect_canary_whole() const { EXPECT_EQ(snapshot(canary()), before_); }

  // Hands everything to the victim and runs `body` as the victim; the body's
  // text comes back through a file ("" when the child failed).
  std::string as_victim(test::ChildOptions options, const std::function<std::string()>& body) {
    test::give_to(tmp_.path(), test::victim_user());
    const fs::path answer = tmp_ / "answer";
    int status = test::run_as_user(
        test::victim_user(),
        [&] {
          write_file(answer, body());
          return 0;
        },
        options);
    EXPECT_EQ(status, 0);
    return read_file(answer);
  }

  test::TempDir tmp_;
  std::map<std::string, std::string> before_;
};

TEST_F(Confined, ABindMountInTheTargetOrTheBinIsNeitherEnteredNorCounted) {
  test::ChildOptions options;
  options.mount_namespace = true;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  const fs::path temp = work() / "temp";
  const fs::path trash = work() / "trash";
  old_file(temp / "old.log", "12345");
  fs::create_directories(temp / "cachedir");
  fs::create_directories(trash / "files" / "mounted");
  fs::create_directories(trash / "info");
  write_file(trash / "info" / "mounted.trashinfo", "[Trash Info]\n");
  options.setup_as_root = [&] {
    return ::mount(canary().c_str(), (temp / "cachedir").c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(canary().c_str(), (trash / "files" / "mounted").c_str(), nullptr, MS_BIND,
                   nullptr) == 0;
  };
  std::string out = as_victim(options, [&] {
    Deadline deadline = Deadline::in(20s);
    uint64_t size = scan_tree(text(temp), 0, 0, 0, deadline).size;
    CleanResult cleaned = clean_target(temp_target(temp), now());
    RecycleBin bin = trash_recycle_bin([&] {
      return std::vector<platform::TrashFolder>{{text(trash / "files"), text(trash / "info")}};
    });
    BinEmptied emptied = bin.empty();
    return std::to_string(size) + " " + std::to_string(cleaned.files) + " " +
           std::to_string(cleaned.freed) + " " + std::to_string(emptied.stayed.size());
  });
  // Only the temporary folder's own file is measured and deleted; the
  // mounted folder stays in the bin with what restores it.
  EXPECT_EQ(out, "5 1 5 1");
  EXPECT_FALSE(fs::exists(temp / "old.log"));
  EXPECT_TRUE(fs::exists(trash / "info" / "mounted.trashinfo"));
  expect_canary_whole();
}

TEST_F(Confined, ALinkAboveTheItemStopsTheMoveToTheBin) {
  test::ChildOptions options;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  const fs::path home = work() / "home";
  write_file(home / "notes.txt", "mine");
  write_file(work() / "plain.txt", "plain");
  fs::create_directory_symlink(work(), work() / "viahome");
  fs::create_directory_symlink(canary(), work() / "outlink");
  std::string out = as_victim(options, [&] {
    ::setenv("HOME", text(home).c_str(), 1);
    ::setenv("XDG_DATA_HOME", text(work() / "data").c_str(), 1);
    auto allowed = [](const std::string& real) { return !is_protected_path(real); };
    std::string said;
    for (const fs::path& p : {work() / "viahome" / "home", work() / "outlink" / "a.txt",
                              work() / "outlink" / "deep", home, work() / "plain.txt"}) {
      platform::RecycleOutcome o = platform::move_to_recycle_bin(text(p), allowed);
      said += o.refused ? "refused " : o.code != 0 ? "failed " : "moved ";
    }
    return said;
  });
  // The home folder by its own name is refused by its real place; through a
  // link nothing is moved at all.
  EXPECT_EQ(out, "failed failed failed refused moved ");
  EXPECT_EQ(read_file(home / "notes.txt"), "mine");
  EXPECT_EQ(read_file(work() / "data" / "Trash" / "files" / "plain.txt"), "plain");
  expect_canary_whole();
}

TEST_F(Confined, EmptyingTheBinCountsOnlyWhatWentAndKeepsWhatRestoresTheRest) {
  test::ChildOptions options;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  const fs::path trash = work() / "trash";
  write_file(trash / "files" / "gone.bin", std::string(3000, 'g'));
  write_file(trash / "files" / "stuck" / "inner.bin", std::string(5000, 's'));
  write_file(trash / "info" / "gone.bin.trashinfo", "[Trash Info]\n");
  write_file(trash / "info" / "stuck.trashinfo", "[Trash Info]\n");
  write_file(trash / "info" / "orphan.trashinfo", "[Trash Info]\n");
  std::string out = as_victim(options, [&] {
    // The item's folder cannot be written: its file cannot go.
    ::chmod((trash / "files" / "stuck").c_str(), 0555);
    RecycleBin bin = trash_recycle_bin([&] {
      return std::vector<platform::TrashFolder>{{text(trash / "files"), text(trash / "info")}};
    });
    CleanupRun run = run_cleanup(
        {}, {"recycle_bin"}, now(), [](const CleanupTarget&) { return false; }, bin,
        [](const std::vector<std::string>&) -> Result<uint32_t> { return 0u; });
    return cleanup_run_to_value(run).dump();
  });
  ::chmod((trash / "files" / "stuck").c_str(), 0755);
  Json answer = Json::parse(out);
  EXPECT_EQ(answer["freed"], 3000);
  EXPECT_EQ(answer["files"], 1);
  EXPECT_EQ(answer["skipped"], 1);
  EXPECT_EQ(answer["errors"],
            Json::array({"\"stuck\" couldn't be removed and stays in the Trash."}));
  EXPECT_EQ(read_file(trash / "files" / "stuck" / "inner.bin"), std::string(5000, 's'));
  EXPECT_TRUE(fs::exists(trash / "info" / "stuck.trashinfo"));
  EXPECT_FALSE(fs::exists(trash / "files" / "gone.bin"));
  EXPECT_FALSE(fs::exists(trash / "info" / "gone.bin.trashinfo"));
  EXPECT_FALSE(fs::exists(trash / "info" / "orphan.trashinfo"));
}

TEST_F(Confined, AnotherNameOfAFileOutsideFreesNothing) {
  test::ChildOptions options;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  const fs::path temp = work() / "temp";
  old_file(temp / "own.tmp", "12345");
  fs::create_hard_link(canary() / "a.txt", temp / "second-name");
  fs::last_write_time(temp / "second-name", fs::file_time_type::clock::now() - 30 * 24h);
  before_ = snapshot(canary());
  std::string out = as_victim(options, [&] {
    CleanResult r = clean_target(temp_target(temp), now());
    return std::to_string(r.files) + " " + std::to_string(r.freed);
  });
  EXPECT_EQ(out, "2 5");
  EXPECT_FALSE(fs::exists(temp / "second-name"));
  expect_canary_whole();
}

TEST_F(Confined, InASharedTemporaryFolderOnlyTheUsersOwnEntriesGo) {
  test::ChildOptions options;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  // Root cleaning with TMPDIR=/tmp: the folder all users share.
  const fs::path shared = work() / "tmp";
  old_file(shared / "root.tmp", "12");
  old_file(shared / "theirs.tmp", "1234");
  old_file(shared / "their-folder" / "x", "1");
  fs::last_write_time(shared / "their-folder", fs::file_time_type::clock::now() - 30 * 24h);
  test::give_to(shared / "theirs.tmp", test::victim_user());
  test::give_to(shared / "their-folder", test::victim_user());
  ::chmod(shared.c_str(), 01777);
  CleanResult r = clean_target(temp_target(shared), now());
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(r.freed, 2u);
  EXPECT_FALSE(fs::exists(shared / "root.tmp"));
  EXPECT_EQ(read_file(shared / "theirs.tmp"), "1234");
  EXPECT_EQ(read_file(shared / "their-folder" / "x"), "1");
}

TEST_F(Confined, AFolderMapOfALinkWithATrailingSlashIsTheLinkAlone) {
  fs::create_directory_symlink(canary(), work() / "link");
  for (const std::string& path : {text(work() / "link"), text(work() / "link") + "/"}) {
    auto answer = scan_folder(path);
    ASSERT_TRUE(answer) << answer.error();
    const Json& root = (*answer)["root"];
    EXPECT_EQ(root["is_dir"], false) << path;
    EXPECT_EQ(root["children"], Json::array()) << path;
    EXPECT_EQ(root["size"], 0) << path;
  }
}

}  // namespace
}  // namespace trovik

#endif
