#include "shell/windows/page_host_webview2.h"

#include <dwmapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/text.h"
#include "core/log.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/windows/wide.h"
#include "shell/page_files.h"
#include "shell/windows/bridge_script.h"
#include "shell/windows/com.h"
#include "shell/windows/message_window.h"

// The interfaces the host asks for or implements, each with its id.
TROVIK_COM_IID(ICoreWebView2_3)
TROVIK_COM_IID(ICoreWebView2Settings3)
TROVIK_COM_IID(ICoreWebView2Settings4)
TROVIK_COM_IID(ICoreWebView2Controller2)
TROVIK_COM_IID(ICoreWebView2Controller4)
TROVIK_COM_IID(ICoreWebView2Environment5)
TROVIK_COM_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
TROVIK_COM_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
TROVIK_COM_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
TROVIK_COM_IID(ICoreWebView2TrySuspendCompletedHandler)
TROVIK_COM_IID(ICoreWebView2WebResourceRequestedEventHandler)
TROVIK_COM_IID(ICoreWebView2NavigationStartingEventHandler)
TROVIK_COM_IID(ICoreWebView2NewWindowRequestedEventHandler)
TROVIK_COM_IID(ICoreWebView2PermissionRequestedEventHandler)
TROVIK_COM_IID(ICoreWebView2WebMessageReceivedEventHandler)
TROVIK_COM_IID(ICoreWebView2ProcessFailedEventHandler)
TROVIK_COM_IID(ICoreWebView2BrowserProcessExitedEventHandler)

