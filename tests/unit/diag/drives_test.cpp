/*
 * Checks how volumes become the drive list of the diagnosis, and how Linux mounts are read. Most
 * drive tests build volumes by hand, pass them through drives_from_volumes with the system facts
 * and the system drive's key, and compare what comes out. Tests of list_drives and list_volumes
 * run on the real machine, so they check only what must hold anywhere. Outside Windows, mount
 * table text goes through parse_mountinfo, and its entries feed drive_mounts and
 * other_mount_paths. The SystemDrive variable is process-wide, so it is changed only within a
 * ScopedEnv.
 */
#include "diag/drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "common/test_support.h"
#include "diag/scene.h"
#include "platform/volumes.h"

#ifndef _WIN32
#include "platform/linux/mounts.h"
#endif

namespace trovik::diag {
namespace {

using platform::DiskKind;
using platform::Volume;

using test::kGiB;

// Half of the space is free, so the default 100 GiB leaves 50 GiB available. A total of 0 makes an
// empty drive.
Volume volume(std::string mount, DiskKind kind = DiskKind::ssd, uint64_t total = 100 * kGiB,
              bool removable = false) {
  return Volume{std::move(mount), "", total, total / 2, removable, kind};
}

std::vector<std::string> mounts(const std::vector<DriveInfo>& drives) {
  std::vector<std::string> out;
  for (const DriveInfo& d : drives) out.push_back(d.mount);
  return out;
}

TEST(Drives, SortedByMountAndSystemDriveFromItsKey) {
  std::vector<Volume> v = {volume("D:\\"), volume("C:\\"), volume("E:\\"),
                           volume("C:\\mnt\\data\\")};
  // The label is put on the second volume given, which sorts to the front, so it shows that the
  // fields move with their mount.
  v[1].label = "Windows";
  auto drives = drives_from_volumes(v, nullptr, "C:");
  EXPECT_EQ(mounts(drives), (std::vector<std::string>{"C:\\", "C:\\mnt\\data\\", "D:\\", "E:\\"}));
  EXPECT_TRUE(drives[0].is_system);
  EXPECT_EQ(drives[0].label, "Windows");
  EXPECT_FALSE(drives[1].is_system);  // mounted into a folder of C:
  EXPECT_EQ(drives[2].total, 100 * kGiB);
  EXPECT_EQ(drives[2].available, 50 * kGiB);

  // The key is compared without regard to case: "d:" marks "D:\", which is third after sorting.
  drives = drives_from_volumes(v, nullptr, "d:");
  EXPECT_FALSE(drives[0].is_system);
  EXPECT_TRUE(drives[2].is_system);
}

TEST(Drives, RemovableEmptyAndRepeatedMountsAreLeftOut) {
  std::vector<Volume> v = {volume("F:\\", DiskKind::ssd, 32 * kGiB, true),  // USB stick
                           volume("G:\\", DiskKind::unknown, 0),            // empty card reader
                           volume("C:\\", DiskKind::ssd), volume("C:\\", DiskKind::hdd)};
  auto drives = drives_from_volumes(v, nullptr, "C:");
  ASSERT_EQ(mounts(drives), (std::vector<std::string>{"C:\\"}));
  // Of two volumes with the same mount the first one given wins, so the kind is SSD and not HDD.
  EXPECT_EQ(drives[0].kind, "SSD");
}

TEST(Drives, KindFromTheDiskElseTheSystemScript) {
  // The script's facts are consulted only when the disk itself gives no kind. They are found by
  // drive letter in either case, and a folder mount such as "E:\data\" does not inherit the
  // letter's entry. An empty media text is kept, while one that is not text gives "Unknown".
  const Json facts = test::json_fixture("diag/system_facts.json");
  struct Case {
    const char* mount;
    DiskKind kind;
    const char* expected;
  } cases[] = {
      {"C:\\", DiskKind::hdd, "HDD"},  // the disk wins over the script's "SSD"
      {"C:\\", DiskKind::unknown, "SSD"},
      {"E:\\", DiskKind::unknown, "HDD"},      // "e:"
      {"F:\\", DiskKind::unknown, "Unknown"},  // media not text
      {"G:\\", DiskKind::unknown, "Unknown"},  // no media
      {"H:\\", DiskKind::unknown, ""},         // empty media text
      {"J:\\", DiskKind::unknown, "Unknown"},  // no entry
      {"E:\\data\\", DiskKind::unknown, "Unknown"},
  };
  for (const Case& c : cases) {
    auto drives = drives_from_volumes({volume(c.mount, c.kind)}, facts, "C:");
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].kind, c.expected) << c.mount;
  }
}

TEST(Drives, IllTypedSystemFactsGiveUnknown) {
  // Facts of the wrong shape may cost the kind but never the drive, so each input must still give
  // one.
  for (const Json& facts : test::json_fixture("diag/bad_inputs.json")) {
    auto drives = drives_from_volumes({volume("C:\\", DiskKind::unknown)}, facts, "C:");
    ASSERT_EQ(drives.size(), 1u) << facts;
    EXPECT_EQ(drives[0].kind, "Unknown") << facts;
  }
}

