// The Windows shell: single instance, the tray icon with its menu and balloon
// notices, the main window through the page host (when the build has one),
// and the message loop, which ends on "Quit", quit_app, WM_CLOSE, or the end
// of the session, each running the exit event once. Without a page (a build
// without the web view, or a PC without its runtime) the program runs from
// the tray and says why when the window is asked for.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/text.h"
#include "core/log.h"
#include "platform/elevate.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/terminate.h"
#include "platform/walk.h"
#include "platform/windows/remove_tree.h"
#include "platform/windows/wide.h"
#include "shell/bridge_call.h"
#include "shell/shell.h"
#include "shell/windows/instance_windows.h"
#include "shell/windows/message_window.h"
#include "shell/windows/page_host.h"
#include "shell/windows/page_slot.h"
#include "shell/windows/tray_windows.h"

namespace trovik::shell {
namespace {

// Messages to the shell's window.
constexpr UINT kRunQueued = WM_APP + 1;
constexpr UINT kTrayMessage = WM_APP + 2;
constexpr UINT kExitMessage = WM_APP + 3;

// Shown for "Open Trovik" and a second start while the build has no window.
constexpr std::string_view kNoWindowTitle = "Trovik has no window in this build";
constexpr std::string_view kNoWindowBody = "Right-click the icon to quit.";
constexpr std::string_view kNoPageTitle = "Trovik can't show its window";

HICON load_app_icon(int width, int height) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                                       IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
}

// The small icon drawn for the display's scale (LoadIconMetric picks the
// image for the size the tray wants at this DPI instead of stretching one).
HICON load_tray_icon() {
  HICON icon = nullptr;
  if (SUCCEEDED(LoadIconMetric(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                               LIM_SMALL, &icon))) {
    return icon;
  }
  return load_app_icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
}

constexpr std::string_view kElevatedElsewhere =
    "another instance runs as administrator and cannot be reached from this start; ending";
constexpr wchar_t kElevatedElsewhereText[] =
    L"Trovik is already running as administrator. Use its icon next to the clock, or "
    L"start Trovik as administrator to open it.";

// Logged, and shown: the user started the program and sees nothing else.
void tell_elevated_elsewhere() {
  core::write_log("INFO", std::string(kElevatedElsewhere));
  MessageBoxW(nullptr, kElevatedElsewhereText, L"Trovik",
              MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

class WinShell final : public ShellApp {
 public:
  WinShell(const AppContext& context, ShellSetup setup)
      : context_(context),
        setup_(std::move(setup)),
        main_thread_(std::this_thread::get_id()),
        page_(BridgeTarget{setup_.state, this, setup_.dispatch},
              [this](std::function<void()> fn) { tasks_.post(std::move(fn)); }),
        start_hidden_(starts_hidden(setup_.args)) {}

  Result<int> run();

  bool has_main_window() override { return window_alive_.load(); }
  void set_always_on_top(bool on) override {
    with_page([on](PageHost& page) { page.set_always_on_top(on); });
  }
  void set_fullscreen(bool on) override {
    with_page([on](PageHost& page) { page.set_fullscreen(on); });
  }
  void maximize() override {
    with_page([](PageHost& page) { page.set_maximized(true); });
  }
  void unmaximize() override {
    with_page([](PageHost& page) { page.set_maximized(false); });
  }
  void show_main_window() override {
    on_main_thread([this] {
      start_hidden_ = false;
      if (page() && window_alive_) {
        page()->show();
      } else if (!no_page_text_.empty()) {
        // From the message loop: a second start handing over is not kept
        // waiting while the window is made.
        later([this] { open_page_again(); });
      } else {
        tray_.notify(kNoWindowTitle,
                     std::string(kKeepsWatching) + " " + std::string(kNoWindowBody));
      }
    });
  }
  void hide_main_window() override {
    on_main_thread([this] {
      start_hidden_ = true;
      if (page() && window_alive_) page()->hide();
    });
  }
  void set_theme(const std::string& theme) override {
    on_main_thread([this, theme] {
      if (page() && window_alive_) page()->set_dark(dark_window(theme, system_uses_dark_theme()));
    });
  }
  void notify(const std::string& title, const std::string& body) override {
    on_main_thread([this, title, body] { tray_.notify(title, body); });
  }
  void exit(int code) override {
    exit_code_ = code;
    if (window_) PostMessageW(window_, kExitMessage, 0, 0);
  }
  Result<void> create_tray() override {
    HICON icon = load_tray_icon();
    return tray_.create(window_, kTrayMessage, icon,
                        {.on_menu = [this](std::string_view id) { on_tray_menu(*this, id); },
                         .on_icon = [this](const TrayEvent& e) { on_tray_icon(*this, e); }});
  }

 private:
  PageHost* page() const { return page_.get(); }
  void on_main_thread(std::function<void()> fn);
  // Runs fn from the message loop, also when called on the main thread.
  void later(std::function<void()> fn);
  void with_page(std::function<void(PageHost&)> fn) {
    on_main_thread([this, fn = std::move(fn)] {
      if (page() && window_alive_) fn(*page());
    });
  }
  std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> open_page();
  void open_page_again();
  std::filesystem::path webview_folder();
  void on_page_unavailable(std::string user_text, std::string log_text);
  void tell_no_page();
  void remove_own_webview_folder();
  void finish();

  const AppContext& context_;
  ShellSetup setup_;
  std::thread::id main_thread_;
  HWND window_ = nullptr;
  HWND handover_window_ = nullptr;
  MessageHandler handler_;
  Tray tray_;
  UINT taskbar_created_ = 0;
  // The window's large icon, loaded once and given to every host: it
  // outlives them all.
  struct OwnedIcon {
    HICON handle = nullptr;
    ~OwnedIcon() {
      if (handle) DestroyIcon(handle);
    }
  } large_icon_;
  // The window's page host; only this thread touches it.
  PageSlot page_;
  std::atomic<bool> window_alive_{false};
  // Why the page cannot be shown, once it cannot; told once by a message
  // box, then by notices.
  std::string no_page_text_;
  bool no_page_told_ = false;
  // The web view's profile of this run alone, removed at exit.
  std::filesystem::path own_webview_folder_;
  bool browser_ended_ = false;  // the view's browser has ended since the window went
  // Whether the window is to stay hidden: a hidden start until it is shown.
  bool start_hidden_ = false;
  bool finished_ = false;
  std::atomic<int> exit_code_{0};
  PostedTasks tasks_{kRunQueued};
};

void WinShell::on_main_thread(std::function<void()> fn) {
  if (std::this_thread::get_id() == main_thread_) {
    fn();
    return;
  }
  // Once the loop has ended nothing runs it: the program is ending.
  tasks_.post(std::move(fn));
}

void WinShell::later(std::function<void()> fn) { tasks_.post(std::move(fn)); }

std::optional<LRESULT> WinShell::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunQueued: tasks_.run(); return 0;
    case kTrayMessage: tray_.on_callback(wparam, lparam); return 0;
    case WM_TIMER:
      if (tray_.on_timer(wparam)) return 0;
      return std::nullopt;
    case kExitMessage: PostQuitMessage(exit_code_); return 0;
    case WM_COMMAND:
      if (tray_.on_command(wparam)) return 0;
      return std::nullopt;
    case WM_CLOSE:
      // taskkill without /F and the like: end as "Quit" does.
      exit(0);
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      // The session may end as soon as this returns: the exit work runs now.
      if (wparam) {
        exit_code_ = 0;
        finish();
        PostQuitMessage(0);
      }
      return 0;
    default:
      if (message == taskbar_created_ && taskbar_created_ != 0) {
        tray_.add_again();
        return 0;
      }
      return std::nullopt;
  }
}

// The temporary folder; empty when the system gives none.
std::filesystem::path temp_folder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return {};
  return std::filesystem::path(std::wstring(temp, n));
}