namespace trovik::shell {
namespace {

using platform::win::from_wide;
using platform::win::to_wide;

constexpr wchar_t kWindowClass[] = L"Trovik.Main";
// The window runs the host's posted tasks: what the runtime's handlers ask
// for. The runtime allows no message loop inside its handlers (closing a
// view runs one, and so does destroying the window with a view in it), and a
// new view is made only once the handler that asked for it has returned.
constexpr UINT kRunTasks = WM_APP + 20;
// Calls of the runtime's and posted tasks that found their host gone.
std::atomic<size_t> calls_stopped{0};
// The dark title bar's window attribute from Windows 10 20H1 on, and the
// one before it (1809 to 1909), which MinGW's header does not name.
constexpr DWORD kImmersiveDarkMode = 20;
constexpr DWORD kImmersiveDarkModeBefore20H1 = 19;
// The view hidden for a while (PageHostOptions::suspend_after) is asked to
// suspend its page and keep little memory; shown again, it resumes by itself.
constexpr UINT_PTR kSuspendTimer = 1;
// The view reports a page that does not answer every few seconds while a
// script runs long or the PC is busy: only reports that last this long mean
// a page that hangs. A pause between reports this long ends a run of them.
constexpr auto kHangTime = std::chrono::seconds(30);
constexpr auto kHangGap = std::chrono::seconds(15);
// A page whose process keeps ending (one that cannot start, as when a DLL
// injected into the view's processes breaks it) is loaded again at most this
// often in this span, then given up: reloading it without end would spin the
// PC, even with the window in the tray.
constexpr size_t kMaxPageReloads = 3;
constexpr auto kPageReloadSpan = std::chrono::seconds(60);
// A view that could not be made is tried again this often, each time with a
// new environment.
constexpr int kViewRetries = 1;
// A view's browser that fails is made anew this often; failing once more,
// the host gives up.
constexpr int kViewStarts = 2;

// The host's life. Its view is made, and runs; its browser may end and fail
// (the runtime tells the two in either order), and the view is made anew
// once the old browser has ended; or the host gives up. The window goes,
// and its browser's end is awaited. A life ending in `_ended` has no browser
// whose end is awaited: its end was told, or no environment that tells it
// was made yet.
enum class Life {
  running,          // a view is being made, or runs
  running_ended,    // the same, with no browser to await
  failed,           // its browser failed: the view goes from the message loop
  failed_ended,     // the same, with the browser's end told
  restarting,       // the failed view went: a new one follows its browser's end, or the wait
  giving_up,        // given up inside a handler: the window goes from the message loop
  giving_up_ended,  // the same, with no browser to await
  ending,           // the window went: its browser's end is awaited
  ended,            // the window went, with no browser to await
};
constexpr std::string_view kLifeNames[] = {
    "running",   "running_ended",   "failed", "failed_ended", "restarting",
    "giving_up", "giving_up_ended", "ending", "ended",
};
static_assert(std::size(kLifeNames) == static_cast<size_t>(Life::ended) + 1);

// What moves the host from one life to the next.
enum class Turn {
  environment_made,  // an environment came that tells its browser's end
  browser_exited,    // the environment told that its browser ended
  browser_failed,    // the view told that its browser failed
  restart,           // the failed view went: a new one follows
  wait_over,         // the old browser's end did not come in time
  retry,             // the view was not made: made again with a new environment
  give_up,           // given up outside the runtime's handlers
  give_up_later,     // given up inside a handler
  finish_give_up,    // the give-up that waited, from the message loop
  window_gone,       // the window was destroyed by the user or the shell
};
constexpr std::string_view kTurnNames[] = {
    "environment_made", "browser_exited", "browser_failed", "restart",     "wait_over", "retry",
    "give_up",          "give_up_later",  "finish_give_up", "window_gone",
};
static_assert(std::size(kTurnNames) == static_cast<size_t>(Turn::window_gone) + 1);

// What a move does besides changing the life, as flags.
enum Act : unsigned {
  kNothing = 0,
  kDropFailedView = 1u << 0,    // from the message loop: a new view follows, or a give-up
  kAwaitOldBrowser = 1u << 1,   // the restart wait starts
  kStopWait = 1u << 2,          // the restart wait ends
  kMakeView = 1u << 3,          // a new environment and view now
  kMakeViewLater = 1u << 4,     // the same from the message loop
  kCloseWindow = 1u << 5,       // given up: the view and the window go, with the notice
  kCloseWindowLater = 1u << 6,  // the same from the message loop
  kTellEnded = 1u << 7,         // the shell is told that the browser has ended
};

struct Move {
  Life from;
  Turn turn;
  Life to;
  unsigned act;
};

// Every move the host's life makes; a turn that finds no move from the life
// it leads changes nothing. A new view is never made before the old browser
// has ended, unless that end does not come in time: it is most likely lost
// then, and a profile still in use fails the new view, which is tried once
// more and then given up with its notice, so the window never stays empty
// without one.
constexpr Move kMoves[] = {
    {Life::running_ended, Turn::environment_made, Life::running, kNothing},
    // The browser's end, before or after its failure, or once the window went.
    {Life::running, Turn::browser_exited, Life::running_ended, kNothing},
    {Life::failed, Turn::browser_exited, Life::failed_ended, kNothing},
    {Life::restarting, Turn::browser_exited, Life::running_ended, kStopWait | kMakeViewLater},
    {Life::giving_up, Turn::browser_exited, Life::giving_up_ended, kNothing},
    {Life::ending, Turn::browser_exited, Life::ended, kTellEnded},
    // The browser failed: its view goes, and a new one is made once it has ended.
    {Life::running, Turn::browser_failed, Life::failed, kDropFailedView},
    {Life::running_ended, Turn::browser_failed, Life::failed_ended, kDropFailedView},
    {Life::failed, Turn::restart, Life::restarting, kAwaitOldBrowser},
    {Life::failed_ended, Turn::restart, Life::running_ended, kMakeView},
    {Life::restarting, Turn::wait_over, Life::running_ended, kMakeView},
    // A view that was not made.
    {Life::running, Turn::retry, Life::running_ended, kMakeView},
    {Life::running_ended, Turn::retry, Life::running_ended, kMakeView},
    // Given up: nothing more starts, the window goes, and the browser's end
    // is awaited.
    {Life::running_ended, Turn::give_up, Life::ended, kCloseWindow | kTellEnded},
    {Life::failed, Turn::give_up, Life::ending, kCloseWindow},
    {Life::failed_ended, Turn::give_up, Life::ended, kCloseWindow | kTellEnded},
    {Life::running, Turn::give_up_later, Life::giving_up, kCloseWindowLater},
    {Life::running_ended, Turn::give_up_later, Life::giving_up_ended, kCloseWindowLater},
    {Life::failed, Turn::give_up_later, Life::giving_up, kCloseWindowLater},
    {Life::failed_ended, Turn::give_up_later, Life::giving_up_ended, kCloseWindowLater},
    {Life::giving_up, Turn::finish_give_up, Life::ending, kCloseWindow},
    {Life::giving_up_ended, Turn::finish_give_up, Life::ended, kCloseWindow | kTellEnded},
    // The window closed by the user or the shell (its timer goes with it).
    {Life::running, Turn::window_gone, Life::ending, kNothing},
    {Life::running_ended, Turn::window_gone, Life::ended, kTellEnded},
    {Life::failed, Turn::window_gone, Life::ending, kNothing},
    {Life::failed_ended, Turn::window_gone, Life::ended, kTellEnded},
    {Life::restarting, Turn::window_gone, Life::ending, kNothing},
    {Life::giving_up, Turn::window_gone, Life::ending, kNothing},
    {Life::giving_up_ended, Turn::window_gone, Life::ended, kTellEnded},
};

// Each life and turn have one move at most.
constexpr bool one_move_each() {
  for (size_t i = 0; i < std::size(kMoves); ++i) {
    for (size_t j = i + 1; j < std::size(kMoves); ++j) {
      if (kMoves[i].from == kMoves[j].from && kMoves[i].turn == kMoves[j].turn) return false;
    }
  }
  return true;
}
static_assert(one_move_each());

// How often each move was made in this process.
std::atomic<size_t> moves_taken[std::size(kMoves)];

const Move* find_move(Life from, Turn turn) {
  for (const Move& move : kMoves) {
    if (move.from == from && move.turn == turn) return &move;
  }
  return nullptr;
}

// What the user and the log are told of a give-up.
struct Notice {
  std::string user_text;
  std::string log_text;
};

// What the user is told, before kKeepsWatching.
constexpr std::string_view kNoRuntimeText =
    "Trovik can't show its window: the Microsoft Edge WebView2 Runtime isn't installed on this "
    "PC. Install the WebView2 Runtime from Microsoft, then open Trovik again.";
constexpr std::string_view kCrashedText =
    "Trovik's window stopped working. Open Trovik again to try once more.";

std::string hresult_text(HRESULT hr) {
  char text[16];
  auto [end, ec] = std::to_chars(text, text + sizeof text, static_cast<unsigned long>(hr), 16);
  (void)ec;
  return "0x" + std::string(text, end);
}

// The text for a window that could not be made, with the failure's code.
std::string cannot_open_text(HRESULT hr) {
  return "Trovik couldn't open its window (error " + hresult_text(hr) + ").";
}

// What the user and the log are told of an environment that was not made.
std::pair<std::string, std::string> environment_failure(HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return {std::string(kNoRuntimeText),
            "the WebView2 runtime is not installed: the window cannot be shown"};
  }
  return {cannot_open_text(hr),
          "the web view's environment could not be made: " + hresult_text(hr)};
}

bool is_own(std::wstring_view uri) { return uri.starts_with(kPageOrigin); }

// The table path an address of the program's origin names: its path
// without query or fragment, "/" being the page.
std::string page_path(std::wstring_view uri) {
  std::wstring_view rest = uri.substr(kPageOrigin.size() - 1);
  rest = rest.substr(0, rest.find_first_of(L"?#"));
  if (rest == L"/") return "/index.html";
  return from_wide(rest);
}

// The lengths of the window's sides from the context's logical pixels at the
// window's DPI, frame included.
SIZE outer_size(HWND window, int width, int height) {
  UINT dpi = GetDpiForWindow(window);
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
         MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

class WebView2Host final : public PageHost {
 public:
  WebView2Host(MakeEnvironment make, std::chrono::milliseconds restart_wait)
      : make_(std::move(make)), restart_wait_(restart_wait) {}
  ~WebView2Host() override {
    // A completion that comes later finds no host.
    alive_.reset();
    // Going with its owner is no close of the user's: nothing is told (the
    // shell would end the program from inside its own teardown).
    events_ = {};
    if (HWND w = window_.load()) DestroyWindow(w);
    // The environment's handler holds this host: it goes first.
    drop_environment();
  }

  Result<void> create(const AppContext& context, HICON icon, PageHostEvents events,
                      PageHostOptions options) override;
  void show() override;
  void hide() override;
  void set_always_on_top(bool on) override;
  void set_fullscreen(bool on) override;
  void set_maximized(bool on) override;
  void reply(uint64_t id, std::string reply) override;
  void set_dark(bool dark) override;
  void close() override {
    if (HWND w = window_.load()) DestroyWindow(w);
  }
  // For tests, through page_host_life.
  Life life() const { return life_; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);

  // `fn` as a handler of the runtime's or a posted task: one called after
  // this host is gone (a completion for a host that gave up, a task left
  // behind) does nothing.
  template <class Fn>
  auto guarded(Fn fn) {
    return [alive = std::weak_ptr<int>(alive_), fn = std::move(fn)](auto... args) {
      using Answer = decltype(fn(args...));
      if (alive.expired()) {
        ++calls_stopped;
        if constexpr (std::is_void_v<Answer>) {
          return;
        } else {
          return Answer{};  // S_OK for a handler
        }
      }
      return fn(args...);
    };
  }
  // Runs fn from the window's message loop, while this host lives.
  void post(std::function<void()> fn) { tasks_.post(guarded(std::move(fn))); }

  void start_view();
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void configure_view();
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void open_document(uint64_t document);
  void end_document() { document_gone_->store(true); }
  DocumentGone gone_flag(uint64_t document) const;
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void on_browser_failed();
  void fit_view();
  void fit_into_work_area();
  void set_view_visible(bool visible);
  void set_view_colour();
  void suspend_view();
  RECT work_area() const;
  void drop_view();
  void drop_environment();
  void on_browser_exited();
  void give_up(std::string user_text, std::string log_text);
  void give_up_later(std::string user_text, std::string log_text);
  void make_view();
  void close_given_up(const Notice& notice);
  bool turn(Turn turn, const Notice& notice = {});
  void act(unsigned acts, const Notice& notice);
  bool allows(Turn turn) const { return find_move(life_, turn) != nullptr; }
  bool gave_up() const { return life_ == Life::giving_up || life_ == Life::giving_up_ended; }

  // First, so that it is left last, once every COM object here is released.
  std::optional<com::Apartment> apartment_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  MakeEnvironment make_;
  std::chrono::milliseconds restart_wait_;
  const AppContext* context_ = nullptr;
  PageHostEvents events_;
  PageHostOptions options_;
  std::atomic<HWND> window_{nullptr};
  HICON small_icon_ = nullptr;
  HBRUSH background_ = nullptr;
  com::Ptr<ICoreWebView2Environment> environment_;
  com::Ptr<ICoreWebView2Controller> controller_;
  com::Ptr<ICoreWebView2> view_;
  // One registration per event of the view, removed before it is released.
  struct ViewTokens {
    EventRegistrationToken resource{}, navigation{}, frame_navigation{}, new_window{}, permission{},
        message{}, process_failed{};
  } tokens_;
  // The environment's registration for its browser's end, when it took one.
  std::optional<EventRegistrationToken> browser_exited_;
  Life life_ = Life::running_ended;
  int view_retries_ = 0;  // views that were not made and were tried again
  int starts_ = 0;        // the view's starts: the first, and those after its browser failed
  bool maximized_ = false;
  bool fullscreen_ = false;
  LONG_PTR windowed_style_ = 0;
  WINDOWPLACEMENT windowed_place_{};
  bool foreign_message_logged_ = false;
  // The page's document of now, as its bridge script numbered it, and the
  // flag its calls carry, set once it is gone.
  std::optional<uint64_t> document_;
  std::shared_ptr<std::atomic<bool>> document_gone_ = std::make_shared<std::atomic<bool>>(false);
  // The present run of reports of a page that does not answer.
  std::optional<std::chrono::steady_clock::time_point> unresponsive_since_;
  std::chrono::steady_clock::time_point unresponsive_last_{};
  // When the page was loaded again after its process ended, within the span.
  std::deque<std::chrono::steady_clock::time_point> page_reloads_;
  PostedTasks tasks_{kRunTasks};
};

// ---- the window ---------------------------------------------------------------

Result<void> WebView2Host::create(const AppContext& context, HICON icon, PageHostEvents events,
                                  PageHostOptions options) {
  context_ = &context;
  events_ = std::move(events);
  options_ = std::move(options);
  // The view lives on this thread, which must be a single-threaded COM
  // apartment for as long as the host lives.
  apartment_.emplace();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Painted in the theme's colour on WM_ERASEBKGND.
  wc.hbrBackground = nullptr;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return err(platform::with_os_code("cannot register the main window's class", GetLastError()));
  }
  const WindowConfig& config = context.main_window;
  HWND window = CreateWindowExW(0, kWindowClass, to_wide(config.title).c_str(), WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                nullptr, instance, this);
  if (!window) {
    return err(platform::with_os_code("cannot create the main window", GetLastError()));
  }
  window_ = window;
  tasks_.set_window(window);
  set_dark(options_.dark);
  if (icon) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  small_icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (small_icon_)
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));

  // The size at the DPI of the screen it opens on, fitted into its work area
  // (a small screen, or large text, would put the title bar above it).
  RECT place = place_in_work_area(outer_size(window, config.width, config.height),
                                  outer_size(window, config.min_width, config.min_height),
                                  work_area(), config.centered);
  SetWindowPos(window, nullptr, place.left, place.top, place.right - place.left,
               place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
  if (!apartment_->entered()) {
    give_up(std::string(kCannotOpenWindow),
            "the window's thread is no single-threaded COM apartment: " +
                hresult_text(apartment_->result()));
    return {};
  }
  ++starts_;
  start_view();
  return {};
}