TEST(Drives, SystemDriveFromTheEnvironment) {
  {
    // With the variable unset, the platform's default decides which drive is the system's.
    test::ScopedEnv env("SystemDrive", std::nullopt);
    for (const DriveInfo& d : list_drives(nullptr)) {
      // Trailing separators are removed to get the form of a key: "C:\" becomes "C:", and "/"
      // becomes empty.
      std::string key = d.mount;
      while (!key.empty() && (key.back() == '\\' || key.back() == '/')) key.pop_back();
      EXPECT_EQ(d.is_system, key == platform::default_system_drive()) << d.mount;
    }
  }
  // The first ScopedEnv ended with its block, so the two settings do not overlap.
  test::ScopedEnv env("SystemDrive", "Q:");
  for (const DriveInfo& d : list_drives(nullptr)) EXPECT_FALSE(d.is_system) << d.mount;
}

TEST(Drives, JsonForm) {
  DriveInfo d{"C:\\", "Windows", "SSD", 500 * kGiB, 20 * kGiB, true};
  // 20 GiB is 21474836480 bytes and 500 GiB is 536870912000. Sizes are written as plain byte
  // counts, and the backslash of the mount is escaped.
  EXPECT_EQ(dump_compact(drives_to_value({d})),
            R"([{"available":21474836480,"is_system":true,"kind":"SSD","label":"Windows",)"
            R"("mount":"C:\\","total":536870912000}])");
  // No drives give an empty array, not null.
  EXPECT_EQ(drives_to_value({}), Json::array());
}

// The volumes of the machine the tests run on: whatever they are, each can
// be read and none is a pseudo file system.
TEST(Volumes, ThisMachine) {
  const auto volumes = platform::list_volumes();
  if (test::running_under_wine()) {
    EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(),
                            [](const Volume& v) { return v.mount == "C:\\" && v.total > 0; }));
  }
  for (const Volume& v : volumes) {
    EXPECT_FALSE(v.mount.empty());
    EXPECT_TRUE(is_valid_utf8(v.mount) && is_valid_utf8(v.label));
    EXPECT_LE(v.available, v.total) << v.mount;
#ifdef _WIN32
    EXPECT_EQ(v.mount.back(), '\\') << v.mount;
#else
    for (const char* pseudo : {"/proc", "/sys", "/dev", "/dev/shm", "/run", "/sys/fs/cgroup"}) {
      EXPECT_NE(v.mount, pseudo);
    }
#endif
  }
}

#ifndef _WIN32
using platform::linux_mounts::drive_mounts;
using platform::linux_mounts::MountEntry;
using platform::linux_mounts::parse_mountinfo;

TEST(LinuxMounts, DrivesFromTheMountTable) {
  auto table = parse_mountinfo(test::read_file(test::fixture("diag/mountinfo.txt")));
  // The indexes below count only the entries that were read, so adding a line to the fixture
  // shifts them.
  ASSERT_EQ(table.size(), 20u);  // the four broken lines are skipped
  EXPECT_EQ(table[4].mount, "/");
  EXPECT_EQ(table[4].major, 8u);
  EXPECT_EQ(table[4].minor, 2u);
  EXPECT_EQ(table[4].fstype, "ext4");
  EXPECT_EQ(table[4].source, "/dev/sda2");
  EXPECT_EQ(table[7].mount, "/mnt/My Data");
  EXPECT_EQ(table[8].root, "/shared");

  // Stands in for the check on the real file system, so the result does not depend on what exists
  // on the test machine.
  auto is_folder = [](const std::string& path) { return path != "/etc/hosts"; };
  std::vector<std::string> kept;
  for (const MountEntry& m : drive_mounts(table, is_folder)) kept.push_back(m.mount);
  EXPECT_EQ(kept, (std::vector<std::string>{"/", "/mnt/My Data", "/home", "/tank", "/media/usb",
                                            "/var/lib/windows"}));
}

TEST(LinuxMounts, AFileBindMountIsNoDrive) {
  // A container: the host disk shows only as files bound in, then one folder.
  auto table = parse_mountinfo(
      "1 0 0:50 / / rw - overlay overlay rw\n"
      "2 1 8:1 /etc/hosts /etc/hosts rw - ext4 /dev/sda1 rw\n"
      "3 1 8:1 /volumes/data /data rw - ext4 /dev/sda1 rw\n");
  // Only "/data" passes as a folder here. The file bound from the same device 8:1 comes earlier in
  // the table and must not keep "/data" out.
  auto kept = drive_mounts(table, [](const std::string& p) { return p == "/data"; });
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].mount, "/data");
}

