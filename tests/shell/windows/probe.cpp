// trovik-probe: what the Wine tests of trovik.exe do from outside, as
// Windows itself or a user would: start it with an environment of its own,
// find its windows, click its tray icon and choose from its menu, close it,
// end the session, read the tray's icons and notices and its icon group.
//
//   trovik-probe run NAME=VALUE... -- PROGRAM [ARG]...   the program's exit code
//   trovik-probe ready            0 once the program's hand-over window exists
//   trovik-probe close            WM_CLOSE to the hand-over window
//   trovik-probe end-session      WM_QUERYENDSESSION, then WM_ENDSESSION
//   trovik-probe tray             the number of icons in Wine's tray
//   trovik-probe notices          the body of each balloon notice shown
//   trovik-probe click left|right a click on the icon in Wine's tray
//   trovik-probe menu-shown       0 while a menu is open
//   trovik-probe key up|enter|escape   a key pressed and released
//   trovik-probe icon PROGRAM     each size of the program's icon group as loaded
//   trovik-probe dialog           the text of the message box titled "Trovik",
//                                 which it then answers with OK; 1 when none
//   trovik-probe main-window      0 while the program's main window exists
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t* kHandoverClass = L"com.trovik.desktop-sic";
const wchar_t* kHandoverTitle = L"com.trovik.desktop-siw";
const wchar_t* kShellClass = L"com.trovik.desktop-shell";

HWND handover_window() {
  return FindWindowExW(HWND_MESSAGE, nullptr, kHandoverClass, kHandoverTitle);
}
HWND shell_window() { return FindWindowW(kShellClass, nullptr); }

// One argument of a command line, quoted as the C runtime reads it back.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

int run(int argc, wchar_t** argv) {
  int i = 2;
  for (; i < argc && std::wcscmp(argv[i], L"--") != 0; ++i) {
    std::wstring pair = argv[i];
    size_t eq = pair.find(L'=');
    if (eq == std::wstring::npos) return 125;
    SetEnvironmentVariableW(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
  }
  if (++i >= argc) return 125;
  std::wstring line;
  for (int j = i; j < argc; ++j) line += (j > i ? L" " : L"") + quoted(argv[j]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[i], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
    return 126;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 127;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}

int close_handover() {
  HWND window = handover_window();
  return window && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
}

int end_session() {
  HWND shell = shell_window();
  if (!shell) return 1;
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(shell, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000,
                           &answer))
    return 1;
  std::printf("may end: %s\n", answer ? "yes" : "no");
  // The program may be gone before it answers this one.
  SendMessageTimeoutW(shell, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &answer);
  return 0;
}

void print_line(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n,
                      nullptr, nullptr);
  std::printf("%s\n", utf8.c_str());
}