LRESULT CALLBACK WebView2Host::window_proc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* made = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made->lpCreateParams));
  }
  auto* self = reinterpret_cast<WebView2Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self || !self->window_.load()) return DefWindowProcW(window, message, wparam, lparam);
  return self->on_message(message, wparam, lparam);
}

LRESULT WebView2Host::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = window_.load();
  switch (message) {
    case WM_GETMINMAXINFO: {
      const WindowConfig& config = context_->main_window;
      SIZE least = outer_size(window, config.min_width, config.min_height);
      // Never more than the screen holds.
      RECT area = work_area();
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {std::min(least.cx, area.right - area.left),
                              std::min(least.cy, area.bottom - area.top)};
      return 0;
    }
    case WM_SIZE:
      if (wparam == SIZE_MAXIMIZED) maximized_ = true;
      if (wparam == SIZE_RESTORED) maximized_ = false;
      // Minimised is hidden for the page: it stops drawing and polling.
      if (wparam == SIZE_MINIMIZED) {
        set_view_visible(false);
      } else if (IsWindowVisible(window)) {
        set_view_visible(true);
      }
      fit_view();
      return 0;
    case WM_ERASEBKGND: {
      RECT area{};
      GetClientRect(window, &area);
      FillRect(reinterpret_cast<HDC>(wparam), &area, background_);
      return 1;
    }
    case WM_TIMER:
      if (wparam == kSuspendTimer) {
        KillTimer(window, kSuspendTimer);
        suspend_view();
      }
      if (wparam == kRestartTimer) {
        KillTimer(window, kRestartTimer);
        if (allows(Turn::wait_over)) {
          core::write_log("ERROR",
                          "the failed web view's browser did not tell its end in time; making "
                          "the view anew all the same");
          turn(Turn::wait_over);
        }
      }
      return 0;
    case WM_MOVE:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      // The size Windows suggests for the new DPI keeps the page's layout.
      const auto* r = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DISPLAYCHANGE:
      // A screen smaller than it was, or one gone: the window stays on one.
      if (IsWindowVisible(window)) fit_into_work_area();
      return 0;
    case WM_SETTINGCHANGE:
      if (wparam == SPI_SETWORKAREA && IsWindowVisible(window)) fit_into_work_area();
      if (lparam &&
          std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet" &&
          events_.system_theme_changed) {
        events_.system_theme_changed();
      }
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      if (!events_.close_requested || events_.close_requested()) DestroyWindow(window);
      return 0;
    case WM_DESTROY: {
      // What comes while the view closes (which runs the thread's messages)
      // finds the window gone.
      window_ = nullptr;
      tasks_.set_window(nullptr);
      // The user's close or the shell's, also while a give-up waited for
      // the message loop; a give-up moved on before it destroyed the window.
      // The environment stays to tell when its browser has ended.
      const bool users_close = turn(Turn::window_gone);
      drop_view();
      if (events_.shown_changed) events_.shown_changed(nullptr);
      if (small_icon_) DestroyIcon(small_icon_);
      small_icon_ = nullptr;
      if (background_) DeleteObject(background_);
      background_ = nullptr;
      if (users_close && events_.closed) events_.closed();
      return 0;
    }
    case kRunTasks: tasks_.run(); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

void WebView2Host::show() {
  HWND window = window_.load();
  if (!window) return;
  // The screens may have changed while it was hidden or minimised.
  if (!IsWindowVisible(window)) {
    fit_into_work_area();
    ShowWindow(window, maximized_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  } else if (IsIconic(window)) {
    ShowWindow(window, SW_RESTORE);
    fit_into_work_area();
  }
  SetForegroundWindow(window);
  if (events_.shown_changed) events_.shown_changed(window);
  set_view_visible(true);
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Host::hide() {
  HWND window = window_.load();
  if (!window) return;
  ShowWindow(window, SW_HIDE);
  if (events_.shown_changed) events_.shown_changed(nullptr);
  // A hidden view stops drawing and the page sees itself hidden.
  set_view_visible(false);
}

// A visible view resumes by itself, its memory target back to normal.
void WebView2Host::set_view_visible(bool visible) {
  HWND window = window_.load();
  if (!controller_ || !window) return;
  controller_->put_IsVisible(visible ? TRUE : FALSE);
  if (visible) {
    KillTimer(window, kSuspendTimer);
  } else {
    SetTimer(window, kSuspendTimer, static_cast<UINT>(options_.suspend_after.count()), nullptr);
  }
}

// A view hidden for long gives its memory back where the runtime can: a
// suspended view keeps little (the runtime lowers its memory target itself,
// and ignores a target set meanwhile), and only a hidden view can suspend.
void WebView2Host::suspend_view() {
  BOOL visible = TRUE;
  if (!view_ || !controller_ || FAILED(controller_->get_IsVisible(&visible)) || visible) return;
  if (auto suspendable = view_.as<ICoreWebView2_3>()) {
    suspendable->TrySuspend(
        com::handler<ICoreWebView2TrySuspendCompletedHandler>([](HRESULT, BOOL) {
          return S_OK;
        }).get());
  }
}

RECT WebView2Host::work_area() const {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_.load(), MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

// A window no longer inside the work area of its nearest screen (the screen
// became smaller, the taskbar moved) is placed in it again, as at its start;
// one that still lies inside stays where the user put it. A minimised or
// maximised window has its restored place fitted, so that restoring it
// (from the taskbar, from the tray, from maximised) brings it back on a
// screen.
void WebView2Host::fit_into_work_area() {
  HWND window = window_.load();
  if (!window || fullscreen_) return;
  const WindowConfig& config = context_->main_window;
  const SIZE least = outer_size(window, config.min_width, config.min_height);
  auto fitted = [&](const RECT& outer, const RECT& area) -> std::optional<RECT> {
    if (outer.left >= area.left && outer.top >= area.top && outer.right <= area.right &&
        outer.bottom <= area.bottom) {
      return std::nullopt;
    }
    return place_in_work_area({outer.right - outer.left, outer.bottom - outer.top}, least, area,
                              config.centered);
  };
  if (!IsZoomed(window) && !IsIconic(window)) {
    RECT outer{};
    GetWindowRect(window, &outer);
    if (auto place = fitted(outer, work_area())) {
      SetWindowPos(window, nullptr, place->left, place->top, place->right - place->left,
                   place->bottom - place->top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return;
  }
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) return;
  // The restored place is in workspace coordinates: those of its screen's
  // work area rather than of the screen.
  RECT normal = placement.rcNormalPosition;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromRect(&normal, MONITOR_DEFAULTTONEAREST), &monitor);
  const POINT shift{monitor.rcWork.left - monitor.rcMonitor.left,
                    monitor.rcWork.top - monitor.rcMonitor.top};
  OffsetRect(&normal, shift.x, shift.y);
  GetMonitorInfoW(MonitorFromRect(&normal, MONITOR_DEFAULTTONEAREST), &monitor);
  auto place = fitted(normal, monitor.rcWork);
  if (!place) return;
  OffsetRect(&*place, -shift.x, -shift.y);
  placement.rcNormalPosition = *place;
  // Only the restored place changes: the window keeps its state.
  placement.flags &= WPF_RESTORETOMAXIMIZED;
  placement.showCmd = !IsWindowVisible(window) ? SW_HIDE
                      : IsIconic(window)       ? SW_SHOWMINNOACTIVE
                                               : SW_SHOWMAXIMIZED;
  SetWindowPlacement(window, &placement);
}

void WebView2Host::set_always_on_top(bool on) {
  if (HWND window = window_.load()) {
    SetWindowPos(window, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void WebView2Host::set_fullscreen(bool on) {
  HWND window = window_.load();
  if (!window || on == fullscreen_) return;
  fullscreen_ = on;
  if (on) {
    windowed_style_ = GetWindowLongPtrW(window, GWL_STYLE);
    windowed_place_.length = sizeof windowed_place_;
    GetWindowPlacement(window, &windowed_place_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& r = monitor.rcMonitor;
    SetWindowLongPtrW(window, GWL_STYLE,
                      windowed_style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    SetWindowPos(window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
  } else {
    SetWindowLongPtrW(window, GWL_STYLE, windowed_style_);
    WINDOWPLACEMENT place = windowed_place_;
    // The window keeps its present visibility.
    if (!IsWindowVisible(window)) place.showCmd = SW_HIDE;
    SetWindowPlacement(window, &place);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER |
                     SWP_NOACTIVATE);
  }
}

void WebView2Host::set_maximized(bool on) {
  HWND window = window_.load();
  if (!window) return;
  maximized_ = on;
  // A hidden window takes the state when it is shown.
  if (IsWindowVisible(window)) ShowWindow(window, on ? SW_MAXIMIZE : SW_RESTORE);
}

void WebView2Host::set_dark(bool dark) {
  // Views made later take it too.
  options_.dark = dark;
  HWND window = window_.load();
  if (!window) return;
  (void)set_dark_caption(window, dark, DwmSetWindowAttribute);
  if (background_) DeleteObject(background_);
  background_ = CreateSolidBrush(dark ? kDarkBackground : kLightBackground);
  set_view_colour();
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
  // A visible title bar takes the new attribute only when drawn as active
  // or inactive anew (Windows 10 does not redraw it for RDW_FRAME): told
  // the other state, then its own.
  if (IsWindowVisible(window)) {
    const WPARAM active = GetActiveWindow() == window ? TRUE : FALSE;
    SendMessageW(window, WM_NCACTIVATE, !active, 0);
    SendMessageW(window, WM_NCACTIVATE, active, 0);
  }
}

// Until the page paints, the view shows the theme's colour, not white.
void WebView2Host::set_view_colour() {
  if (auto colours = controller_.as<ICoreWebView2Controller2>()) {
    COLORREF c = options_.dark ? kDarkBackground : kLightBackground;
    colours->put_DefaultBackgroundColor({255, GetRValue(c), GetGValue(c), GetBValue(c)});
  }
}

void WebView2Host::fit_view() {
  HWND window = window_.load();
  if (!controller_ || !window) return;
  RECT bounds{};
  GetClientRect(window, &bounds);
  controller_->put_Bounds(bounds);
}

// ---- replies --------------------------------------------------------------------

void WebView2Host::reply(uint64_t id, std::string reply) {
  if (!view_) return;
  std::string json = "{\"id\":" + std::to_string(id) + ",\"answer\":" + reply + "}";
  view_->PostWebMessageAsJson(to_wide(json).c_str());
}

// ---- the view ---------------------------------------------------------------------

void WebView2Host::start_view() {
  auto done = com::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      guarded([this](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment(result, environment);
      }));
  std::wstring folder = options_.user_data_folder.wstring();
  HRESULT started = make_(folder.empty() ? nullptr : folder.c_str(), done.get());
  if (FAILED(started)) {
    // Refused at once, outside the runtime's handlers: given up now.
    auto [user_text, log_text] = environment_failure(started);
    give_up(std::move(user_text), std::move(log_text));
  }
}

HRESULT WebView2Host::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (gave_up() || !window_.load()) return S_OK;
  if (FAILED(result) || !environment) {
    auto [user_text, log_text] = environment_failure(result);
    give_up_later(std::move(user_text), std::move(log_text));
    return S_OK;
  }
  environment_ = com::Ptr<ICoreWebView2Environment>::share(environment);
  // The browser's end is told by the environment: a new view is made only
  // after it, so that the new browser does not meet the old one's profile
  // still in use.
  if (auto exits = environment_.as<ICoreWebView2Environment5>()) {
    EventRegistrationToken token{};
    if (SUCCEEDED(exits->add_BrowserProcessExited(
            com::handler<ICoreWebView2BrowserProcessExitedEventHandler>(
                guarded(
                    [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                      on_browser_exited();
                      return S_OK;
                    }))
                .get(),
            &token))) {
      browser_exited_ = token;
      turn(Turn::environment_made);
    }
  }
  auto done = com::handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      guarded([this](HRESULT r, ICoreWebView2Controller* controller) {
        return on_controller(r, controller);
      }));
  HRESULT started = environment->CreateCoreWebView2Controller(window_.load(), done.get());
  if (FAILED(started)) on_controller(started, nullptr);
  return S_OK;
}

HRESULT WebView2Host::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (gave_up() || !window_.load()) {
    // A window destroyed meanwhile fails the making (E_ABORT); a view made
    // for a window that gives up is closed with the rest, from the loop.
    if (controller && window_.load())
      controller_ = com::Ptr<ICoreWebView2Controller>::share(controller);
    return S_OK;
  }
  if (FAILED(result) || !controller) {
    // Tried once more with a new environment, unless the profile is in use
    // by an environment of other options (ERROR_INVALID_STATE), which a new
    // one would meet again.
    if (view_retries_ < kViewRetries && result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
      ++view_retries_;
      core::write_log("ERROR", "the web view could not be made (" + hresult_text(result) +
                                   "); trying once more with a new environment");
      post([this] { turn(Turn::retry); });
      return S_OK;
    }
    give_up_later(cannot_open_text(result),
                  "the web view could not be made: " + hresult_text(result));
    return S_OK;
  }
  controller_ = com::Ptr<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller->get_CoreWebView2(view_.put())) || !view_) {
    give_up_later(std::string(kCannotOpenWindow), "the web view gave no view");
    return S_OK;
  }
  UINT32 browser = 0;
  if (SUCCEEDED(view_->get_BrowserProcessId(&browser)) && browser != 0 && events_.view_started) {
    events_.view_started(browser);
  }
  configure_view();
  // The keys go to the page from the start when the window is in front.
  HWND window = window_.load();
  if (view_ && window && GetForegroundWindow() == window) {
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  return S_OK;
}

void WebView2Host::configure_view() {
  com::Ptr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(options_.dev_tools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    // Reload, print and find have no place in this window.
    if (auto keys = settings.as<ICoreWebView2Settings3>()) {
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    if (auto more = settings.as<ICoreWebView2Settings4>()) {
      more->put_IsGeneralAutofillEnabled(FALSE);
      more->put_IsPasswordAutosaveEnabled(FALSE);
    }
  }
  set_view_colour();
  // Files dragged in from other programs are refused.
  if (auto drop = controller_.as<ICoreWebView2Controller4>()) {
    drop->put_AllowExternalDrop(FALSE);
  }

  std::wstring every_file = std::wstring(kPageOrigin) + L"*";
  view_->AddWebResourceRequestedFilter(every_file.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->add_WebResourceRequested(
      com::handler<ICoreWebView2WebResourceRequestedEventHandler>(
          guarded([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return serve(args);
          }))
          .get(),
      &tokens_.resource);
  // Nothing but the program's own page is ever shown, in the view or a frame.
  auto only_own = com::handler<ICoreWebView2NavigationStartingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        com::TaskText uri;
        if (FAILED(args->get_Uri(uri.put())) || !is_own(uri.str())) args->put_Cancel(TRUE);
        return S_OK;
      });
  view_->add_NavigationStarting(only_own.get(), &tokens_.navigation);
  view_->add_FrameNavigationStarting(only_own.get(), &tokens_.frame_navigation);
  view_->add_NewWindowRequested(
      com::handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Handled without a window: none opens.
            args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &tokens_.new_window);
  view_->add_PermissionRequested(
      com::handler<ICoreWebView2PermissionRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .get(),
      &tokens_.permission);
  view_->add_WebMessageReceived(
      com::handler<ICoreWebView2WebMessageReceivedEventHandler>(
          guarded([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_web_message(args);
          }))
          .get(),
      &tokens_.message);
  view_->add_ProcessFailed(
      com::handler<ICoreWebView2ProcessFailedEventHandler>(
          guarded([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return on_process_failed(args);
          }))
          .get(),
      &tokens_.process_failed);

  fit_view();
  HWND window = window_.load();
  set_view_visible(IsWindowVisible(window) && !IsIconic(window));

  // The bridge is in place before the page's first script runs: the page is
  // asked for once the view has taken the script.
  com::Ptr<ICoreWebView2> view = view_;
  std::wstring page = std::wstring(kPageOrigin) +
                      to_wide(std::string_view(context_->main_window.page)
                                  .substr(context_->main_window.page.starts_with('/') ? 1 : 0));
  HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
      kBridgeScript.data(),
      com::handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          guarded([this, view, page](HRESULT result, LPCWSTR) {
            if (view.get() != view_.get()) return S_OK;  // a view since replaced
            if (FAILED(result)) {
              give_up_later(std::string(kCannotOpenWindow),
                            "the web view refused the bridge script: " + hresult_text(result));
              return S_OK;
            }
            view_->Navigate(page.c_str());
            return S_OK;
          }))
          .get());
  if (FAILED(added)) {
    give_up_later(std::string(kCannotOpenWindow),
                  "the web view refused the bridge script: " + hresult_text(added));
  }
}

HRESULT WebView2Host::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  com::Ptr<ICoreWebView2WebResourceRequest> request;
  com::TaskText uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())) ||
      !environment_) {
    return S_OK;
  }
  std::wstring address = uri.str();
  std::optional<std::string> body;
  std::string_view type = "text/plain; charset=utf-8";
  if (is_own(address)) {
    std::string path = page_path(address);
    body = load_page_file(path);
    if (body) type = content_type_for(path);
  }
  int status = body ? 200 : 404;
  if (!body) body = "Not found";
  std::string headers = "Content-Type: " + std::string(type) +
                        "\r\nContent-Security-Policy: " + context_->content_security_policy +
                        "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
  auto stream = com::Ptr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(body->data()), static_cast<UINT>(body->size())));
  com::Ptr<ICoreWebView2WebResourceResponse> response;
  if (stream && SUCCEEDED(environment_->CreateWebResourceResponse(
                    stream.get(), status, status == 200 ? L"OK" : L"Not Found",
                    to_wide(headers).c_str(), response.put()))) {
    args->put_Response(response.get());
  }
  return S_OK;
}

