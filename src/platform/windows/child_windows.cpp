// Child processes with CreateProcessW: no console window, the program found on
// PATH by us (CreateProcessW would search the current folder first), only the
// three standard handles inherited, standard error read on its own thread.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <thread>

#include "platform/child.h"
#include "platform/error.h"
#include "platform/windows/wide.h"

namespace trovik::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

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

std::string read_all(HANDLE h) {
  std::string data;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) data.append(buf, n);
  return data;
}

struct Inherited {
  HANDLE in = nullptr, out = nullptr, err = nullptr;
};

// Creates the process; the three handles are the only ones it inherits.
Result<PROCESS_INFORMATION> create(const ChildCommand& cmd, const Inherited& handles) {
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
  HANDLE list[3] = {handles.in, handles.out, handles.err};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool have_attrs = size > 0 && InitializeProcThreadAttributeList(attrs, 1, 0, &size);
  bool with_list =
      have_attrs && UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                              sizeof list, nullptr, nullptr);
  if (with_list) si.lpAttributeList = attrs;

  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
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
  if (!CreatePipe(&r, &w, &sa, 0)) return false;
  read.reset(r);
  write.reset(w);
  return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

Result<ChildOutput> last_error() { return err(os_error_text(static_cast<int>(GetLastError()))); }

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

  auto pi = create(cmd, {null_in.get(), out_write.get(), err_write.get()});
  if (!pi) return err(pi.error());
  Handle process(pi->hProcess);
  CloseHandle(pi->hThread);
  out_write.reset();
  err_write.reset();
  null_in.reset();

  ChildOutput result;
  std::thread err_reader([&] { result.err = read_all(err_read.get()); });
  result.out = read_all(out_read.get());
  err_reader.join();
  WaitForSingleObject(process.get(), INFINITE);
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
  auto pi = create(cmd, {null_in.get(), null_out.get(), null_out.get()});
  if (!pi) return err(pi.error());
  CloseHandle(pi->hProcess);
  CloseHandle(pi->hThread);
  return {};
}

}  // namespace trovik::platform
