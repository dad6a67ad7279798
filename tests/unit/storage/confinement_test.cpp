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
#include <functional>
#include <map>

#include "commands/storage.h"
#include "common/child_process.h"
#include "common/test_support.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/recycle.h"
#include "storage/cleanup.h"
#include "storage/locations.h"
#include "storage/protect.h"
#include "storage_fixtures.h"

namespace trovik::storage {
namespace {

using namespace std::chrono_literals;
using test::now;
using test::old_file;
using test::read_file;
using test::text;
using test::write_file;
namespace fs = std::filesystem;

CleanupTarget temp_target(const fs::path& folder) {
  return CleanupTarget{.id = "user_temp",
                       .label = "Temporary files",
                       .detail = "Detail",
                       .group = CleanupGroup::everyday,
                       .paths = {text(folder)},
                       .min_age_hours = 24,
                       .default_on = true};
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

  // The same for a body that needs the task pools (a folder scan): the
  // registered body `name`, run afresh with the work folder as its argument.
  std::string as_victim_fresh(const test::ChildOptions& options, const char* name) {
    test::give_to(tmp_.path(), test::victim_user());
    test::FreshRun run = test::run_fresh(name, text(work()), test::victim_user(), options);
    EXPECT_EQ(run.status, 0);
    return run.answer;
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

// A home reached through a link into a system folder, as on systems whose
// /home links to /var/home (here a link to a home on a file system mounted at
// /var/tmp): items below the link are checked and moved where they really
// are. The home itself, the system folder around it and a protected place
// reached through a link are refused; a folder swapped for a link between
// the check and the move stops it, saying so.
TEST_F(Confined, AnItemBelowALinkIsCheckedAndMovedWhereItReallyIs) {
  test::ChildOptions options;
  options.mount_namespace = true;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  const fs::path var_home = "/var/tmp/home";
  const fs::path real_home = var_home / "sam";
  const fs::path home = work() / "home" / "sam";
  fs::create_directory_symlink(var_home, work() / "home");
  options.setup_as_root = [&] {
    if (::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777") != 0) return false;
    write_file(real_home / "Downloads" / "report.txt", "report");
    write_file(real_home / "Docs" / "note.txt", "note");
    fs::create_directory_symlink("/etc", real_home / "etc-link");
    fs::create_directory_symlink("/var/tmp", real_home / "var-link");
    write_file("/var/tmp/sys.txt", "system");
    test::give_to(var_home, test::victim_user());
    test::give_to("/var/tmp/sys.txt", test::victim_user());
    return true;
  };
  write_file(work() / "plain.txt", "plain");
  std::string out = as_victim(options, [&] {
    ::setenv("HOME", text(home).c_str(), 1);
    ::setenv("XDG_DATA_HOME", text(work() / "data").c_str(), 1);
    auto allowed = [](const std::string& real) { return !is_protected_path(real); };
    auto said = [](const platform::RecycleOutcome& o) -> std::string {
      if (o.refused) return "refused";
      if (o.through_link) return "link";
      return o.code != 0 ? "failed" : "moved";
    };
    std::string all;
    for (const fs::path& p :
         {home / "Downloads" / "report.txt", home, home / "etc-link" / "hostname",
          fs::path("/var/tmp/sys.txt"), home / "var-link" / "sys.txt", work() / "plain.txt"}) {
      all += said(platform::move_to_recycle_bin(text(p), allowed)) + " ";
    }
    // Between the check of the real place and the walk to it, "Docs" becomes
    // a link to the canary.
    bool swapped = false;
    auto swap_once = [&](const std::string& real) {
      if (!swapped) {
        swapped = true;
        fs::rename(real_home / "Docs", real_home / "Docs.away");
        fs::create_directory_symlink(canary(), real_home / "Docs");
      }
      return !is_protected_path(real);
    };
    platform::RecycleOutcome o =
        platform::move_to_recycle_bin(text(home / "Docs" / "note.txt"), swap_once);
    all += said(o) + " " + recycle_failure(o).value_or(Json(nullptr)).dump() + "\n";
    // What stayed and what went, seen inside the namespace.
    const std::string trash = "/var/tmp/.Trash-" + std::to_string(test::victim_user().uid);
    all += read_file(trash + "/files/report.txt") + " " +
           read_file(real_home / "Docs.away" / "note.txt") + " " + read_file("/var/tmp/sys.txt");
    return all;
  });
  EXPECT_EQ(
      out,
      "moved refused refused refused refused moved link "
      R"({"error":"Nothing was moved: it's reached through a link that changed while it was being moved.","ok":false})"
      "\nreport note system");
  EXPECT_EQ(read_file(work() / "data" / "Trash" / "files" / "plain.txt"), "plain");
  EXPECT_FALSE(fs::exists(work() / "plain.txt"));
  expect_canary_whole();
}

// A folder of a system folder bind-mounted into the home is that system
// folder, whatever path names it: its items are refused (the check reads
// where the mount comes from) and no trash folder is made there, and a
// folder map does not offer them. A home that is itself bind-mounted from
// a system folder (/var/home) keeps its items; a folder that links into a
// system folder offers only the link itself, which is the user's.
// The victim's part runs afresh: a folder map fans out over the pool.
const fs::path kBoundData = "/var/tmp/disk/data";

TROVIK_FRESH_BODY(bind_mount_judged) {
  const fs::path home = fs::path(arg) / "homes" / "sam";
  ::setenv("HOME", text(home).c_str(), 1);
  ::setenv("XDG_DATA_HOME", text(home / ".local" / "share").c_str(), 1);
  auto allowed = [](const std::string& real) { return !is_protected_path(real); };
  std::string all;
  for (const fs::path& p :
       {home / "mnt" / "keep.txt", home / "mnt", home / "Downloads" / "report.txt"}) {
    platform::RecycleOutcome o = platform::move_to_recycle_bin(text(p), allowed);
    all += o.refused ? "refused " : o.code != 0 ? "failed " : "moved ";
  }
  // What a folder map offers.
  std::function<void(const Json&)> offered = [&](const Json& node) {
    all += node["name"].get<std::string>() + "=" + node["can_recycle"].dump() + " ";
    for (const Json& child : node["children"]) offered(child);
  };
  for (const fs::path& p : {home / "dl", home / "mnt"}) {
    auto map = commands::folder_map(text(p));
    if (!map) return map.error();
    all += "| ";
    offered((*map)["root"]);
  }
  // Seen inside the namespace: what stayed, and no trash in the system
  // folder.
  const std::string own_trash = ".Trash-" + std::to_string(test::victim_user().uid);
  all += "| " + read_file(kBoundData / "keep.txt") + " " +
         read_file(home / ".local" / "share" / "Trash" / "files" / "report.txt");
  for (const fs::path& top : {fs::path("/var/tmp/disk"), kBoundData, fs::path("/var/tmp")}) {
    if (fs::exists(fs::symlink_status(top / own_trash))) all += " trash in " + text(top);
  }
  return all;
}

TEST_F(Confined, ABindMountOfASystemFolderIsJudgedWhereItComesFrom) {
  test::ChildOptions options;
  options.mount_namespace = true;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  const fs::path homes = work() / "homes";
  const fs::path home = homes / "sam";
  const fs::path& data = kBoundData;
  fs::create_directories(homes);
  options.setup_as_root = [&] {
    if (::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777") != 0) return false;
    // The system folder's own file system, apart from the home's.
    fs::create_directories("/var/tmp/disk");
    if (::mount("tmpfs", "/var/tmp/disk", "tmpfs", 0, "mode=0755") != 0) return false;
    write_file(data / "keep.txt", "system");
    write_file("/var/tmp/homes/sam/Downloads/report.txt", "report");
    fs::create_directories("/var/tmp/homes/sam/mnt");
    write_file("/var/tmp/dl/a.bin", "aaaa");
    write_file("/var/tmp/dl/sub/b.bin", "bb");
    fs::create_directory_symlink("/var/tmp/dl", "/var/tmp/homes/sam/dl");
    for (const char* p : {"/var/tmp/disk", "/var/tmp/homes", "/var/tmp/dl"}) {
      test::give_to(p, test::victim_user());
    }
    return ::mount("/var/tmp/homes", homes.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(data.c_str(), (home / "mnt").c_str(), nullptr, MS_BIND, nullptr) == 0;
  };
  EXPECT_EQ(as_victim_fresh(options, "bind_mount_judged"),
            "refused refused moved | dl=true a.bin=false sub=false b.bin=false "
            "| mnt=false keep.txt=false | system report");
  expect_canary_whole();
}

// A folder of the home where a drive is mounted cannot be renamed: the
// answer says so in a sentence, and the mount and what it holds stay.
TEST_F(Confined, AMountPointIsRefusedInASentence) {
  test::ChildOptions options;
  options.mount_namespace = true;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  const fs::path home = work() / "home";
  fs::create_directories(home / "mnt");
  options.setup_as_root = [&] {
    if (::mount("tmpfs", (home / "mnt").c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
    write_file(home / "mnt" / "keep.txt", "kept");
    test::give_to(home / "mnt", test::victim_user());
    return true;
  };
  EXPECT_EQ(as_victim(options,
                      [&] {
                        ::setenv("HOME", text(home).c_str(), 1);
                        ::setenv("XDG_DATA_HOME", text(home / ".local" / "share").c_str(), 1);
                        platform::RecycleOutcome o = platform::move_to_recycle_bin(
                            text(home / "mnt"), [](const std::string&) { return true; });
                        auto failed = recycle_failure(o);
                        return (failed ? failed->dump() : std::string("moved")) + " " +
                               read_file(home / "mnt" / "keep.txt");
                      }),
            R"({"error":"Another drive or folder is mounted there, so it can't go to the Trash. )"
            R"(Nothing was moved.","ok":false} kept)");
  expect_canary_whole();
}

// Root mounts a system folder over a folder of the home while the user
// recycles a file there: after the path was checked, before the item is
// held (the check's first look is the moment). The move judges the mount it
// finds once the item is held, refuses the item as the system folder's,
// names that place, and makes no trash folder there. A check of many paths
// whose mount table was read before such a mount reads it again.
TEST_F(Confined, AMountPutInPlaceDuringTheCallIsJudgedToo) {
  test::ChildOptions options;
  options.mount_namespace = true;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  const fs::path home = work() / "home";
  const fs::path data = "/var/tmp/disk/data";
  write_file(home / "mnt" / "keep.txt", "mine");
  write_file(home / "mnt2" / "keep.txt", "mine");
  // The root helper mounts the system folder over the folder the user's
  // call names, in the call's own mount namespace.
  int ask[2];
  int done[2];
  ASSERT_EQ(::pipe(ask), 0);
  ASSERT_EQ(::pipe(done), 0);
  options.setup_as_root = [&] {
    if (::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777") != 0) return false;
    fs::create_directories("/var/tmp/disk");
    if (::mount("tmpfs", "/var/tmp/disk", "tmpfs", 0, "mode=0755") != 0) return false;
    write_file(data / "keep.txt", "system");
    test::give_to("/var/tmp/disk", test::victim_user());
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::close(ask[1]);
      ::close(done[0]);
      char folder = 0;
      while (::read(ask[0], &folder, 1) == 1) {
        const fs::path over = home / (folder == '1' ? "mnt" : "mnt2");
        const bool ok = ::mount(data.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (::write(done[1], ok ? "y" : "n", 1) != 1) break;
      }
      ::_exit(0);
    }
    return helper > 0;
  };
  std::string out = as_victim(options, [&] {
    ::setenv("HOME", text(home).c_str(), 1);
    ::setenv("XDG_DATA_HOME", text(home / ".local" / "share").c_str(), 1);
    auto mount_over = [&](char folder) {
      char answer = 0;
      return ::write(ask[1], &folder, 1) == 1 && ::read(done[0], &answer, 1) == 1 && answer == 'y';
    };
    auto allowed = [](const std::string& real) { return !is_protected_path(real); };
    bool mounted = false;
    auto mounting = [&](const std::string& real) {
      if (!mounted) mounted = mount_over('1');
      return allowed(real);
    };
    platform::RecycleOutcome o =
        platform::move_to_recycle_bin(text(home / "mnt" / "keep.txt"), mounting);
    std::string all = std::string(mounted ? "" : "not mounted ") +
                      (o.refused ? "refused as " + o.refused_as : "not refused") + " | " +
                      recycle_refusal(o);
    auto check = platform::recycle_check(allowed);
    all += mount_over('2') ? "" : " | not mounted";
    all += check(text(home / "mnt2" / "keep.txt")) ? " | offered" : " | refused";
    // Seen inside the namespace: the system's file stays, and no trash
    // folder was made where the check did not look.
    all += " | " + read_file(data / "keep.txt");
    const std::string own_trash = ".Trash-" + std::to_string(test::victim_user().uid);
    for (const fs::path& top : {data, fs::path("/var/tmp/disk"), fs::path("/var/tmp")}) {
      if (fs::exists(fs::symlink_status(top / own_trash))) all += " trash in " + text(top);
    }
    return all;
  });
  ::close(ask[0]);
  ::close(ask[1]);
  ::close(done[0]);
  ::close(done[1]);
  EXPECT_EQ(out,
            "refused as /var/tmp/disk/data/keep.txt | It's also reached as "
            "/var/tmp/disk/data/keep.txt through another mount, and Trovik doesn't remove "
            "system folders or top-level home folders. Nothing was moved. | refused | system");
  EXPECT_EQ(read_file(home / "mnt" / "keep.txt"), "mine");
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

// The scan before the run counts what the run deletes: a row that promised
// other users' files would never go away.
TEST_F(Confined, InASharedTemporaryFolderOnlyTheUsersOwnEntriesAreCountedAndGo) {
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
  CleanupTarget scanned = temp_target(shared);
  Deadline deadline = Deadline::in(20s);
  scan_cleanup_target(scanned, now(), deadline);
  EXPECT_EQ(scanned.size, 2u);
  EXPECT_EQ(scanned.files, 1u);
  CleanResult r = clean_target(temp_target(shared), now());
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(r.freed, 2u);
  EXPECT_FALSE(fs::exists(shared / "root.tmp"));
  EXPECT_EQ(read_file(shared / "theirs.tmp"), "1234");
  EXPECT_EQ(read_file(shared / "their-folder" / "x"), "1");
}

// A Downloads folder that is a link to a folder on another disk: mapped and
// measured as that folder, with or without a trailing "/"; a link met inside
// it stays unfollowed. A link to a file is that file; one that leads nowhere
// is the link alone. The victim's part runs afresh: the walks fan out over
// the pool.
TROVIK_FRESH_BODY(link_mapped) {
  const fs::path home = fs::path(arg) / "home";
  const fs::path downloads = home / "Downloads";
  std::string all;
  for (const std::string& path :
       {text(downloads), text(downloads) + "/", text(home / "a-link"), text(home / "dangling")}) {
    auto answer = scan_folder(path);
    if (!answer) return answer.error();
    const Json& root = (*answer)["root"];
    all += root["is_dir"].dump() + " " + root["size"].dump() + " " + root["files"].dump() + " " +
           std::to_string(root["children"].size()) + "; ";
  }
  StorageLocation row{"Downloads", text(downloads), "files", "", 0, true};
  measure_path(row, 20s);
  return all + std::to_string(row.size);
}

TEST_F(Confined, AFolderMapOfALinkIsThePlaceItLeadsTo) {
  test::ChildOptions options;
  options.mount_namespace = true;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  const fs::path disk = work() / "disk";
  const fs::path downloads = work() / "home" / "Downloads";
  fs::create_directories(disk);
  fs::create_directories(downloads.parent_path());
  fs::create_directory_symlink(disk / "Downloads", downloads);
  fs::create_symlink(disk / "Downloads" / "a.bin", work() / "home" / "a-link");
  fs::create_symlink(work() / "nowhere", work() / "home" / "dangling");
  options.setup_as_root = [&] {
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
    write_file(disk / "Downloads" / "a.bin", std::string(1000, 'a'));
    write_file(disk / "Downloads" / "sub" / "b.bin", std::string(24, 'b'));
    fs::create_directory_symlink(canary(), disk / "Downloads" / "out");
    test::give_to(disk, test::victim_user());
    return true;
  };
  // Downloads holds a.bin and sub; the link beside them is not an entry.
  EXPECT_EQ(as_victim_fresh(options, "link_mapped"),
            "true 1024 2 2; true 1024 2 2; false 1000 1 0; false 0 1 0; 1024");
}

}  // namespace
}  // namespace trovik::storage

#endif