HRESULT WebView2Host::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  com::TaskText source;
  args->get_Source(source.put());
  if (!is_own(source.str())) {
    // Only the program's own page may call commands; another page gets no
    // answer at all.
    if (!foreign_message_logged_) {
      foreign_message_logged_ = true;
      core::write_log("ERROR",
                      "a message from " + from_wide(source.str()) +
                          " to the command bridge was ignored: only the program's own page "
                          "may call commands");
    }
    return S_OK;
  }
  com::TaskText text;
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
  // "<document>:" as a document starts, before any of its calls; then
  // "<document>:<id>:<call>" for each call. The view hands on one
  // document's messages in the order it sent them, so a document is always
  // told before its calls, and a call is tied to the document that made it,
  // also when it comes after the page loaded again.
  std::string message = from_wide(text.str());
  const size_t colon = message.find(':');
  if (colon == std::string::npos) return S_OK;
  auto document = parse_whole<uint64_t>(std::string_view(message).substr(0, colon));
  if (!document) return S_OK;
  if (colon + 1 == message.size()) {
    open_document(*document);
    return S_OK;
  }
  const size_t id_end = message.find(':', colon + 1);
  if (id_end == std::string::npos) return S_OK;
  auto id = parse_whole<uint64_t>(std::string_view(message).substr(colon + 1, id_end - colon - 1));
  if (!id) return S_OK;
  if (events_.call) events_.call(*id, message.substr(id_end + 1), gone_flag(*document));
  return S_OK;
}

