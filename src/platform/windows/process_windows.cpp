// The process table from one NtQuerySystemInformation call; executable path,
// command line and working folder read per process (the last two from the
// process environment block); system figures from the usual calls.
// Order matters: winsock2 before windows.h, the IP helper headers after both.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <winternl.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <shellapi.h>
#include <cpuid.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/process.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"
#include "platform/windows_rules.h"

namespace trovik::platform {

namespace {

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr ULONG kSystemPagefileInformation = 18;

uint64_t filetime_value(const LARGE_INTEGER& v) { return static_cast<uint64_t>(v.QuadPart); }

uint64_t filetime_value(const FILETIME& f) {
  return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

// What NtQuerySystemInformation wrote: 8-byte aligned, `size` bytes of it valid.
struct SystemBuffer {
  std::vector<uint64_t> data;
  size_t size = 0;
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(data.data()); }
};

// Calls NtQuerySystemInformation with a buffer that grows until it fits.
SystemBuffer query_system(ULONG info_class, size_t first_size) {
  SystemBuffer buf;
  buf.data.resize(first_size / 8);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG written = 0;
    NTSTATUS st =
        NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(info_class), buf.data.data(),
                                 static_cast<ULONG>(buf.data.size() * 8), &written);
    if (st == kInfoLengthMismatch) {
      buf.data.resize(std::max<size_t>(written, buf.data.size() * 8 * 2) / 8 + 8192);
      continue;
    }
    if (!NT_SUCCESS(st)) return {};
    buf.size = std::min<size_t>(written, buf.data.size() * 8);
    return buf;
  }
  return {};
}

std::string image_path(HANDLE process) {
  std::vector<wchar_t> buf(1024);
  for (;;) {
    DWORD size = static_cast<DWORD>(buf.size());
    if (QueryFullProcessImageNameW(process, 0, buf.data(), &size)) {
      return win::from_wide(std::wstring_view(buf.data(), size));
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

// Where a 32-bit process under WOW64 keeps its own environment block.
constexpr auto kProcessWow64Information = static_cast<PROCESSINFOCLASS>(26);

std::wstring wide_of(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Appends as much of `text` as fits within `most` bytes, whole characters
// only; false when not all of it did. No more of it is converted than could
// fit: each UTF-16 unit gives at least one byte.
bool append_within(std::string& out, std::wstring_view text, size_t most) {
  const size_t room = most - std::min(out.size(), most);
  out += win::from_wide(text.substr(0, room + 1));
  if (out.size() <= most) return true;
  // A character cut short by the bound starts at it or later.
  size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return false;
}

// The arguments joined by single blanks, no further than `most` bytes, cut
// at a character's start.
std::string join_arguments(const std::wstring& command_line, size_t most) {
  std::string out;
  if (command_line.empty()) return out;
  out.reserve(std::min(command_line.size(), most));
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(command_line.c_str(), &n);
  if (!argv) {
    append_within(out, command_line, most);
    return out;
  }
  for (int i = 0; i < n; ++i) {
    if (i > 0 && !append_within(out, L" ", most)) break;
    if (!append_within(out, argv[i], most)) break;
  }
  LocalFree(argv);
  return out;
}

void read_environment_block(uint32_t pid, DetailRequest what, ProcessDetails& d) {
  win::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) return;
  ReadMemory read = [h = process.get()](uint64_t address, void* out, size_t size) {
    SIZE_T got = 0;
    return ReadProcessMemory(h, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)), out,
                             size, &got) &&
           got == size;
  };
  PROCESS_BASIC_INFORMATION basic{};
  if (!NT_SUCCESS(NtQueryInformationProcess(process.get(), ProcessBasicInformation, &basic,
                                            sizeof basic, nullptr))) {
    return;
  }
  const uint64_t peb = reinterpret_cast<uintptr_t>(basic.PebBaseAddress);
  if (what.cmd) {
    d.cmd = join_arguments(wide_of(read_params_text(read, peb, kParams64, kParams64.command_line)),
                           kMostCommandLineBytes);
  }
  if (what.cwd) {
    // A 32-bit process changes its working folder in its own block only; the
    // 64-bit one keeps the folder it started in.
    ULONG_PTR peb32 = 0;
    std::u16string cwd;
    if (NT_SUCCESS(NtQueryInformationProcess(process.get(), kProcessWow64Information, &peb32,
                                             sizeof peb32, nullptr)) &&
        peb32 != 0) {
      cwd = read_params_text(read, peb32, kParams32, kParams32.current_directory);
    }
    if (cwd.empty()) cwd = read_params_text(read, peb, kParams64, kParams64.current_directory);
    // The system keeps the folder with a trailing separator ("C:\code\").
    d.cwd = trim_folder_separator(win::from_wide(wide_of(cwd)));
  }
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  SystemBuffer buf = query_system(SystemProcessInformation, 1 << 20);
  if (buf.size == 0) return out;
  FILETIME now_ft{};
  GetSystemTimeAsFileTime(&now_ft);
  const uint64_t now = filetime_value(now_ft);
  const uint64_t uptime = GetTickCount64() / 1000;
  size_t offset = 0;
  while (offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= buf.size) {
    const auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buf.bytes() + offset);
    ProcessEntry e;
    e.pid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->UniqueProcessId));
    e.parent = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->InheritedFromUniqueProcessId));
    if (p->ImageName.Buffer && p->ImageName.Length > 0) {
      e.name = win::from_wide(
          std::wstring_view(p->ImageName.Buffer, p->ImageName.Length / sizeof(wchar_t)));
    }
    e.start_time = filetime_value(p->CreateTime);
    e.run_secs = e.start_time == 0    ? uptime
                 : now > e.start_time ? (now - e.start_time) / 10'000'000
                                      : 0;
    e.cpu_time_ns = (filetime_value(p->UserTime) + filetime_value(p->KernelTime)) * 100;
    e.memory = p->VirtualMemoryCounters.WorkingSetSize;
    e.read_bytes = p->IoCounters.ReadTransferCount;
    e.write_bytes = p->IoCounters.WriteTransferCount;
    out.push_back(std::move(e));
    if (p->NextEntryOffset == 0) break;
    offset += p->NextEntryOffset;
  }
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

