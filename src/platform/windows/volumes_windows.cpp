// Drives from the volume functions: every volume of a fixed or removable
// drive, once per mount path; whether its disk spins from the seek-penalty
// property of the storage stack.
#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "platform/volumes.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace trovik::platform {
namespace {

// The mount paths of a volume ("C:\", "D:\data\"), from a list of texts each
// ended by a NUL and the whole ended by one more.
std::vector<std::wstring> mount_paths(const wchar_t* volume) {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  DWORD needed = 0;
  while (!GetVolumePathNamesForVolumeNameW(volume, buf.data(), static_cast<DWORD>(buf.size()),
                                           &needed)) {
    if (GetLastError() != ERROR_MORE_DATA || needed <= buf.size()) return {};
    buf.resize(needed);
  }
  std::vector<std::wstring> out;
  for (const wchar_t* p = buf.data(); *p; p += wcslen(p) + 1) out.emplace_back(p);
  return out;
}

std::string volume_label(const wchar_t* volume) {
  wchar_t label[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(volume, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0)) {
    return {};
  }
  return win::from_wide(label);
}

// Asks the disk under the volume whether seeking costs time (a spinning disk).
DiskKind disk_kind(std::wstring volume) {
  if (!volume.empty() && volume.back() == L'\\') volume.pop_back();
  auto h = win::own(CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  if (!h) return DiskKind::unknown;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer,
                            sizeof answer, &got, nullptr);
  if (!ok || got < sizeof answer) return DiskKind::unknown;
  return answer.IncursSeekPenalty ? DiskKind::hdd : DiskKind::ssd;
}

// The drive type by the volume's name, else (where the name is not
// understood, as in Wine) by its first mount path.
UINT drive_type(const wchar_t* volume, const std::wstring& mount) {
  UINT type = GetDriveTypeW(volume);
  return type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR ? GetDriveTypeW(mount.c_str()) : type;
}

void add_volume(const wchar_t* volume, std::vector<Volume>& out) {
  std::vector<std::wstring> paths = mount_paths(volume);
  if (paths.empty()) return;
  UINT type = drive_type(volume, paths.front());
  if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) return;
  ULARGE_INTEGER available{}, total{};
  if (!GetDiskFreeSpaceExW(volume, &available, &total, nullptr)) return;
  Volume v;
  v.label = volume_label(volume);
  v.total = total.QuadPart;
  v.available = available.QuadPart;
  v.removable = type == DRIVE_REMOVABLE;
  v.kind = disk_kind(volume);
  for (const std::wstring& path : paths) {
    v.mount = win::from_wide(path);
    out.push_back(v);
  }
}

}  // namespace

std::vector<Volume> list_volumes() {
  win::QuietCriticalErrors quiet;
  std::vector<Volume> out;
  wchar_t name[MAX_PATH + 1];
  auto find = win::own<win::Unique<FindVolumeClose>>(FindFirstVolumeW(name, MAX_PATH + 1));
  if (!find) return out;
  do {
    add_volume(name, out);
  } while (FindNextVolumeW(find.get(), name, MAX_PATH + 1));
  return out;
}

std::string default_system_drive() { return "C:"; }

}  // namespace trovik::platform