// A new document: the one before is gone, and its reading calls not yet
// begun are dropped unrun, so that the new page does not wait behind them.
void WebView2Host::open_document(uint64_t document) {
  if (document_ == document) return;
  end_document();
  document_ = document;
  document_gone_ = std::make_shared<std::atomic<bool>>(false);
}

DocumentGone WebView2Host::gone_flag(uint64_t document) const {
  if (document_ == document) return document_gone_;
  // A document that is no longer shown.
  return std::make_shared<std::atomic<bool>>(true);
}

HRESULT WebView2Host::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The view is gone with its browser: dropped, and made anew once or
      // given up, from the message loop.
      turn(Turn::browser_failed);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: {
      auto now = options_.now();
      while (!page_reloads_.empty() && now - page_reloads_.front() >= kPageReloadSpan) {
        page_reloads_.pop_front();
      }
      if (page_reloads_.size() >= kMaxPageReloads) {
        give_up_later(std::string(kCrashedText),
                      "the page's process ended again and again: the window is closed");
        break;
      }
      page_reloads_.push_back(now);
      core::write_log("ERROR", "the page's process ended; loading the page again");
      unresponsive_since_.reset();
      end_document();
      if (view_) view_->Reload();
      break;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
      // A busy moment keeps its open dialog: only a page that stays
      // unanswering is loaded again.
      auto now = options_.now();
      if (!unresponsive_since_ || now - unresponsive_last_ > kHangGap) unresponsive_since_ = now;
      unresponsive_last_ = now;
      if (now - *unresponsive_since_ >= kHangTime) {
        core::write_log("ERROR", "the page has not answered for 30 s; loading it again");
        unresponsive_since_.reset();
        end_document();
        if (view_) view_->Reload();
      }
      break;
    }
    default:
      // Other helper processes are started again by the browser itself.
      break;
  }
  return S_OK;
}