std::wstring class_of(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

// Every window under the parent, the parent's children first.
void each_window(HWND parent, std::vector<HWND>& out) {
  HWND child = nullptr;
  while ((child = FindWindowExW(parent, child, nullptr, nullptr))) {
    out.push_back(child);
    each_window(child, out);
  }
}

std::vector<HWND> all_windows() {
  std::vector<HWND> out;
  each_window(nullptr, out);
  return out;
}

int tray() {
  int icons = 0;
  for (HWND window : all_windows()) icons += class_of(window) == L"__winex11_tray_icon";
  std::printf("%d\n", icons);
  return 0;
}

// Text of a tooltip in another process: the tooltip writes it into memory of
// its own process, which the probe lends it and reads back.
class RemoteBuffer {
 public:
  explicit RemoteBuffer(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_)
      memory_ =
          static_cast<char*>(VirtualAllocEx(process_, nullptr, kSize, MEM_COMMIT, PAGE_READWRITE));
  }
  ~RemoteBuffer() {
    if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  explicit operator bool() const { return memory_ != nullptr; }
  char* at(size_t offset) const { return memory_ + offset; }
  template <class T>
  void put(size_t offset, const T& value) const {
    WriteProcessMemory(process_, at(offset), &value, sizeof value, nullptr);
  }
  template <class T>
  T get(size_t offset) const {
    T value{};
    ReadProcessMemory(process_, at(offset), &value, sizeof value, nullptr);
    return value;
  }
  std::wstring text(size_t offset) const {
    wchar_t chars[kChars] = {};
    ReadProcessMemory(process_, at(offset), chars, sizeof chars - sizeof(wchar_t), nullptr);
    return chars;
  }

  static constexpr size_t kChars = 1024;
  static constexpr size_t kSize = 4 * kChars * sizeof(wchar_t);

 private:
  HANDLE process_ = nullptr;
  char* memory_ = nullptr;
};

// The text of the balloon the tooltip shows (Wine keeps the title apart).
std::wstring balloon_text(HWND tip) {
  RemoteBuffer remote(tip);
  if (!remote) return L"";
  constexpr size_t kText = RemoteBuffer::kSize / 2;
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  remote.put(0, tool);
  if (!SendMessageW(tip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(remote.at(0)))) return L"";
  tool = remote.get<TOOLINFOW>(0);
  tool.lpszText = reinterpret_cast<wchar_t*>(remote.at(kText));
  remote.put(0, tool);
  SendMessageW(tip, TTM_GETTEXTW, RemoteBuffer::kChars - 1, reinterpret_cast<LPARAM>(remote.at(0)));
  return remote.text(kText);
}

// Wine's tray shows each notice in a balloon tooltip while it lasts.
int notices() {
  for (HWND window : all_windows()) {
    if (class_of(window) != L"tooltips_class32" || !IsWindowVisible(window)) continue;
    std::wstring text = balloon_text(window);
    if (!text.empty()) print_line(text);
  }
  return 0;
}

// A click on the program's icon in Wine's tray, as the mouse makes it.
int click(const wchar_t* button) {
  HWND icon = nullptr;
  for (HWND window : all_windows()) {
    if (class_of(window) == L"__winex11_tray_icon") icon = window;
  }
  RECT r{};
  if (!icon || !GetWindowRect(icon, &r)) return 1;
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  bool left = std::wcscmp(button, L"left") == 0;
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = left ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_RIGHTDOWN;
  input[1].mi.dwFlags = left ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_RIGHTUP;
  return SendInput(2, input, sizeof(INPUT)) == 2 ? 0 : 1;
}

// Whether a menu is open (the tray menu, while the program shows it).
int menu_shown() {
  for (HWND window : all_windows()) {
    if (class_of(window) == L"#32768" && IsWindowVisible(window)) return 0;
  }
  return 1;
}

// A key pressed and released, as the keyboard makes it.
int key(const wchar_t* name) {
  WORD vk = std::wcscmp(name, L"up") == 0      ? VK_UP
            : std::wcscmp(name, L"enter") == 0 ? VK_RETURN
                                               : VK_ESCAPE;
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_KEYBOARD;
  input[0].ki.wVk = input[1].ki.wVk = vk;
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  return SendInput(2, input, sizeof(INPUT)) == 2 ? 0 : 1;
}

int icon(const wchar_t* program) {
  HMODULE module =
      LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return 1;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    auto* image = static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(TROVIK_ICON_ID), IMAGE_ICON, size, size, 0));
    ICONINFO info{};
    BITMAP bitmap{};
    if (!image || !GetIconInfo(image, &info) || !info.hbmColor ||
        !GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
      std::printf("%d: not loaded\n", size);
      continue;
    }
    std::printf("%d: %ldx%ld %u bits\n", size, bitmap.bmWidth, bitmap.bmHeight,
                static_cast<unsigned>(bitmap.bmBitsPixel));
  }
  return 0;
}

}  // namespace

// A message box is a dialog whose text is a static control; OK answers it.
int dialog() {
  for (HWND window : all_windows()) {
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    if (class_of(window) != L"#32770" || std::wcscmp(title, L"Trovik") != 0) continue;
    std::vector<HWND> parts;
    each_window(window, parts);
    for (HWND part : parts) {
      if (class_of(part) != L"Static") continue;
      wchar_t text[1024] = {};
      GetWindowTextW(part, text, 1024);
      if (text[0]) print_line(text);
    }
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    return 0;
  }
  return 1;
}

int main_window() { return FindWindowW(L"Trovik.Main", nullptr) ? 0 : 1; }

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 125;
  std::wstring command = argv[1];
  if (command == L"run") return run(argc, argv);
  if (command == L"ready") return handover_window() && shell_window() ? 0 : 1;
  if (command == L"close") return close_handover();
  if (command == L"end-session") return end_session();
  if (command == L"tray") return tray();
  if (command == L"notices") return notices();
  if (command == L"icon" && argc == 3) return icon(argv[2]);
  if (command == L"click" && argc == 3) return click(argv[2]);
  if (command == L"menu-shown") return menu_shown();
  if (command == L"key" && argc == 3) return key(argv[2]);
  if (command == L"dialog") return dialog();
  if (command == L"main-window") return main_window();
  return 125;
}
