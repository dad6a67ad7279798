// A stand-in for an outside program (PowerShell, nvidia-smi) that tests put
// first on PATH. Built once per name (FAKE_NAME). Everything it does is read
// from the folder named by TVK_FAKE_DIR:
// - it appends each argument on its own line to <name>.args, then a line "--";
// - when TVK_KEY is set, it appends its value to <name>.env;
// - it picks a key: the file name of its last argument when <that>.out,
//   <that>.err or <that>.code exists there, else <name>;
// - it reads what follows, then writes its process id to <name>.pid;
// - when <key>.child exists, it starts a copy of itself that inherits its
//   standard handles, writes its id to <name>.child_pid and waits the
//   milliseconds written in <key>.child (a program that the tool started and that
//   outlives it);
// - it waits the milliseconds in <key>.sleep (none when missing), a stand-in
//   for a program that keeps running;
// - it writes <key>.err to standard error, then <key>.out to standard output,
//   and exits with the number in <key>.code (0 when missing).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string dir;

std::string path_of(const std::string& file) { return dir + "/" + file; }

bool exists(const std::string& file) { return std::ifstream(path_of(file)).good(); }

std::string read(const std::string& file) {
  std::ifstream in(path_of(file), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One write at the end of the file, whole, also when copies of the fake run
// at once (as the three startup scripts do). The C library's append mode on
// Windows moves to the end and then writes, so two copies could write over
// each other's record, and under Wine even a handle opened for appending only
// lost one now and then on a loaded machine: the copies take turns, under a
// mutex that every copy of every fake shares.
void append(const std::string& file, const std::string& text) {
#ifdef _WIN32
  HANDLE turn = CreateMutexA(nullptr, FALSE, "Local\\trovik-fake-tool-append");
  if (turn) WaitForSingleObject(turn, INFINITE);
  HANDLE h = CreateFileA(path_of(file).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
  } else {
    std::fprintf(stderr, "fake tool: cannot open %s: error %lu\n", file.c_str(), GetLastError());
  }
  if (turn) {
    ReleaseMutex(turn);
    CloseHandle(turn);
  }
#else
  std::ofstream(path_of(file), std::ios::binary | std::ios::app) << text;
#endif
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void write_all(FILE* stream, const std::string& bytes) {
  fwrite(bytes.data(), 1, bytes.size(), stream);
  fflush(stream);
}

int own_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

void sleep_ms(const std::string& text) {
  if (!text.empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(text.c_str())));
}

// A copy of this program with the same standard handles, told by the
// environment that it is the lingering child.
void start_child(const std::string& millis) {
#ifdef _WIN32
  SetEnvironmentVariableW(L"TVK_FAKE_ROLE", L"child");
  SetEnvironmentVariableA("TVK_FAKE_CHILD_MS", millis.c_str());
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(exe) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(exe, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &si, &pi)) {
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  SetEnvironmentVariableW(L"TVK_FAKE_ROLE", nullptr);
#else
  setenv("TVK_FAKE_ROLE", "child", 1);
  setenv("TVK_FAKE_CHILD_MS", millis.c_str(), 1);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, self, nullptr, nullptr, argv, environ);
  unsetenv("TVK_FAKE_ROLE");
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const char* env_dir = std::getenv("TVK_FAKE_DIR");
  if (!env_dir) return 99;
  dir = env_dir;
  const std::string name = FAKE_NAME;
  if (const char* role = std::getenv("TVK_FAKE_ROLE"); role && std::string(role) == "child") {
    std::ofstream(path_of(name + ".child_pid"), std::ios::binary) << own_pid();
    const char* millis = std::getenv("TVK_FAKE_CHILD_MS");
    sleep_ms(millis ? millis : "");
    return 0;
  }
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
  append(name + ".args", args + "--\n");
  if (const char* key = std::getenv("TVK_KEY")) append(name + ".env", std::string(key) + "\n");

  std::string key = name;
  if (argc > 1) {
    std::string last = base_name(argv[argc - 1]);
    if (exists(last + ".out") || exists(last + ".err") || exists(last + ".code")) key = last;
  }
  // What to do is read before the id is written: a test that sees the id may
  // at once change the answers for the next run.
  const bool has_child = exists(key + ".child");
  const std::string child_ms = read(key + ".child");
  const std::string sleep = read(key + ".sleep");
  std::ofstream(path_of(name + ".pid"), std::ios::binary) << own_pid();
  if (has_child) start_child(child_ms);
  sleep_ms(sleep);
  write_all(stderr, read(key + ".err"));
  write_all(stdout, read(key + ".out"));
  std::string code = read(key + ".code");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