// The browser's end may be told before its failure or after it, also while
// the view is closed here, and the window may go meanwhile.
void WebView2Host::on_browser_failed() {
  drop_view();
  if (starts_ >= kViewStarts) {
    give_up(std::string(kCrashedText),
            "the web view's browser process ended again: the window is closed");
    return;
  }
  if (!allows(Turn::restart)) return;
  core::write_log("ERROR", "the web view's browser process ended; making the view anew");
  ++starts_;
  turn(Turn::restart);
}

void WebView2Host::drop_view() {
  end_document();
  // The handlers hold this host: the view lets go of them before it goes.
  if (view_) {
    view_->remove_WebResourceRequested(tokens_.resource);
    view_->remove_NavigationStarting(tokens_.navigation);
    view_->remove_FrameNavigationStarting(tokens_.frame_navigation);
    view_->remove_NewWindowRequested(tokens_.new_window);
    view_->remove_PermissionRequested(tokens_.permission);
    view_->remove_WebMessageReceived(tokens_.message);
    view_->remove_ProcessFailed(tokens_.process_failed);
  }
  tokens_ = {};
  // Closing runs the thread's messages: never inside the runtime's handlers.
  com::Ptr<ICoreWebView2Controller> controller = std::move(controller_);
  view_.reset();
  if (controller) controller->Close();
}

