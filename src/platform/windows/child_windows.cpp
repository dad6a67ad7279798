// Child processes with CreateProcessW: no console window, the program found on
// PATH by us (CreateProcessW would search the current folder first), only the
// three standard handles inherited. Both pipes are read as data arrives until
// the child itself has ended and they are drained; a time-limited child runs
// in a job object, so that ending it ends what it started too.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <memory>
#include <optional>

#include "platform/child.h"
#include "platform/error.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"
#include "platform/windows_rules.h"

namespace trovik::platform {
namespace {

using Handle = win::UniqueHandle;

// How long the reader waits for the child between looks at empty pipes.
constexpr DWORD kPollMillis = 5;
// Pipe buffer: a script's JSON line mostly fits without a wait.
constexpr DWORD kPipeBytes = 65536;
constexpr UINT kTimedOutExitCode = 1;
// How long an ended child's exit is waited for.
constexpr DWORD kEndWaitMillis = 5000;
// How long the pipes are drained after the child has ended: what it wrote last
// can reach them just after its end (under Wine it does), and a process it
// left behind holding them gets no more than this.
constexpr int kDrainMillis = 1000;

bool is_absolute_dir(std::wstring_view dir) {
  return (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) ||
         (dir.size() >= 2 && dir[0] == L'\\' && dir[1] == L'\\');
}

bool is_file(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// One argument quoted the way the C runtime's parser reads it back.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const std::wstring& program, const ChildCommand& cmd) {
  std::wstring line;
  append_quoted(line, program);
  for (const auto& a : cmd.args) {
    line += L' ';
    append_quoted(line, win::to_wide(a));
  }
  if (!cmd.raw_args.empty()) {
    line += L' ';
    line += win::to_wide(cmd.raw_args);
  }
  return line;
}

std::wstring upper(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

// This process's environment with the given variables set on top, as a
// sorted block (names compared without regard to case, as Windows does).
std::wstring environment_block(const ChildCommand& cmd) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> replaced;
  for (const auto& [n, v] : cmd.env) replaced.push_back(upper(win::to_wide(n)));
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring_view entry(p);
      // Entries such as "=C:=C:\..." keep their leading '='.
      size_t eq = entry.find(L'=', 1);
      std::wstring name = upper(entry.substr(0, eq));
      if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) {
        entries.emplace_back(entry);
      }
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [n, v] : cmd.env) entries.push_back(win::to_wide(n + "=" + v));
  auto name_of = [](const std::wstring& e) { return upper(e.substr(0, e.find(L'=', 1))); };
  std::stable_sort(
      entries.begin(), entries.end(),
      [&](const std::wstring& a, const std::wstring& b) { return name_of(a) < name_of(b); });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

// Appends what the pipe holds now without waiting for more; false once every
// writer has closed it and it is empty.
bool read_available(HANDLE pipe, std::string& data, bool& got) {
  char buf[65536];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD n = 0;
    if (!ReadFile(pipe, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr)) return false;
    data.append(buf, n);
    got = got || n > 0;
  }
}

struct Inherited {
  HANDLE in = nullptr, out = nullptr, err = nullptr;
};

// Creates the process; the three handles are the only ones it inherits.
Result<PROCESS_INFORMATION> create(const ChildCommand& cmd, const Inherited& handles,
                                   DWORD console_flags, DWORD extra_flags = 0) {
  std::string resolved = resolve_program(cmd.program);
  if (resolved.empty()) return err(os_error_text(ERROR_FILE_NOT_FOUND));
  std::wstring app = win::to_wide(resolved);
  std::wstring line = command_line(app, cmd);
  std::wstring env = cmd.env.empty() ? std::wstring() : environment_block(cmd);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = handles.in;
  si.StartupInfo.hStdOutput = handles.out;
  si.StartupInfo.hStdError = handles.err;
  void* const standard[] = {handles.in, handles.out, handles.err};
  std::vector<void*> list = unique_handles(standard);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool have_attrs = size > 0 && InitializeProcThreadAttributeList(attrs, 1, 0, &size);
  bool with_list = have_attrs && UpdateProcThreadAttribute(
                                     attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                     list.size() * sizeof(HANDLE), nullptr, nullptr);
  if (with_list) si.lpAttributeList = attrs;

  DWORD flags = console_flags | CREATE_UNICODE_ENVIRONMENT | extra_flags;
  if (cmd.default_error_mode) flags |= CREATE_DEFAULT_ERROR_MODE;
  if (with_list) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                           env.empty() ? nullptr : env.data(), nullptr, &si.StartupInfo, &pi);
  DWORD error = ok ? 0 : GetLastError();
  if (have_attrs) DeleteProcThreadAttributeList(attrs);
  if (!ok) return err(os_error_text(static_cast<int>(error)));
  return pi;
}