// Where else an item lies, through the other mounts of its file system: a
// bind mount of a folder is that folder too; subvolumes of one device that
// hold each other's folders nowhere give nothing.
TEST(LinuxMounts, AnItemOnABindMountLiesWhereTheMountComesFrom) {
  using platform::linux_mounts::other_mount_paths;
  // The fields used are the mount's id, its device, the folder of the file system it shows and the
  // place where it is mounted. Four mounts share device 8:2 and two share 0:60.
  auto table = parse_mountinfo(
      "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
      "30 21 8:2 /var/lib/data /home/sam/data rw - ext4 /dev/sda2 rw\n"
      "31 21 8:2 /var/lib/data /home/sam/also\\040here rw - ext4 /dev/sda2 rw\n"
      "32 21 8:2 /var/home /home rw - ext4 /dev/sda2 rw\n"
      "40 21 0:60 /@home /srv/home rw - btrfs /dev/sdb1 rw\n"
      "41 21 0:60 /@ /srv/root rw - btrfs /dev/sdb1 rw\n");
  using Paths = std::vector<std::string>;
  // For mount 30, "/home/sam/data/a.txt" is "/a.txt" below the mount, so "/var/lib/data/a.txt" in
  // the file system. Mount 21 shows that path as it is, and mount 31 shows it under
  // "/home/sam/also here".
  struct Case {
    uint64_t id;
    const char* path;
    Paths elsewhere;
  };
  // The item on mount 40 is "/@home/sam/x" in its file system. That begins with the text "/@" but
  // does not lie in that folder, so prefixes must be compared by whole path parts or mount 41
  // would match.
  const Case cases[] = {
      {30, "/home/sam/data/a.txt", {"/var/lib/data/a.txt", "/home/sam/also here/a.txt"}},
      {30, "/home/sam/data", {"/var/lib/data", "/home/sam/also here"}},
      {32, "/home/sam/notes.txt", {"/var/home/sam/notes.txt"}},
      // Seen from the whole file system's mount: where it is bound too.
      {21, "/var/lib/data/a.txt", {"/home/sam/data/a.txt", "/home/sam/also here/a.txt"}},
      {21, "/etc/hostname", {}},
      {40, "/srv/home/sam/x", {}},
      // A path that is not on that mount, or a mount the table lacks.
      {30, "/etc/hostname", {}},
      {99, "/home/sam/data/a.txt", {}},
      {0, "/home/sam/data/a.txt", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(other_mount_paths(table, c.id, c.path), c.elsewhere) << c.id << " " << c.path;
  }
}

TEST(LinuxMounts, AHardDriveSpinsAndIsNoVirtualMachinesDisk) {
  using platform::DiskKind;
  using platform::linux_mounts::disk_kind;
  struct Case {
    const char* dir;
    const char* rotational;
    const char* vendor;
    DiskKind kind;
  };
  // Flag and vendor come with the line end and padding they have in sysfs. A "1" is believed only
  // for a disk that neither its device path nor its vendor shows to be virtual, while a "0" gives
  // solid state in either case.
  const Case cases[] = {
      {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "1\n",
       "ATA     \n", DiskKind::hdd},
      {"/sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", "0\n", "", DiskKind::ssd},
      {"/sys/devices/pci0000:00/0000:00:04.0/virtio1/block/vda", "1\n", "", DiskKind::unknown},
      {"/sys/devices/vbd-51712/block/xvda", "1\n", "", DiskKind::unknown},
      {"/sys/devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sda", "1\n",
       "VMware  \n", DiskKind::unknown},
      {"/sys/devices/pci0000:00/0000:00:01.1/ata1/host0/target0:0:0/0:0:0:0/block/sda", "1\n",
       "QEMU    \n", DiskKind::unknown},
      // A virtual disk that says it does not spin is solid state as it says.
      {"/sys/devices/pci0000:00/0000:00:04.0/virtio1/block/vda", "0\n", "", DiskKind::ssd},
      {"/sys/devices/virtual/block/loop0", "", "", DiskKind::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(disk_kind(c.dir, c.rotational, c.vendor), c.kind) << c.dir;
}

TEST(LinuxMounts, Escapes) {
  using platform::linux_mounts::unescape_hex;
  using platform::linux_mounts::unescape_octal;
  // The doubled backslashes reach the function as single ones. Octal 040 is a space, 011 a tab and
  // 134 a backslash.
  EXPECT_EQ(unescape_octal("/a\\040b\\011c\\134d"), "/a b\tc\\d");
  // An escape with too few digits or with digits that are not octal stays as it was, and no text
  // is lost.
  EXPECT_EQ(unescape_octal("\\04"), "\\04");
  EXPECT_EQ(unescape_octal("\\999x"), "\\999x");
  // Hex 20 is a space and 2f a slash. Incomplete or invalid escapes are kept here too.
  EXPECT_EQ(unescape_hex("My\\x20Disk\\x2fX"), "My Disk/X");
  EXPECT_EQ(unescape_hex("\\x2"), "\\x2");
  EXPECT_EQ(unescape_hex("\\xZZ"), "\\xZZ");
}
#endif

}  // namespace
}  // namespace trovik::diag