void WebView2Host::drop_environment() {
  if (browser_exited_) {
    if (auto exits = environment_.as<ICoreWebView2Environment5>()) {
      exits->remove_BrowserProcessExited(*browser_exited_);
    }
  }
  browser_exited_.reset();
  environment_.reset();
}

// Told from inside the environment's own event.
void WebView2Host::on_browser_exited() { turn(Turn::browser_exited); }

// Outside the runtime's handlers: the window goes now.
void WebView2Host::give_up(std::string user_text, std::string log_text) {
  turn(Turn::give_up, {std::move(user_text), std::move(log_text)});
}

// From the runtime's handlers: nothing more starts, and the window goes from
// the message loop.
void WebView2Host::give_up_later(std::string user_text, std::string log_text) {
  turn(Turn::give_up_later, {std::move(user_text), std::move(log_text)});
}

// A new environment, and a view in it: the old one's browser is no longer
// awaited.
void WebView2Host::make_view() {
  drop_environment();
  start_view();
}

// The environment stays, to tell when its browser has ended.
void WebView2Host::close_given_up(const Notice& notice) {
  drop_view();
  if (HWND window = window_.load()) DestroyWindow(window);
  if (events_.unavailable) events_.unavailable(unavailable_text(notice.user_text), notice.log_text);
}