// The web view's profile: the data folder's "webview" once it passed the
// private-folder check; else a new folder of this run's own in the
// temporary folder, removed at exit (and kept for a window made again).
std::filesystem::path WinShell::webview_folder() {
  // Leftovers of earlier runs go at every start, whichever folder this one
  // takes: the data folder may have been refused only then.
  const std::filesystem::path temp = temp_folder();
  if (!temp.empty()) sweep_private_profiles(temp);
  if (!own_webview_folder_.empty()) return own_webview_folder_;
  if (!core::data_dir_refused()) {
    std::filesystem::path folder = core::data_dir() / "webview";
    if (core::ready_data_subfolder(folder)) return folder;
  }
  if (temp.empty()) return {};
  for (unsigned i = 0; i < 100; ++i) {
    std::filesystem::path folder =
        temp /
        ("Trovik-webview-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i));
    // A folder already there is never taken over: only a new one is ours.
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      own_webview_folder_ = folder;
      return folder;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

Result<void> WinShell::open_page() {
  PageHost* page = page_.hold(make_page_host());
  if (!page) return {};
  auto large = [](int metric) {
    int size = GetSystemMetrics(metric);
    return size < 1 ? 32 : size;
  };
  if (!large_icon_.handle) large_icon_.handle = load_app_icon(large(SM_CXICON), large(SM_CYICON));
  PageHostEvents events{
      .close_requested = [this] { return on_close_requested(*this, *setup_.state.settings); },
      .closed =
          [this] {
            window_alive_ = false;
            // The last window is gone: the program ends.
            if (!finished_) exit(0);
          },
      .call = page_.call_event(),
      .unavailable =
          [this](std::string user_text, std::string log_text) {
            on_page_unavailable(std::move(user_text), std::move(log_text));
          },
      // The view's browser and its helpers are this program's, not another
      // app's row that End could end.
      .view_started =
          [this](uint32_t browser_pid) { setup_.state.monitor->lock()->own.view = {browser_pid}; },
      .shown_changed =
          [this](HWND shown) {
            // The shell's own window, never shown, owns them otherwise.
            platform::set_prompt_owner(shown ? shown : window_);
          },
      .browser_ended = [this] { browser_ended_ = true; },
      .system_theme_changed =
          [this] {
            const std::string theme = setup_.state.settings->lock()->theme;
            set_theme(theme);
          },
  };
#ifdef NDEBUG
  constexpr bool kDevTools = false;
#else
  constexpr bool kDevTools = true;
#endif
  // Alive from here: a view that cannot be made says so during create.
  window_alive_ = true;
  browser_ended_ = false;
  const bool dark = dark_window(setup_.state.settings->lock()->theme, system_uses_dark_theme());
  auto made =
      page->create(context_, large_icon_.handle, std::move(events),
                   {.user_data_folder = webview_folder(), .dev_tools = kDevTools, .dark = dark});
  if (!made) window_alive_ = false;
  return made;
}

// After a give-up the window is tried again with a new host, as the notice
// asks ("open Trovik again"): the runtime may be there now, or the browser's
// failure passed. One that fails again is told as the first was.
void WinShell::open_page_again() {
  // An earlier request made it meanwhile.
  if (page() && window_alive_) {
    page()->show();
    return;
  }
  core::write_log("INFO", "opening the window again after it could not be shown");
  no_page_text_.clear();
  if (auto made = open_page(); !made) {
    on_page_unavailable(unavailable_text(kCannotOpenWindow), made.error());
    return;
  }
  if (page() && window_alive_) page()->show();
}

// The program goes on from the tray. The user is told when the window is
// wanted: now unless the start is a hidden one, else at the first "Open".
void WinShell::on_page_unavailable(std::string user_text, std::string log_text) {
  window_alive_ = false;
  no_page_text_ = std::move(user_text);
  core::write_log("ERROR", log_text);
  // After the setup step, which decides whether the start is a hidden one.
  later([this] {
    if (!start_hidden_) tell_no_page();
  });
}

void WinShell::tell_no_page() {
  if (no_page_told_) {
    tray_.notify(kNoPageTitle, no_page_text_);
    return;
  }
  no_page_told_ = true;
  MessageBoxW(nullptr, platform::win::to_wide(no_page_text_).c_str(), L"Trovik",
              MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

// The view's browser lets go of its profile shortly after the view closes.
// The browser holds its profile until it has ended, which its environment
// tells: the messages run until then (a few seconds at most), and a folder
// still in use is swept by a later start.
void WinShell::remove_own_webview_folder() {
  if (own_webview_folder_.empty()) return;
  if (page()) page()->close();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (page() && !browser_ended_ && std::chrono::steady_clock::now() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  const std::string folder = platform::path_to_utf8(own_webview_folder_);
  if (auto removed = platform::win::remove_tree(folder); !removed) {
    core::write_log("ERROR", "cannot remove the web view's folder " + folder + ": " +
                                 removed.error() + "; a later start removes it");
  }
}

// The exit event, once, whichever way the program ends. From here a later
// start finds no one to hand over to and runs on its own.
void WinShell::finish() {
  if (finished_) return;
  finished_ = true;
  if (handover_window_) DestroyWindow(handover_window_);
  handover_window_ = nullptr;
  tray_.remove();
  platform::set_prompt_owner(nullptr);
  on_exit_event(setup_.work);
  remove_own_webview_folder();
}

Result<int> WinShell::run() {
  instance::Names names = instance::instance_names(context_.identifier);
  std::string handover = instance::encode_handover(instance::current_folder(), setup_.args);
  // The mutex is never let go: it stays taken until the process ends.
  instance::Claim claim = instance::claim(names, handover);
  if (claim.role == instance::Role::handed_over) return 0;
  if (claim.role == instance::Role::elevated_elsewhere) {
    tell_elevated_elsewhere();
    return 0;
  }
  if (claim.role == instance::Role::alone) {
    core::write_log("INFO",
                    "another instance holds the single-instance lock but shows no hand-over "
                    "window; running without one");
  }

  handler_ = [this](UINT message, WPARAM wparam, LPARAM lparam) {
    return on_message(message, wparam, lparam);
  };
  window_ = create_message_window(platform::win::to_wide(context_.identifier) + L"-shell",
                                  std::wstring(), false, &handler_);
  if (!window_) {
    return err("cannot create the shell's window: " +
               platform::os_error_text(platform::last_os_error()));
  }
  tasks_.set_window(window_);
  // The shell's window owns the elevation prompt until the main window shows.
  platform::set_prompt_owner(window_);
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // Explorer's announcement reaches a program started as administrator only
  // when let through.
  if (taskbar_created_ != 0) allow_from_lower_integrity(window_, taskbar_created_);
  if (claim.role == instance::Role::first) {
    handover_window_ = instance::create_handover_window(
        names,
        {.on_handover =
             [this](const instance::Handover& h) { on_second_instance(*this, h.args, h.cwd); },
         .on_close = [this] { exit(0); }});
  }
  if (auto page = open_page(); !page) return page.failure();

  if (auto ready = setup_app(*this, setup_.args, setup_.work); !ready) fail_start(ready.error());
  if (page() && window_alive_ && !start_hidden_) page()->show();

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  finish();
  return exit_code_.load();
}

}  // namespace

bool dark_window(std::string_view theme, bool system_dark) {
  if (theme == "dark") return true;
  if (theme == "light") return false;
  return system_dark;
}

bool system_uses_dark_theme() {
  DWORD light = 1, size = sizeof light;
  LSTATUS read = RegGetValueW(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return read == ERROR_SUCCESS && light == 0;
}

void sweep_private_profiles(const std::filesystem::path& temp) {
  constexpr std::string_view kPrefix = "Trovik-webview-";
  auto folder = platform::Folder::open(platform::path_to_utf8(temp), true, false);
  if (!folder) return;
  platform::Listing list(*folder, platform::Times::no);
  while (list.next()) {
    const std::string name = list.name();
    if (!name.starts_with(kPrefix)) continue;
    // "<process id>-<n>", both numbers.
    const std::string_view rest = std::string_view(name).substr(kPrefix.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    const auto pid = parse_whole<uint32_t>(rest.substr(0, dash));
    if (!pid || !parse_whole<uint32_t>(rest.substr(dash + 1))) continue;
    // A running process of another user's counts as running.
    if (platform::process_running(*pid)) continue;
    // A link in its place, or inside it, goes as a link: what it leads to stays.
    (void)platform::win::remove_tree(platform::path_to_utf8(temp / platform::utf8_to_path(name)));
  }
}

Result<int> run_shell(const AppContext& context, ShellSetup setup) {
  // The shell serves every call until the process ends: it is never freed.
  auto* shell = new WinShell(context, std::move(setup));
  return shell->run();
}

}  // namespace trovik::shell