ProcessDetails read_process_details(uint32_t pid, DetailRequest what) {
  ProcessDetails d;
  if (pid == 0) return d;
  if (what.exe) {
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process) d.exe = image_path(process.get());
  }
  if (what.cmd || what.cwd) read_environment_block(pid, what, d);
  return d;
}

CpuTimes read_cpu_times() {
  CpuTimes t;
  FILETIME idle{}, kernel{}, user{};
  if (GetSystemTimes(&idle, &kernel, &user)) {
    // Kernel time includes the idle time.
    t.all.total = filetime_value(kernel) + filetime_value(user);
    t.all.busy = t.all.total - std::min(t.all.total, filetime_value(idle));
  }
  SystemBuffer buf = query_system(SystemProcessorPerformanceInformation,
                                  sizeof(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION) * 64);
  const size_t n = buf.size / sizeof(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION);
  const auto* cores =
      reinterpret_cast<const SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION*>(buf.data.data());
  for (size_t i = 0; i < n; ++i) {
    CpuTicks c;
    c.total = filetime_value(cores[i].KernelTime) + filetime_value(cores[i].UserTime);
    c.busy = c.total - std::min(c.total, filetime_value(cores[i].IdleTime));
    t.cores.push_back(c);
  }
  return t;
}

MemoryStatus read_memory() {
  MemoryStatus m;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    m.total = status.ullTotalPhys;
    m.available = status.ullAvailPhys;
  }
  // Page files, each counted in pages.
  struct PagefileInfo {
    ULONG next_entry_offset;
    ULONG total_size;
    ULONG total_in_use;
    ULONG peak_usage;
    UNICODE_STRING name;
  };
  SystemBuffer buf = query_system(kSystemPagefileInformation, 4096);
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  size_t offset = 0;
  while (offset + sizeof(PagefileInfo) <= buf.size) {
    const auto* p = reinterpret_cast<const PagefileInfo*>(buf.bytes() + offset);
    m.swap_total += static_cast<uint64_t>(p->total_size) * si.dwPageSize;
    m.swap_used += static_cast<uint64_t>(p->total_in_use) * si.dwPageSize;
    if (p->next_entry_offset == 0) break;
    offset += p->next_entry_offset;
  }
  return m;
}

std::vector<NetworkTotals> read_networks() {
  std::vector<NetworkTotals> out;
  MIB_IF_TABLE2* table = nullptr;
  if (GetIfTable2(&table) != NO_ERROR || !table) return out;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    // Filter layers repeat the counters of the adapter they sit on; loopback
    // and virtual adapters carry no traffic of their own over the wire.
    if (row.Type == IF_TYPE_SOFTWARE_LOOPBACK || row.InterfaceAndOperStatusFlags.FilterInterface ||
        !row.InterfaceAndOperStatusFlags.HardwareInterface) {
      continue;
    }
    out.push_back({std::to_string(row.InterfaceLuid.Value), row.InOctets, row.OutOctets});
  }
  FreeMibTable(table);
  return out;
}

std::string processor_brand() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u) return {};
  char brand[49] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
    std::memcpy(brand + leaf * 16, &a, 4);
    std::memcpy(brand + leaf * 16 + 4, &b, 4);
    std::memcpy(brand + leaf * 16 + 8, &c, 4);
    std::memcpy(brand + leaf * 16 + 12, &d, 4);
  }
  return std::string(brand);
}

uint64_t uptime_secs() { return GetTickCount64() / 1000; }

}  // namespace trovik::platform