Handle open_nul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A pipe whose write end the child inherits and whose read end stays ours.
bool make_pipe(Handle& read, Handle& write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, kPipeBytes)) return false;
  read.reset(r);
  write.reset(w);
  return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

Result<ChildOutput> last_error() { return err(os_error_text(static_cast<int>(GetLastError()))); }

// A job that ends every process in it when the time limit passes or a stop
// comes; null when the system gives none (the child alone is ended then).
Handle limit_job(const ChildCommand& cmd) {
  if (cmd.time_limit_ms == 0 && !cmd.stop.stop_possible()) return Handle();
  return Handle(CreateJobObjectW(nullptr, nullptr));
}

// Reads both pipes until the child has ended and they are drained, or until
// the deadline or a stop, when the child and its job are ended.
void collect(HANDLE process, HANDLE job, HANDLE out, HANDLE err, const ChildCommand& cmd,
             ChildOutput& result) {
  const uint32_t limit_ms = cmd.time_limit_ms;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  auto end_job = [&](bool& why) {
    if (!job || !TerminateJobObject(job, kTimedOutExitCode)) {
      TerminateProcess(process, kTimedOutExitCode);
    }
    WaitForSingleObject(process, kEndWaitMillis);
    why = true;
  };
  bool out_open = true, err_open = true;
  std::optional<std::chrono::steady_clock::time_point> drain_until;
  for (;;) {
    bool got = false;
    if (out_open) out_open = read_available(out, result.out, got);
    if (err_open) err_open = read_available(err, result.err, got);
    if (drain_until) {
      // Ended: read on until every writer has closed the pipes.
      if ((!out_open && !err_open) || std::chrono::steady_clock::now() >= *drain_until) return;
      if (!got) Sleep(kPollMillis);
      continue;
    }
    if (cmd.stop.stop_requested()) return end_job(result.stopped);
    const bool stoppable = cmd.stop.stop_possible();
    DWORD wait = got ? 0 : (out_open || err_open || stoppable ? kPollMillis : INFINITE);
    if (limit_ms != 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return end_job(result.timed_out);
      wait = std::min<DWORD>(wait, static_cast<DWORD>(left));
    }
    if (WaitForSingleObject(process, wait) == WAIT_OBJECT_0) {
      drain_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMillis);
    }
  }
}

}  // namespace

std::string resolve_program(const std::string& program) {
  if (program.empty()) return {};
  if (program.find_first_of("\\/:") != std::string::npos) return program;
  std::wstring name = win::to_wide(program);
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(n, L'\0');
  path.resize(n ? GetEnvironmentVariableW(L"PATH", path.data(), n) : 0);
  std::wstring_view rest(path);
  while (true) {
    size_t sep = rest.find(L';');
    std::wstring dir(rest.substr(0, sep));
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    // Empty and relative entries name the current folder: never searched.
    if (is_absolute_dir(dir)) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      std::wstring candidate = dir + name;
      if (is_file(candidate)) return win::from_wide(candidate);
    }
    if (sep == std::wstring_view::npos) return {};
    rest.remove_prefix(sep + 1);
  }
}

Result<ChildOutput> run_child(const ChildCommand& cmd) {
  Handle out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return last_error();
  Handle null_in = open_nul(GENERIC_READ);
  if (null_in.get() == INVALID_HANDLE_VALUE) return last_error();

  Handle job = limit_job(cmd);
  const bool suspended = job != nullptr;
  // Started suspended so that it is in the job before it can start anything.
  auto pi = create(cmd, {null_in.get(), out_write.get(), err_write.get()}, CREATE_NO_WINDOW,
                   suspended ? DWORD{CREATE_SUSPENDED} : DWORD{0});
  if (!pi) return pi.failure();
  Handle process(pi->hProcess);
  Handle thread(pi->hThread);
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  if (suspended) ResumeThread(thread.get());
  thread.reset();
  out_write.reset();
  err_write.reset();
  null_in.reset();

  ChildOutput result;
  collect(process.get(), job.get(), out_read.get(), err_read.get(), cmd, result);
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  result.exit_code = code;
  return result;
}

Result<void> start_child(const ChildCommand& cmd) {
  Handle null_in = open_nul(GENERIC_READ);
  Handle null_out = open_nul(GENERIC_WRITE);
  if (null_in.get() == INVALID_HANDLE_VALUE || null_out.get() == INVALID_HANDLE_VALUE) {
    return err(os_error_text(static_cast<int>(GetLastError())));
  }
  // No console at all: its output goes nowhere, and a hidden console's host
  // process could outlive a program that is ended (Wine keeps it, holding
  // the standard error stream it inherited).
  auto pi = create(cmd, {null_in.get(), null_out.get(), null_out.get()}, DETACHED_PROCESS);
  if (!pi) return pi.failure();
  Handle process(pi->hProcess);
  Handle thread(pi->hThread);
  return {};
}

}  // namespace trovik::platform