// The one place the host's life changes: the move from the life it leads,
// if there is one, and what that move does.
bool WebView2Host::turn(Turn turn, const Notice& notice) {
  const Move* move = find_move(life_, turn);
  if (!move) return false;
  ++moves_taken[static_cast<size_t>(move - kMoves)];
  life_ = move->to;
  act(move->act, notice);
  return true;
}

// In this order, as an act may turn the life once more (a view made anew
// may be given up at once; a window closed tells that it went).
void WebView2Host::act(unsigned acts, const Notice& notice) {
  HWND window = window_.load();
  if ((acts & kStopWait) && window) KillTimer(window, kRestartTimer);
  if ((acts & kAwaitOldBrowser) && window) {
    SetTimer(window, kRestartTimer, static_cast<UINT>(restart_wait_.count()), nullptr);
  }
  if (acts & kDropFailedView) post([this] { on_browser_failed(); });
  if (acts & kMakeView) make_view();
  // Asked inside the environment's handler; the window may go meanwhile.
  if (acts & kMakeViewLater) {
    post([this] {
      if (window_.load()) make_view();
    });
  }
  if (acts & kCloseWindow) close_given_up(notice);
  if (acts & kCloseWindowLater) post([this, notice] { turn(Turn::finish_give_up, notice); });
  if ((acts & kTellEnded) && events_.browser_ended) events_.browser_ended();
}

}  // namespace

// ---- the real runtime -----------------------------------------------------------------

namespace {

// The loader DLL of one host. One that never found a runtime is let go with
// its host, so that the next host (the window opened again after a give-up,
// perhaps once the runtime was installed) loads it afresh; one that made an
// environment stays, as the runtime's objects may call into it.
class Loader {
 public:
  using Create =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  Loader() = default;
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  ~Loader() {
    if (module_ && !made_) FreeLibrary(module_);
  }

  HRESULT create(const wchar_t* folder,
                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    if (!create_ && !load()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    // No fixed runtime: the one installed on the system.
    HRESULT started = create_(nullptr, folder, nullptr, done);
    if (SUCCEEDED(started)) made_ = true;
    return started;
  }

 private:
  bool load() {
    if (!module_) module_ = load_module();
    if (!module_) return false;
    create_ = reinterpret_cast<Create>(reinterpret_cast<void*>(
        GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
    return create_ != nullptr;
  }

  static HMODULE load_module() {
    auto exe = platform::current_exe();
    if (!exe) return nullptr;
    std::wstring path = (exe->parent_path() / L"WebView2Loader.dll").wstring();
    // By its full path; what it loads comes from its own folder and the
    // system's, never from the working folder.
    HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
      core::write_log("ERROR",
                      platform::with_os_code("cannot load " + from_wide(path), GetLastError()));
    }
    return module;
  }

  HMODULE module_ = nullptr;
  Create create_ = nullptr;
  bool made_ = false;
};

}  // namespace

MakeEnvironment runtime_environment() {
  auto loader = std::make_shared<Loader>();
  return [loader](const wchar_t* folder,
                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return loader->create(folder, done);
  };
}

bool set_dark_caption(HWND window, bool dark, const SetWindowAttribute& set) {
  const BOOL value = dark ? TRUE : FALSE;
  for (DWORD attribute : {kImmersiveDarkMode, kImmersiveDarkModeBefore20H1}) {
    if (SUCCEEDED(set(window, attribute, &value, sizeof value))) return true;
  }
  return false;
}

RECT place_in_work_area(SIZE size, SIZE least, const RECT& area, bool centred) {
  const LONG area_width = area.right - area.left, area_height = area.bottom - area.top;
  const LONG width = std::min(std::max(size.cx, least.cx), area_width);
  const LONG height = std::min(std::max(size.cy, least.cy), area_height);
  LONG x = area.left, y = area.top;
  if (centred) {
    x += (area_width - width) / 2;
    y += (area_height - height) / 2;
  }
  return {x, y, x + width, y + height};
}

std::unique_ptr<PageHost> make_webview2_host(MakeEnvironment make,
                                             std::chrono::milliseconds restart_wait) {
  return std::make_unique<WebView2Host>(std::move(make), restart_wait);
}

size_t page_host_calls_stopped() { return calls_stopped.load(); }

std::string_view page_host_life(const PageHost& host) {
  const auto* webview2 = dynamic_cast<const WebView2Host*>(&host);
  return webview2 ? kLifeNames[static_cast<size_t>(webview2->life())] : std::string_view();
}

std::vector<LifeMove> page_host_moves() {
  std::vector<LifeMove> moves;
  for (size_t i = 0; i < std::size(kMoves); ++i) {
    const Move& m = kMoves[i];
    moves.push_back({std::string(kLifeNames[static_cast<size_t>(m.from)]) + " --" +
                         std::string(kTurnNames[static_cast<size_t>(m.turn)]) + "--> " +
                         std::string(kLifeNames[static_cast<size_t>(m.to)]),
                     moves_taken[i].load()});
  }
  return moves;
}

std::unique_ptr<PageHost> make_page_host() { return make_webview2_host(runtime_environment()); }

}  // namespace trovik::shell
