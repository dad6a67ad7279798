// The WebView2 page host against fakes of the environment, controller and
// view, built with the SDK's real header: the window as the context
// describes it, the view's settings, the bridge script before the first
// navigation, the page files with their types and policy, foreign pages and
// windows refused, the bridge's calls (each tied to its document) and
// replies, closing (also while the view is being made), a missing runtime, a
// browser that fails (its two events in either order), the host's life
// walked event by event, suspending, the theme followed, and the window
// fitted into the screen again. Each test ends with no misuse of the
// runtime's contract (see webview2_fakes.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/test_support.h"
#include "core/log.h"
#include "platform/windows/wide.h"
#include "shell/app_context.h"
#include "shell/events.h"
#include "shell/page_files.h"
#include "shell/windows/message_window.h"
#include "shell/windows/page_host_webview2.h"
#include "shell/windows/page_slot.h"
#include "webview2_fakes.h"
#include "window_loop.h"

// While armed, each object made is given pages of its own, which are left
// unreadable once it is freed: a handler the runtime runs for a host that is
// gone then ends the test at once instead of reading what lies there.
namespace poison {
std::atomic<bool> armed{false};
constexpr uint64_t kPaged = 0x7061676564ULL, kHeap = 0x68656170ULL;
constexpr size_t kHeader = 16;
}  // namespace poison

void* operator new(size_t size) {
  const bool paged = poison::armed.load();
  void* base = paged ? VirtualAlloc(nullptr, size + poison::kHeader, MEM_RESERVE | MEM_COMMIT,
                                    PAGE_READWRITE)
                     : std::malloc(size + poison::kHeader);
  if (!base) throw std::bad_alloc();
  auto* header = static_cast<uint64_t*>(base);
  header[0] = paged ? poison::kPaged : poison::kHeap;
  header[1] = size;
  return static_cast<char*>(base) + poison::kHeader;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  void* base = static_cast<char*>(p) - poison::kHeader;
  const auto* header = static_cast<const uint64_t*>(base);
  if (header[0] == poison::kPaged) {
    // Decommitted, still reserved: the address is never given out again.
    VirtualFree(base, header[1] + poison::kHeader, MEM_DECOMMIT);
  } else {
    std::free(base);
  }
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace trovik::shell {
namespace {

using namespace std::chrono_literals;
using platform::win::from_wide;

// This program's main window (a Trovik of another test may share the
// display).
HWND main_window() {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, L"Trovik.Main", nullptr)) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

// A host over a fake environment, with what it told the shell.
struct Host {
  com::Ptr<fake::Environment> environment =
      com::Ptr<fake::Environment>::adopt(new fake::Environment);
  AppContext context = build_app_context();
  std::vector<std::wstring> folders;  // the profile folder of each environment asked for
  // What the environment function answers: S_OK, or a failure given at
  // once (`refuse`) or through the completion handler (`fail`).
  HRESULT refuse = S_OK;
  HRESULT fail = S_OK;
  std::function<bool()> close_requested = [] { return true; };
  int closed = 0;
  std::vector<std::pair<uint64_t, std::string>> calls;
  std::vector<DocumentGone> call_documents;  // the flag of each call's document
  // With a slot, the host goes into it and the page's calls go through it,
  // as in the shell.
  PageSlot* slot = nullptr;
  std::vector<std::string> unavailable;
  std::vector<uint32_t> browsers;  // the browser process of each view started
  std::vector<HWND> shown;         // each shown_changed
  int browser_ended = 0;
  // Long enough that only a test that means to ends it.
  std::chrono::milliseconds restart_wait = 10min;

  int theme_changes = 0;
  // Run just before the environment's completion.
  std::function<void()> before_environment_done;
  std::unique_ptr<PageHost> host;

  // Whether the window was made; with `settle`, once the view's making ended.
  bool create(PageHostOptions options = {.user_data_folder = L"C:\\profile"}, bool settle = true) {
    fake::runtime().refused.clear();
    host = make_webview2_host(
        [this](const wchar_t* folder,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
          if (fake::in_handler()) fake::misuse("an environment made inside a handler");
          folders.push_back(folder ? folder : L"");
          if (FAILED(refuse)) return refuse;
          fake::later(
              [this, result = fail,
               handler =
                   com::Ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(
                       done)] {
                if (before_environment_done) before_environment_done();
                // The browser the host is handed.
                if (SUCCEEDED(result)) environment->browser_running = true;
                handler->Invoke(result, SUCCEEDED(result) ? environment.get() : nullptr);
              });
          return S_OK;
        },
        restart_wait);
    PageHost* made_host = slot ? slot->hold(std::move(host)) : host.get();
    PageSlot::CallEvent call = [this](uint64_t id, std::string message, DocumentGone document) {
      calls.emplace_back(id, message);
      call_documents.push_back(document);
    };
    if (slot) call = slot->call_event();
    // The window goes from the message loop, never inside the runtime's
    // handlers (destroying it closes its view).
    auto gone = [] {
      if (fake::in_handler()) fake::misuse("the window destroyed inside a handler");
    };
    PageHostEvents events{
        .close_requested = [this] { return close_requested(); },
        .closed =
            [this, gone] {
              gone();
              ++closed;
            },
        .call = std::move(call),
        .unavailable =
            [this, gone](std::string user_text, std::string) {
              gone();
              unavailable.push_back(user_text);
            },
        .view_started = [this](uint32_t pid) { browsers.push_back(pid); },
        .shown_changed = [this](HWND w) { shown.push_back(w); },
        // Only once the runtime has told the end of the browser it handed
        // over: its profile may be in use until then.
        .browser_ended =
            [this] {
              EXPECT_FALSE(environment->browser_running || environment->end_untold)
                  << "the browser's end told while it may run";
              ++browser_ended;
            },
        .system_theme_changed = [this] { ++theme_changes; },
    };
    auto made = made_host->create(context, nullptr, std::move(events), std::move(options));
    if (!made) ADD_FAILURE() << made.error();
    if (settle) {
      EXPECT_TRUE(fake::settle());
    }
    return static_cast<bool>(made);
  }
  ~Host() {
    host.reset();
    pump_until([] { return true; });
    EXPECT_EQ(fake::misuses(), std::vector<std::string>{}) << "the runtime's contract";
    fake::misuses().clear();
  }

  std::string_view life() const { return page_host_life(*host); }
  fake::Controller& controller() { return *environment->controllers.back().get(); }
  fake::WebView& view() { return *controller().view.get(); }

  // The response the view's WebResourceRequested handler gives for the address.
  com::Ptr<fake::Response> request(const std::wstring& uri) {
    auto args = com::Ptr<fake::ResourceArgs>::adopt(new fake::ResourceArgs);
    args->request->uri = uri;
    fake::as_runtime([&] { view().on_resource->Invoke(&view(), args.get()); });
    return args->response;
  }
  // A message of the program's own page.
  void own(const std::wstring& text) { message(L"https://trovik.localhost/index.html", text); }
  void message(const std::wstring& source, const std::wstring& text) {
    auto args = com::Ptr<fake::MessageArgs>::adopt(new fake::MessageArgs);
    args->source = source;
    args->text = text;
    fake::as_runtime([&] { view().on_message->Invoke(&view(), args.get()); });
  }
  // The view's ProcessFailed, when a view listens; then, unless `now`
  // alone, what follows from the message loop.
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, bool now = false) {
    if (environment->controllers.empty()) return;
    fake::WebView& view = this->view();
    // Held through the call, as the view holds it.
    auto handler = view.on_process_failed.handler;
    if (!handler) return;
    auto args = com::Ptr<fake::ProcessFailedArgs>::adopt(new fake::ProcessFailedArgs);
    args->kind = kind;
    fake::as_runtime([&] { handler->Invoke(&view, args.get()); });
    if (!now) {
      EXPECT_TRUE(fake::settle());
    }
  }
};

TEST(PageHost, MakesTheWindowAsTheContextSaysHiddenUntilShown) {
  Host h;
  ASSERT_TRUE(h.create());
  HWND window = main_window();
  ASSERT_NE(window, nullptr);
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, L"Trovik");
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME, WS_THICKFRAME) << "resizable";

  // The context's sizes are the page's, at the window's DPI, as far as the
  // screen holds them.
  UINT dpi = GetDpiForWindow(window);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT outer{};
  GetWindowRect(window, &outer);
  EXPECT_GE(outer.left, monitor.rcWork.left);
  EXPECT_GE(outer.top, monitor.rcWork.top) << "the title bar is on the screen";
  EXPECT_LE(outer.right, monitor.rcWork.right);
  EXPECT_LE(outer.bottom, monitor.rcWork.bottom);
  RECT client{};
  GetClientRect(window, &client);
  RECT wanted{0, 0, MulDiv(1240, static_cast<int>(dpi), 96),
              MulDiv(820, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&wanted, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  if (wanted.right - wanted.left <= monitor.rcWork.right - monitor.rcWork.left) {
    EXPECT_EQ(client.right, MulDiv(1240, static_cast<int>(dpi), 96));
  }
  if (wanted.bottom - wanted.top <= monitor.rcWork.bottom - monitor.rcWork.top) {
    EXPECT_EQ(client.bottom, MulDiv(820, static_cast<int>(dpi), 96));
  }
  MINMAXINFO limits{};
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT least{0, 0, MulDiv(900, static_cast<int>(dpi), 96), MulDiv(600, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&least, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  EXPECT_EQ(limits.ptMinTrackSize.x,
            std::min(least.right - least.left, monitor.rcWork.right - monitor.rcWork.left));
  EXPECT_EQ(limits.ptMinTrackSize.y,
            std::min(least.bottom - least.top, monitor.rcWork.bottom - monitor.rcWork.top));

  // Centred in the work area of its screen.
  EXPECT_NEAR((outer.left + outer.right) / 2, (monitor.rcWork.left + monitor.rcWork.right) / 2, 1);
  EXPECT_NEAR((outer.top + outer.bottom) / 2, (monitor.rcWork.top + monitor.rcWork.bottom) / 2, 1);

  // The view fills the window and is drawn only while the window shows.
  EXPECT_EQ(h.controller().parent, window);
  EXPECT_EQ(h.controller().bounds.right, client.right);
  EXPECT_EQ(h.controller().bounds.bottom, client.bottom);
  EXPECT_FALSE(h.controller().visible);
  h.host->show();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(h.controller().visible);
  h.host->hide();
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_FALSE(h.controller().visible);
  // The system's prompts are owned by the window while it shows.
  h.host->close();
  EXPECT_EQ(h.shown, (std::vector<HWND>{window, nullptr, nullptr}));
}

// The window's place on screens where its wanted size does not fit: the
// outer size of 1240 x 820 page pixels (900 x 600 the least) with about the
// frame Windows 10 and 11 give (8 px sides and bottom and a 31 px caption at
// 100 %, 11 and 45 at 150 %), in the work area above a taskbar.
TEST(PageHost, TheWindowFitsTheWorkAreaOfItsScreen) {
  struct Case {
    const char* screen;
    SIZE size, least;
    RECT area;
    bool centred;
    RECT place;
  };
  const std::vector<Case> cases = {
      {"1366 x 768 at 100 %, taskbar of 40",
       {1256, 859},
       {916, 639},
       {0, 0, 1366, 728},
       true,
       {55, 0, 55 + 1256, 728}},
      {"1920 x 1080 at 150 %",
       {1882, 1286},
       {1372, 956},
       {0, 0, 1920, 1032},
       true,
       {19, 0, 19 + 1882, 1032}},
      {"1920 x 1080 at 125 %",
       {1569, 1071},
       {1145, 797},
       {0, 0, 1920, 1032},
       true,
       {175, 0, 175 + 1569, 1032}},
      {"a screen left of and above the first",
       {1256, 859},
       {916, 639},
       {-1366, -200, 0, 528},
       true,
       {-1366 + 55, -200, -1366 + 55 + 1256, 528}},
      {"room enough: centred",
       {1256, 859},
       {916, 639},
       {0, 0, 2560, 1400},
       true,
       {652, 270, 652 + 1256, 270 + 859}},
      {"not centred: at the area's origin",
       {1256, 859},
       {916, 639},
       {100, 50, 1466, 778},
       false,
       {100, 50, 100 + 1256, 778}},
      {"smaller than the least size: the least where it fits",
       {800, 500},
       {916, 639},
       {0, 0, 1366, 728},
       true,
       {225, 44, 225 + 916, 44 + 639}},
      {"a screen smaller than the least size: the work area",
       {1256, 859},
       {916, 639},
       {0, 0, 800, 560},
       true,
       {0, 0, 800, 560}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    RECT got = place_in_work_area(c.size, c.least, c.area, c.centred);
    EXPECT_EQ(got.left, c.place.left);
    EXPECT_EQ(got.top, c.place.top);
    EXPECT_EQ(got.right, c.place.right);
    EXPECT_EQ(got.bottom, c.place.bottom);
  }
}

// The colour the window paints its background in.
COLORREF erased_colour() {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SendMessageW(main_window(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  COLORREF colour = GetPixel(dc, 4, 4);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return colour;
}

// Until the page paints, the window and the view show the theme's colour,
// also after the theme changed during the run.
TEST(PageHost, TheWindowShowsTheThemesColourBeforeThePagePaints) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark at the start" : "light at the start");
    Host h;
    ASSERT_TRUE(h.create({.user_data_folder = L"C:\\profile", .dark = dark}));
    // As made, then switched over and back.
    const bool themes[] = {dark, !dark, dark};
    for (size_t i = 0; i < std::size(themes); ++i) {
      SCOPED_TRACE(themes[i] ? "dark" : "light");
      if (i > 0) h.host->set_dark(themes[i]);
      const COLORREF want = themes[i] ? kDarkBackground : kLightBackground;
      const COREWEBVIEW2_COLOR& view = h.controller().background;
      EXPECT_EQ(RGB(view.R, view.G, view.B), want);
      EXPECT_EQ(view.A, 255);
      EXPECT_EQ(erased_colour(), want);
    }
  }
}

// Windows' colour mode for apps changed: the shell is asked, which knows
// whether the theme follows it.
TEST(PageHost, WindowsColourModeChangingIsTold) {
  Host h;
  ASSERT_TRUE(h.create());
  auto setting = [](const wchar_t* area, WPARAM which = 0) {
    SendMessageW(main_window(), WM_SETTINGCHANGE, which, reinterpret_cast<LPARAM>(area));
  };
  setting(L"ImmersiveColorSet");
  EXPECT_EQ(h.theme_changes, 1);
  setting(L"intl");
  setting(nullptr, SPI_SETWORKAREA);
  setting(L"ImmersiveColorSetX");
  EXPECT_EQ(h.theme_changes, 1);
}

// The title bar's dark attribute: 20 from Windows 10 20H1 on, 19 on 1809 to
// 1909 (Enterprise LTSC 2019 among them), neither before.
TEST(PageHost, TheDarkTitleBarTriesEachAttributeWindowsKnows) {
  struct Case {
    const char* windows;
    std::vector<DWORD> taken;
    bool dark;
    std::vector<DWORD> tried;
    bool set;
  };
  const std::vector<Case> cases = {
      {"20H1 and later", {19, 20}, true, {20}, true},
      {"1809 to 1909", {19}, true, {20, 19}, true},
      {"1809 to 1909, light again", {19}, false, {20, 19}, true},
      {"before 1809", {}, true, {20, 19}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows);
    std::vector<DWORD> tried;
    std::vector<BOOL> values;
    SetWindowAttribute set = [&](HWND, DWORD attribute, const void* value, DWORD size) {
      tried.push_back(attribute);
      EXPECT_EQ(size, sizeof(BOOL));
      values.push_back(*static_cast<const BOOL*>(value));
      bool known = std::find(c.taken.begin(), c.taken.end(), attribute) != c.taken.end();
      return known ? S_OK : E_INVALIDARG;
    };
    EXPECT_EQ(set_dark_caption(nullptr, c.dark, set), c.set);
    EXPECT_EQ(tried, c.tried);
    for (BOOL v : values) EXPECT_EQ(v, c.dark ? TRUE : FALSE);
  }
}

// The title bar of a shown window is drawn anew in the new theme: Windows
// 10 repaints it for WM_NCACTIVATE, not for a frame redraw, and it ends in
// the state the window is in.
std::vector<WPARAM>* nc_activations = nullptr;
LRESULT CALLBACK note_nc_activate(int code, WPARAM wparam, LPARAM lparam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && call->message == WM_NCACTIVATE && call->hwnd == main_window() &&
      nc_activations) {
    nc_activations->push_back(call->wParam);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(PageHost, TheTitleBarIsDrawnAnewInTheNewTheme) {
  Host h;
  ASSERT_TRUE(h.create());
  h.host->show();
  std::vector<WPARAM> seen;
  nc_activations = &seen;
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, note_nc_activate, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  h.host->set_dark(true);
  const bool active = GetActiveWindow() == main_window();
  const std::vector<WPARAM> shown = seen;
  h.host->hide();
  const size_t hidden = seen.size();
  h.host->set_dark(false);
  UnhookWindowsHookEx(hook);
  nc_activations = nullptr;
  ASSERT_GE(shown.size(), 1u) << "drawn anew while shown";
  EXPECT_EQ(shown.back() != 0, active) << "in the state the window is in";
  EXPECT_EQ(seen.size(), hidden) << "a hidden window is drawn when shown";
}

TEST(PageHost, TheViewFollowsTheWindowsSizeAndDpi) {
  Host h;
  ASSERT_TRUE(h.create());
  HWND window = main_window();
  h.host->show();
  SetWindowPos(window, nullptr, 10, 10, 1100, 700, SWP_NOZORDER);
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(h.controller().bounds.right, client.right);
  EXPECT_EQ(h.controller().bounds.bottom, client.bottom);
  // Windows suggests the window's place and size at the new DPI.
  RECT suggested{40, 30, 40 + 1300, 30 + 900};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT outer{};
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, 40);
  EXPECT_EQ(outer.right - outer.left, 1300);
  GetClientRect(window, &client);
  EXPECT_EQ(h.controller().bounds.right, client.right);

  h.host->set_maximized(true);
  EXPECT_TRUE(IsZoomed(window));
  h.host->set_maximized(false);
  EXPECT_FALSE(IsZoomed(window));
  h.host->set_always_on_top(true);
  EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
  h.host->set_always_on_top(false);
  EXPECT_FALSE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
  GetWindowRect(window, &outer);
  h.host->set_fullscreen(true);
  EXPECT_FALSE(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION);
  h.host->set_fullscreen(false);
  EXPECT_TRUE(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION);
  RECT back{};
  GetWindowRect(window, &back);
  EXPECT_EQ(back.left, outer.left);
  EXPECT_EQ(back.right, outer.right);
}

TEST(PageHost, SetsTheViewUpBeforeItsFirstNavigation) {
  Host h;
  ASSERT_TRUE(h.create({.user_data_folder = L"C:\\Users\\me\\AppData\\Local\\Trovik\\webview"}));
  EXPECT_EQ(h.folders,
            std::vector<std::wstring>{L"C:\\Users\\me\\AppData\\Local\\Trovik\\webview"});
  fake::WebView& view = h.view();
  // The bridge script first, then the program's own page, once the view has
  // taken the script.
  ASSERT_EQ(view.log.steps.size(), 4u);
  EXPECT_EQ(view.log.steps[0], "filter https://trovik.localhost/* 0");
  EXPECT_EQ(view.log.steps[1], "script");
  EXPECT_EQ(view.log.steps[2], "script taken");
  EXPECT_EQ(view.log.steps[3], "navigate https://trovik.localhost/index.html");
  // The view's browser is told, as the program's own process.
  EXPECT_EQ(h.browsers, std::vector<uint32_t>{4242});
  EXPECT_NE(view.log.scripts[0].find(L"__TROVIK__"), std::wstring::npos);
  EXPECT_NE(view.log.scripts[0].find(L"invoke"), std::wstring::npos);

  auto& s = view.settings->values;
  for (const char* off :
       {"AreDefaultContextMenusEnabled", "AreDevToolsEnabled", "IsStatusBarEnabled",
        "IsZoomControlEnabled", "IsGeneralAutofillEnabled", "IsPasswordAutosaveEnabled",
        "AreHostObjectsAllowed", "AreBrowserAcceleratorKeysEnabled"}) {
    ASSERT_TRUE(s.count(off)) << off;
    EXPECT_FALSE(s[off]) << off;
  }
  EXPECT_TRUE(s["IsWebMessageEnabled"]);
}

TEST(PageHost, DevToolsOnlyWhenAsked) {
  Host h;
  ASSERT_TRUE(h.create({.user_data_folder = L"C:\\profile", .dev_tools = true}));
  EXPECT_TRUE(h.view().settings->values["AreDevToolsEnabled"]);
}

TEST(PageHost, ServesThePageFilesWithTheirTypeAndThePolicy) {
  Host h;
  ASSERT_TRUE(h.create());
  struct Case {
    std::wstring uri;
    int status;
    std::string type;
    std::string file;  // the table's file the body must be; "" for the 404 text
  };
  const std::vector<Case> cases = {
      {L"https://trovik.localhost/", 200, "text/html; charset=utf-8", "/index.html"},
      {L"https://trovik.localhost/index.html", 200, "text/html; charset=utf-8", "/index.html"},
      {L"https://trovik.localhost/index.html?welcome#apps", 200, "text/html; charset=utf-8",
       "/index.html"},
      {L"https://trovik.localhost/app.css", 200, "text/css; charset=utf-8", "/app.css"},
      {L"https://trovik.localhost/js/core.js", 200, "text/javascript; charset=utf-8",
       "/js/core.js"},
      {L"https://trovik.localhost/icon.png", 200, "image/png", "/icon.png"},
      {L"https://trovik.localhost/fonts/adventor-bold.woff", 200, "font/woff",
       "/fonts/adventor-bold.woff"},
      {L"https://trovik.localhost/nothing.js", 404, "text/plain; charset=utf-8", ""},
      // The design-time backend is no part of the program's page.
      {L"https://trovik.localhost/mock.js", 404, "text/plain; charset=utf-8", ""},
      {L"https://trovik.localhost/js/", 404, "text/plain; charset=utf-8", ""},
      {L"https://trovik.localhost/%69ndex.html", 404, "text/plain; charset=utf-8", ""},
      {L"https://trovik.localhost.example.com/index.html", 404, "text/plain; charset=utf-8", ""},
      {L"https://example.com/index.html", 404, "text/plain; charset=utf-8", ""},
  };
  // The design-time backend is no part of the program's page, which does not
  // ask for it either.
  EXPECT_EQ(load_page_file("/index.html").value().find("mock.js"), std::string::npos);
  const std::string policy = "Content-Security-Policy: " + h.context.content_security_policy;
  for (const Case& c : cases) {
    SCOPED_TRACE(from_wide(c.uri));
    auto response = h.request(c.uri);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    std::string headers = from_wide(response->headers);
    EXPECT_NE(headers.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find(policy), std::string::npos) << headers;
    EXPECT_NE(headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
    if (c.file.empty()) {
      EXPECT_EQ(response->body, "Not found");
    } else {
      EXPECT_EQ(response->body, load_page_file(c.file).value());
    }
  }
}

TEST(PageHost, OnlyItsOwnPageIsShownAndNoWindowOpens) {
  Host h;
  ASSERT_TRUE(h.create());
  struct Case {
    std::wstring uri;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {L"https://trovik.localhost/index.html", false},
      {L"https://trovik.localhost/index.html#settings", false},
      {L"https://example.com/", true},
      {L"http://trovik.localhost/index.html", true},
      {L"https://trovik.localhost.evil.example/", true},
      {L"file:///C:/Windows/win.ini", true},
      {L"javascript:alert(1)", true},
  };
  for (const Case& c : cases) {
    for (auto* handler : {h.view().on_navigation.get(), h.view().on_frame_navigation.get()}) {
      SCOPED_TRACE(from_wide(c.uri));
      auto args = com::Ptr<fake::NavigationArgs>::adopt(new fake::NavigationArgs);
      args->uri = c.uri;
      handler->Invoke(&h.view(), args.get());
      EXPECT_EQ(args->cancel != FALSE, c.cancelled);
    }
  }
  auto window = com::Ptr<fake::NewWindowArgs>::adopt(new fake::NewWindowArgs);
  h.view().on_new_window->Invoke(&h.view(), window.get());
  EXPECT_TRUE(window->handled);
  EXPECT_FALSE(window->window_given);
  auto permission = com::Ptr<fake::PermissionArgs>::adopt(new fake::PermissionArgs);
  h.view().on_permission->Invoke(&h.view(), permission.get());
  EXPECT_EQ(permission->state, COREWEBVIEW2_PERMISSION_STATE_DENY);
}

TEST(PageHost, BridgeCallsComeFromTheOwnPageOnlyAndRepliesGoBackByTheirId) {
  test::DataFolder data;
  core::open_log();
  Host h;
  ASSERT_TRUE(h.create());
  h.own(L"5:");
  h.own(L"5:7:{\"cmd\":\"overview\",\"args\":{}}");
  // Not calls: another page, and messages not in the bridge's form.
  h.message(L"https://example.com/", L"5:8:{\"cmd\":\"quit_app\"}");
  h.message(L"https://example.com/other", L"5:9:{\"cmd\":\"quit_app\"}");
  for (const wchar_t* text : {L"{\"cmd\":\"overview\"}", L"x1:{}", L"5:x1:{}", L"5:7", L":7:{}",
                              L"5", L"7:{\"cmd\":\"overview\"}", L"-5:7:{}"}) {
    h.own(text);
  }
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(h.calls[0].first, 7u);
  EXPECT_EQ(h.calls[0].second, "{\"cmd\":\"overview\",\"args\":{}}");
  core::close_log();
  std::string log = test::read_file(data.logs() / "trovik.log");
  const std::string line = "a message from https://example.com/ to the command bridge was ignored";
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("was ignored", first + line.size()), std::string::npos) << "once: " << log;

  h.host->reply(7, R"({"ok":true,"value":{"cpu":12}})");
  ASSERT_EQ(h.view().log.posted.size(), 1u);
  EXPECT_EQ(h.view().log.posted[0], LR"({"id":7,"answer":{"ok":true,"value":{"cpu":12}}})");
}

// Each call carries the flag of the document that made it, as its bridge
// script numbered it. The flag is set once the page loads again (a new
// document tells its number), once the view loads the page again after its
// process ended, and once the window goes. A call of the old document that
// comes after the new one was told is still the old document's.
TEST(PageHost, EachCallIsTiedToTheDocumentThatMadeIt) {
  Host h;
  ASSERT_TRUE(h.create());
  auto gone = [&](size_t call) {
    const DocumentGone& flag = h.call_documents.at(call);
    return flag && flag->load();
  };
  h.own(L"11:");
  h.own(L"11:1:{\"cmd\":\"apps\"}");
  h.own(L"11:");
  EXPECT_FALSE(gone(0)) << "the same document told again";
  h.own(L"22:");
  EXPECT_TRUE(gone(0)) << "the page loaded again";
  h.own(L"11:2:{\"cmd\":\"apps\"}");
  h.own(L"22:1:{\"cmd\":\"apps\"}");
  EXPECT_TRUE(gone(1)) << "a late call of the old document";
  EXPECT_FALSE(gone(2));
  h.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_TRUE(gone(2)) << "the page's process ended";
  h.own(L"22:2:{\"cmd\":\"apps\"}");
  EXPECT_TRUE(gone(3)) << "sent before its process ended";
  h.own(L"33:");
  h.own(L"33:1:{\"cmd\":\"apps\"}");
  EXPECT_FALSE(gone(4));
  h.host->close();
  EXPECT_TRUE(gone(4)) << "the window went";
  ASSERT_EQ(h.calls.size(), 5u);
  EXPECT_EQ(h.calls[4].first, 1u);
}

// The page loads again while its reading calls wait for the command
// workers, through the shell's slot and the real dispatcher: those of the
// old document not yet begun are answered unrun, the new page's call is
// answered, and no answer of the old document reaches the page.
TEST(PageHost, AReloadedPageDoesNotWaitBehindTheReadsOfTheDocumentGone) {
  // As many reads as the runtime has workers for commands begin and wait;
  // as many again wait behind them.
  const int workers = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> begun{0}, answered{0}, answered_unrun{0};
  const std::vector<commands::CommandBody> bodies = {
      {"update_status",
       [&](const commands::CommandInput&) -> Result<Json> {
         ++begun;
         std::unique_lock lock(mutex);
         opened.wait(lock, [&] { return open; });
         return Json("old status");
       }},
      {"get_settings", [](const commands::CommandInput&) -> Result<Json> { return Json("new"); }},
  };
  const std::string unrun = dump_compact(Json(std::string(commands::kCallerGoneText)));
  auto dispatch = [&](const AppState& state, commands::CommandCall call) {
    call.respond = [&, respond = std::move(call.respond)](bool ok, std::string json) {
      if (!ok && json == unrun) ++answered_unrun;
      respond(ok, std::move(json));
      ++answered;
    };
    return commands::dispatch_with_bodies(bodies, state, std::move(call));
  };
  auto release = [&] {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  };
  WindowLoop loop;
  Host h;
  PageSlot slot(BridgeTarget{.dispatch = dispatch}, loop.post());
  h.slot = &slot;
  ASSERT_TRUE(h.create());
  h.own(L"1:");
  for (int i = 1; i <= 2 * workers; ++i) {
    h.own(L"1:" + std::to_wstring(i) + L":{\"cmd\":\"update_status\"}");
  }
  ASSERT_TRUE(pump_until([&] { return begun == workers; }));
  h.own(L"2:");
  h.own(L"2:1:{\"cmd\":\"get_settings\"}");
  release();
  ASSERT_TRUE(pump_until([&] { return answered == 2 * workers + 1; }));
  // The replies posted by then.
  fake::pump();
  EXPECT_EQ(begun, workers) << "the reads not begun ran";
  EXPECT_EQ(answered_unrun, workers);
  EXPECT_EQ(h.view().log.posted,
            std::vector<std::wstring>{LR"({"id":1,"answer":{"ok":true,"value":"new"}})"});
}

TEST(PageHost, CloseFollowsTheCloseAction) {
  struct App final : ShellApp {
    PageHost* host = nullptr;
    int notices = 0;
    bool has_main_window() override { return true; }
    void set_always_on_top(bool) override {}
    void set_fullscreen(bool) override {}
    void maximize() override {}
    void unmaximize() override {}
    void show_main_window() override { host->show(); }
    void notify(const std::string&, const std::string&) override { ++notices; }
    void exit(int) override {}
    void hide_main_window() override { host->hide(); }
    Result<void> create_tray() override { return {}; }
  };
  for (std::string action : {"minimize", "quit"}) {
    SCOPED_TRACE(action);
    Shared<store::Settings> settings;
    settings.lock()->close_action = action;
    App app;
    Host h;
    h.close_requested = [&] { return on_close_requested(app, settings); };
    ASSERT_TRUE(h.create());
    app.host = h.host.get();
    h.host->show();
    SendMessageW(main_window(), WM_CLOSE, 0, 0);
    if (action == "minimize") {
      ASSERT_NE(main_window(), nullptr);
      EXPECT_FALSE(IsWindowVisible(main_window()));
      EXPECT_EQ(h.closed, 0);
      app.show_main_window();
      EXPECT_TRUE(IsWindowVisible(main_window()));
    } else {
      EXPECT_EQ(main_window(), nullptr);
      EXPECT_EQ(h.closed, 1);
      EXPECT_TRUE(h.controller().closed);
    }
  }
}

// The host going with the shell is no close of the user's: the shell would
// otherwise be told to end the program from inside its own teardown.
TEST(PageHost, AHostDestroyedTellsNothing) {
  Host h;
  ASSERT_TRUE(h.create());
  h.host->show();
  h.host.reset();
  EXPECT_EQ(main_window(), nullptr);
  EXPECT_EQ(h.closed, 0);
  EXPECT_TRUE(h.shown.size() == 1) << "nothing told after the show";
  EXPECT_TRUE(h.controller().closed);
  EXPECT_EQ(h.view().left_at_close, std::vector<std::string>{})
      << "the view let go of the host's handlers before it closed";
}

// A handler that reads its freed host meets an unreadable page: the tests
// end with a plain failure rather than a crash (which under Wine waits for
// the time limit).
LONG CALLBACK fail_on_unreadable_host(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  std::fputs("[  FAILED  ] a handler of the runtime's ran for a host that is gone\n", stdout);
  std::fflush(stdout);
  std::_Exit(1);
}

// The environment's completion comes once its host is gone (the shell let
// go of a host that gave up, or ended): the host's handler does nothing.
TEST(PageHost, ACompletionAfterItsHostIsGoneDoesNothing) {
  Host h;
  poison::armed = true;
  const bool made = h.create({.user_data_folder = L"C:\\profile"}, false);
  poison::armed = false;
  ASSERT_TRUE(made);
  const size_t stopped = page_host_calls_stopped();
  h.host.reset();
  void* watch = AddVectoredExceptionHandler(1, fail_on_unreadable_host);
  const bool settled = fake::settle();
  RemoveVectoredExceptionHandler(watch);
  ASSERT_TRUE(settled);
  EXPECT_EQ(page_host_calls_stopped(), stopped + 1) << "the completion stopped";
  EXPECT_TRUE(h.environment->controllers.empty());
  EXPECT_EQ(main_window(), nullptr);
  EXPECT_TRUE(h.unavailable.empty());
}

// Each host that found no runtime lets its loader go: the next (the window
// opened again, perhaps once the runtime is installed) loads it afresh.
TEST(PageHost, TheLoaderIsLoadedAfreshForEachNewHost) {
  const AppContext context = build_app_context();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(GetModuleHandleW(L"WebView2Loader.dll"), nullptr);
    std::vector<std::string> unavailable;
    auto host = make_webview2_host(runtime_environment());
    PageHostEvents events{.unavailable = [&](std::string user_text, std::string) {
      unavailable.push_back(user_text);
    }};
    ASSERT_TRUE(host->create(context, nullptr, std::move(events), {}));
    EXPECT_NE(GetModuleHandleW(L"WebView2Loader.dll"), nullptr) << "the loader beside the tests";
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_NE(unavailable[0].find("WebView2 Runtime isn't installed"), std::string::npos);
    host.reset();
    EXPECT_EQ(GetModuleHandleW(L"WebView2Loader.dll"), nullptr) << "let go with its host";
  }
}

// The private profile is free once the browser has ended, which the
// environment tells after the window went (its last view closed).
TEST(PageHost, TheBrowsersEndIsToldAfterTheWindowWent) {
  Host h;
  ASSERT_TRUE(h.create());
  h.host->close();
  EXPECT_EQ(h.browser_ended, 0);
  ASSERT_TRUE(fake::settle());
  EXPECT_EQ(h.environment->browser_exits, 1);
  EXPECT_EQ(h.browser_ended, 1);
  // No browser at all: told at once.
  Host none;
  none.fail = E_FAIL;
  ASSERT_TRUE(none.create());
  EXPECT_EQ(none.browser_ended, 1);
}

TEST(PageHost, AMissingRuntimeLeavesNoWindowAndSaysSoOnce) {
  const HRESULT no_runtime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  for (bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "refused at once" : "refused through the handler");
    Host h;
    (at_once ? h.refuse : h.fail) = no_runtime;
    ASSERT_TRUE(h.create());
    pump_until([] { return true; }, 100ms);
    ASSERT_EQ(h.unavailable.size(), 1u);
    EXPECT_NE(h.unavailable[0].find("WebView2 Runtime isn't installed"), std::string::npos);
    EXPECT_TRUE(h.unavailable[0].ends_with(
        "then open Trovik again. It keeps watching from the tray next to the clock."))
        << h.unavailable[0];
    EXPECT_EQ(main_window(), nullptr);
    EXPECT_EQ(h.closed, 0) << "not the user's close: the program goes on";
    // Nothing breaks on what the shell still asks of it.
    h.host->show();
    h.host->set_maximized(true);
    h.host->reply(1, "{}");
  }
  Host other;
  other.fail = E_ACCESSDENIED;
  ASSERT_TRUE(other.create());
  ASSERT_EQ(other.unavailable.size(), 1u);
  EXPECT_NE(other.unavailable[0].find("couldn't open its window (error 0x80070005)"),
            std::string::npos);
}

// The browser's crash comes as two events, the view's ProcessFailed and the
// environment's BrowserProcessExited, in either order (the exit also after
// the view was dropped): the view is dropped and made anew once, from the
// message loop, after both; a second crash gives up.
TEST(PageHost, ABrowserThatEndsIsStartedAnewOnceThenGivenUp) {
  enum class Order { exit_first, failure_first, exit_after_the_drop };
  for (Order order : {Order::exit_first, Order::failure_first, Order::exit_after_the_drop}) {
    SCOPED_TRACE(static_cast<int>(order));
    Host h;
    ASSERT_TRUE(h.create());
    h.host->show();
    // The page's own process: the page is loaded again.
    h.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    EXPECT_EQ(h.view().log.steps.back(), "reload");

    h.environment->crash();
    if (order == Order::exit_first) h.environment->raise_browser_exited();
    h.environment->raise_process_failed();
    if (order == Order::failure_first) h.environment->raise_browser_exited();
    ASSERT_TRUE(fake::settle());
    fake::Controller& old = *h.environment->controllers[0].get();
    EXPECT_TRUE(old.closed);
    EXPECT_EQ(old.view->left_at_close, std::vector<std::string>{})
        << "the old view let go of the host's handlers";
    if (order == Order::exit_after_the_drop) {
      // The new view is made once the old browser has ended.
      EXPECT_EQ(h.folders.size(), 1u);
      EXPECT_EQ(h.environment->controllers.size(), 1u);
      h.environment->raise_browser_exited();
      ASSERT_TRUE(fake::settle());
    }
    ASSERT_EQ(h.folders.size(), 2u);
    ASSERT_EQ(h.environment->controllers.size(), 2u);
    EXPECT_EQ(h.browsers, (std::vector<uint32_t>{4242, 4242}));
    EXPECT_EQ(h.view().log.steps.back(), "navigate https://trovik.localhost/index.html");
    EXPECT_TRUE(h.controller().visible) << "the new view shows as the window does";
    EXPECT_TRUE(h.unavailable.empty());

    h.environment->crash();
    h.environment->raise_process_failed();
    h.environment->raise_browser_exited();
    ASSERT_TRUE(fake::settle());
    EXPECT_EQ(h.folders.size(), 2u);
    ASSERT_EQ(h.unavailable.size(), 1u);
    EXPECT_NE(h.unavailable[0].find("stopped working"), std::string::npos);
    EXPECT_EQ(main_window(), nullptr);
    EXPECT_EQ(h.closed, 0);
  }
}

// ---- the host's life, walked ----------------------------------------------------

// What comes to the host from outside: the runtime's events, the shell's
// close, and the end of the wait for a failed browser's end.
enum class Event { exit, crash, close, wait_over, page_fails };
constexpr Event kEvents[] = {Event::exit, Event::crash, Event::close, Event::wait_over,
                             Event::page_fails};
constexpr const char* kEventNames[] = {"its browser's end", "its browser's failure",
                                       "the window closed", "the restart wait over",
                                       "the page's process ending again and again"};

// The event as it comes, at once; the runtime's from inside its handlers.
// One that finds nothing to come from (no view, no window) changes nothing.
void fire(Host& h, Event event) {
  const bool view_listens = !h.environment->controllers.empty() && h.view().on_process_failed;
  switch (event) {
    case Event::exit:
      h.environment->crash();
      h.environment->tell_end_now();
      break;
    case Event::crash:
      if (!view_listens) break;
      h.environment->crash();
      h.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, true);
      break;
    case Event::close: h.host->close(); break;
    case Event::wait_over:
      if (HWND window = main_window()) SendMessageW(window, WM_TIMER, kRestartTimer, 0);
      break;
    case Event::page_fails:
      // Loaded again three times, then given up.
      for (int i = 0; i < 4; ++i) {
        h.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, true);
      }
      break;
  }
}

// What an event leads to: the life right after it, and once what follows
// from the message loop has run, the life then, the views made meanwhile,
// and what the shell was told from the start.
struct Outcome {
  std::string_view next, settled;
  size_t views = 0;
  int unavailable = 0, closed = 0, browser_ended = 0;
};

// A life reached by a sequence of the runtime's and the shell's events, and
// what each event leads to from there (in the order of kEvents).
struct Situation {
  const char* what;
  std::function<void(Host&)> reach;
  std::string_view life;
  std::array<Outcome, std::size(kEvents)> outcomes;
};

std::vector<Situation> situations() {
  const PageHostOptions profile{.user_data_folder = L"C:\\profile"};
  auto made = [](Host& h) { ASSERT_TRUE(h.create()); };
  auto making = [profile](Host& h) { ASSERT_TRUE(h.create(profile, false)); };
  auto settled = [](Host&) { ASSERT_TRUE(fake::settle()); };
  auto then = [](std::initializer_list<std::function<void(Host&)>> steps) {
    return [steps = std::vector(steps)](Host& h) {
      for (const auto& step : steps) step(h);
    };
  };
  auto event = [](Event e) { return [e](Host& h) { fire(h, e); }; };
  // Nothing comes of the event: once made, the view runs.
  const Outcome made_later{"running_ended", "running", 1, 0, 0, 0};
  return {
      {"its environment being made, its first view to fail",
       then({[](Host& h) { h.environment->controller_failures = {E_FAIL}; }, making}),
       "running_ended",
       {{made_later, made_later, {"ended", "ended", 0, 0, 1, 1}, made_later, made_later}}},
      {"its environment being made, its browser to end before its first view fails",
       then({[](Host& h) {
               h.environment->controller_failures = {E_FAIL};
               h.environment->on_controller_asked = [&h, first = true]() mutable {
                 if (!std::exchange(first, false)) return;
                 h.environment->crash();
                 h.environment->raise_browser_exited();
               };
             },
             making}),
       "running_ended",
       {{made_later, made_later, {"ended", "ended", 0, 0, 1, 1}, made_later, made_later}}},
      {"a view running",
       made,
       "running",
       {{{"running_ended", "running_ended"},
         {"failed", "restarting"},
         {"ending", "ended", 0, 0, 1, 1},
         {"running", "running"},
         {"giving_up", "ended", 0, 1, 0, 1}}}},
      {"a view whose browser's end came first",
       then({made, event(Event::exit)}),
       "running_ended",
       {{{"running_ended", "running_ended"},
         {"failed_ended", "running", 1},
         {"ended", "ended", 0, 0, 1, 1},
         {"running_ended", "running_ended"},
         {"giving_up_ended", "ended", 0, 1, 0, 1}}}},
      {"a view whose browser failed",
       then({made, event(Event::crash)}),
       "failed",
       {{{"failed_ended", "running", 1},
         {"failed", "restarting"},
         {"ending", "ending", 0, 0, 1, 0},
         {"failed", "restarting"},
         {"giving_up", "ending", 0, 1, 0, 0}}}},
      {"a view whose browser failed, then ended",
       then({made, event(Event::crash), event(Event::exit)}),
       "failed_ended",
       {{{"failed_ended", "running", 1},
         {"failed_ended", "running", 1},
         {"ended", "ended", 0, 0, 1, 1},
         {"failed_ended", "running", 1},
         {"giving_up_ended", "ended", 0, 1, 0, 1}}}},
      {"a view whose browser ended, then failed",
       then({made, event(Event::exit), event(Event::crash)}),
       "failed_ended",
       {{{"failed_ended", "running", 1},
         {"failed_ended", "running", 1},
         {"ended", "ended", 0, 0, 1, 1},
         {"failed_ended", "running", 1},
         {"giving_up_ended", "ended", 0, 1, 0, 1}}}},
      {"a failed view gone, its browser's end awaited",
       then({made, event(Event::crash), settled}),
       "restarting",
       {{{"running_ended", "running", 1},
         {"restarting", "restarting"},
         {"ending", "ending", 0, 0, 1, 0},
         {"running_ended", "running", 1},
         {"restarting", "restarting"}}}},
      {"a view made anew whose browser failed too",
       then({made, event(Event::crash), event(Event::exit), settled, event(Event::crash)}),
       "failed",
       {{{"failed_ended", "ended", 0, 1, 0, 1},
         {"failed", "ending", 0, 1, 0, 0},
         {"ending", "ending", 0, 0, 1, 0},
         {"failed", "ending", 0, 1, 0, 0},
         {"giving_up", "ending", 0, 1, 0, 0}}}},
      {"given up inside a handler",
       then({made, event(Event::page_fails)}),
       "giving_up",
       {{{"giving_up_ended", "ended", 0, 1, 0, 1},
         {"giving_up", "ending", 0, 1, 0, 0},
         {"ending", "ended", 0, 0, 1, 1},
         {"giving_up", "ended", 0, 1, 0, 1},
         {"giving_up", "ended", 0, 1, 0, 1}}}},
      {"given up inside a handler after its browser's end",
       then({made, event(Event::exit), event(Event::page_fails)}),
       "giving_up_ended",
       {{{"giving_up_ended", "ended", 0, 1, 0, 1},
         {"giving_up_ended", "ended", 0, 1, 0, 1},
         {"ended", "ended", 0, 0, 1, 1},
         {"giving_up_ended", "ended", 0, 1, 0, 1},
         {"giving_up_ended", "ended", 0, 1, 0, 1}}}},
      {"closed, its browser's end awaited",
       then({made, event(Event::close)}),
       "ending",
       {{{"ended", "ended", 0, 0, 1, 1},
         {"ending", "ended", 0, 0, 1, 1},
         {"ending", "ended", 0, 0, 1, 1},
         {"ending", "ended", 0, 0, 1, 1},
         {"ending", "ended", 0, 0, 1, 1}}}},
      {"closed, its browser ended",
       then({made, event(Event::close), settled}),
       "ended",
       {{{"ended", "ended", 0, 0, 1, 1},
         {"ended", "ended", 0, 0, 1, 1},
         {"ended", "ended", 0, 0, 1, 1},
         {"ended", "ended", 0, 0, 1, 1},
         {"ended", "ended", 0, 0, 1, 1}}}},
      {"its environment refused at once",
       then({[](Host& h) { h.refuse = E_FAIL; }, made}),
       "ended",
       {{{"ended", "ended", 0, 1, 0, 1},
         {"ended", "ended", 0, 1, 0, 1},
         {"ended", "ended", 0, 1, 0, 1},
         {"ended", "ended", 0, 1, 0, 1},
         {"ended", "ended", 0, 1, 0, 1}}}},
  };
}

// Every event in every life the host can lead, each life reached through
// the fakes' events: where it leads, and what the shell is told. In the end
// the browser's end is told exactly once, never while it may run (see
// Host), and every move of the host's life was made somewhere.
TEST(PageHost, ItsLifeMovesAsItsEventsSay) {
  std::map<std::string, size_t> before;
  for (const LifeMove& m : page_host_moves()) before[m.move] = m.taken;
  for (const Situation& s : situations()) {
    for (size_t e = 0; e < std::size(kEvents); ++e) {
      SCOPED_TRACE(std::string(s.what) + ": " + kEventNames[e]);
      const Outcome& want = s.outcomes[e];
      Host h;
      s.reach(h);
      ASSERT_EQ(h.life(), s.life) << "reached";
      const size_t views = h.environment->controllers.size();
      fire(h, kEvents[e]);
      EXPECT_EQ(h.life(), want.next);
      ASSERT_TRUE(fake::settle());
      EXPECT_EQ(h.life(), want.settled) << "once settled";
      EXPECT_EQ(h.environment->controllers.size() - views, want.views) << "views made";
      EXPECT_EQ(h.unavailable.size(), static_cast<size_t>(want.unavailable)) << "unavailable";
      EXPECT_EQ(h.closed, want.closed) << "closed";
      EXPECT_EQ(h.browser_ended, want.browser_ended) << "browser_ended";
      // The window goes, and the browser's end comes.
      h.host->close();
      if (h.environment->end_untold) h.environment->raise_browser_exited();
      ASSERT_TRUE(fake::settle());
      EXPECT_EQ(h.life(), "ended");
      EXPECT_EQ(h.browser_ended, 1) << "told once";
    }
  }
  for (const LifeMove& m : page_host_moves()) {
    EXPECT_GT(m.taken, before[m.move]) << m.move << " was made by no event";
  }
}

// A failed browser whose end is never told: the new view is made once the
// wait is over, and shows as the window does.
TEST(PageHost, AViewIsMadeAnewWhenItsOldBrowsersEndNeverComes) {
  Host h;
  h.restart_wait = 200ms;
  ASSERT_TRUE(h.create());
  h.host->show();
  h.environment->crash();
  h.environment->raise_process_failed();
  ASSERT_TRUE(fake::settle());
  EXPECT_EQ(h.life(), "restarting");
  EXPECT_TRUE(h.environment->controllers[0]->closed);
  ASSERT_TRUE(pump_until([&] { return h.environment->controllers.size() == 2; }, 1min));
  ASSERT_TRUE(fake::settle());
  EXPECT_EQ(h.life(), "running");
  EXPECT_EQ(h.folders.size(), 2u) << "a new environment";
  EXPECT_TRUE(h.controller().visible);
  EXPECT_EQ(h.view().log.steps.back(), "navigate https://trovik.localhost/index.html");
  EXPECT_TRUE(h.unavailable.empty());
}

TEST(PageHost, AViewThatCannotBeMadeIsTriedOnceMoreWithANewEnvironment) {
  const HRESULT in_use = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  struct Case {
    const char* what;
    std::deque<HRESULT> failures;
    size_t environments;
    bool made;
  };
  const std::vector<Case> cases = {
      {"once", {E_FAIL}, 2, true},
      {"twice", {E_FAIL, E_FAIL}, 2, false},
      {"the profile in use by other options", {in_use}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    h.environment->controller_failures = c.failures;
    ASSERT_TRUE(h.create());
    EXPECT_EQ(h.folders.size(), c.environments);
    EXPECT_EQ(h.environment->controllers.size(), c.made ? 1u : 0u);
    EXPECT_EQ(h.unavailable.size(), c.made ? 0u : 1u);
    EXPECT_EQ(main_window() != nullptr, c.made);
    // Given up, once the browser left without a view has ended.
    EXPECT_EQ(h.browser_ended, c.made ? 0 : 1);
  }
}

TEST(PageHost, APageThatStaysUnansweringIsLoadedAgainABusyOneIsNot) {
  auto now = std::chrono::steady_clock::now();
  Host h;
  ASSERT_TRUE(h.create({.user_data_folder = L"C:\\profile", .now = [&] { return now; }}));
  auto reloads = [&] {
    return std::count(h.view().log.steps.begin(), h.view().log.steps.end(), "reload");
  };
  const auto unresponsive = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  // A busy moment: reports for 20 s, then none.
  for (int i = 0; i < 5; ++i) {
    if (i > 0) now += std::chrono::seconds(5);
    h.process_failed(unresponsive);
  }
  EXPECT_EQ(reloads(), 0);
  // A minute later a new run of reports: only its own length counts.
  now += std::chrono::seconds(60);
  h.process_failed(unresponsive);
  for (int i = 0; i < 5; ++i) {
    now += std::chrono::seconds(5);
    h.process_failed(unresponsive);
  }
  EXPECT_EQ(reloads(), 0) << "25 s of reports";
  now += std::chrono::seconds(5);
  h.process_failed(unresponsive);
  EXPECT_EQ(reloads(), 1) << "30 s of reports";
  // The page's process ended: loaded again at once.
  h.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(reloads(), 2);
}

// A page whose process keeps ending is loaded again a few times in a minute,
// then given up with the notice that offers to open Trovik again; one that
// ends now and then is loaded again each time.
TEST(PageHost, APageWhoseProcessKeepsEndingIsGivenUp) {
  struct Case {
    const char* what;
    std::chrono::seconds apart;
    int exits;
    int reloads;
    bool given_up;
  };
  const Case cases[] = {
      {"now and then", 25s, 8, 8, false},
      {"four times in a minute", 10s, 4, 3, true},
      {"at full speed", 0s, 50, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto now = std::chrono::steady_clock::now();
    Host h;
    ASSERT_TRUE(h.create({.user_data_folder = L"C:\\profile", .now = [&] { return now; }}));
    h.host->show();
    fake::WebView& view = h.view();
    auto reloads = [&] {
      return std::count(view.log.steps.begin(), view.log.steps.end(), "reload");
    };
    for (int i = 0; i < c.exits && main_window(); ++i) {
      now += c.apart;
      h.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    }
    EXPECT_EQ(reloads(), c.reloads);
    EXPECT_EQ(main_window() == nullptr, c.given_up);
    ASSERT_EQ(h.unavailable.size(), c.given_up ? 1u : 0u);
    if (c.given_up) {
      EXPECT_NE(h.unavailable[0].find("Open Trovik again"), std::string::npos);
    }
    EXPECT_EQ(h.closed, 0);
  }
}

RECT outer_rect() {
  RECT r{};
  GetWindowRect(main_window(), &r);
  return r;
}

RECT work_area_of_window() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(main_window(), MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

bool inside(const RECT& r, const RECT& area) {
  return r.left >= area.left && r.top >= area.top && r.right <= area.right &&
         r.bottom <= area.bottom;
}

// The window no longer inside the work area of its screen (the screen became
// smaller, the taskbar moved) is fitted in again when it is shown, restored,
// or told of the change while shown; one that still lies inside stays.
TEST(PageHost, TheWindowIsFittedIntoTheScreenAgain) {
  Host h;
  ASSERT_TRUE(h.create());
  HWND window = main_window();
  const RECT area = work_area_of_window();
  const RECT start = outer_rect();
  const LONG width = start.right - start.left, height = start.bottom - start.top;
  // Where a larger screen would have left it: its right and bottom off this one.
  auto push_off = [&] {
    SetWindowPos(window, nullptr, area.right - width / 2, area.bottom - height / 3, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_FALSE(inside(outer_rect(), area));
  };
  // The same for the place a minimised or maximised window is restored to
  // (in workspace coordinates, which are the screen's here: Wine's work
  // area is the whole screen).
  auto push_restored_place_off = [&] {
    WINDOWPLACEMENT place{};
    place.length = sizeof place;
    ASSERT_TRUE(GetWindowPlacement(window, &place));
    place.rcNormalPosition = {area.right - width / 2, area.bottom - height / 3,
                              area.right - width / 2 + width, area.bottom - height / 3 + height};
    place.showCmd = !IsWindowVisible(window) ? SW_HIDE
                    : IsIconic(window)       ? SW_SHOWMINNOACTIVE
                                             : SW_SHOWMAXIMIZED;
    ASSERT_TRUE(SetWindowPlacement(window, &place));
  };
  struct Case {
    const char* when;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"shown from hidden", [&] { h.host->show(); }},
      {"the work area changed while shown",
       [&] { SendMessageW(window, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0); }},
      {"the display changed while shown",
       [&] { SendMessageW(window, WM_DISPLAYCHANGE, 24, MAKELPARAM(1366, 768)); }},
      {"restored from minimised",
       [&] {
         ShowWindow(window, SW_MINIMIZE);
         h.host->show();
       }},
      // Minimised, then closed to the tray from the taskbar (hidden while
      // minimised), and opened again after the screen changed.
      {"shown after it was hidden while minimised",
       [&] {
         ShowWindow(window, SW_MINIMIZE);
         h.host->hide();
         push_restored_place_off();
         h.host->show();
       }},
      {"restored from the taskbar after the screen changed",
       [&] {
         ShowWindow(window, SW_MINIMIZE);
         push_restored_place_off();
         SendMessageW(window, WM_DISPLAYCHANGE, 24, MAKELPARAM(1366, 768));
         ShowWindow(window, SW_RESTORE);
       }},
      {"restored from maximised after the screen changed",
       [&] {
         h.host->set_maximized(true);
         push_restored_place_off();
         SendMessageW(window, WM_DISPLAYCHANGE, 24, MAKELPARAM(1366, 768));
         h.host->set_maximized(false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    h.host->show();
    if (std::string_view(c.when) == "shown from hidden") h.host->hide();
    push_off();
    c.act();
    EXPECT_FALSE(IsIconic(window) || IsZoomed(window));
    const RECT now = outer_rect();
    EXPECT_TRUE(inside(now, area))
        << now.left << "," << now.top << " " << now.right << "," << now.bottom;
    EXPECT_EQ(now.right - now.left, std::min(width, area.right - area.left)) << "its size kept";
  }
  // Inside: left where the user put it.
  h.host->hide();
  SetWindowPos(window, nullptr, area.left + 3, area.top + 2, width - 100, height - 100,
               SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT put = outer_rect();
  h.host->show();
  SendMessageW(window, WM_DISPLAYCHANGE, 24, MAKELPARAM(1366, 768));
  const RECT kept = outer_rect();
  EXPECT_EQ(kept.left, put.left);
  EXPECT_EQ(kept.top, put.top);
  EXPECT_EQ(kept.right, put.right);
}

// The display's size, changed as Windows changes it; false when the display
// has no such mode.
bool set_screen(DWORD width, DWORD height) {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  mode.dmPelsWidth = width;
  mode.dmPelsHeight = height;
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  const bool done =
      ChangeDisplaySettingsExW(nullptr, &mode, nullptr, 0, nullptr) == DISP_CHANGE_SUCCESSFUL;
  pump_until([] { return false; }, 300ms);
  return done;
}

// Through the real display: a window made on a 1920 x 1080 screen, hidden,
// then shown after the screen became 1366 x 768; and one shown while the
// screen becomes smaller. Wine changes the display's size only in a Wine
// desktop, where shell.page_host_screen_change runs this.
TEST(PageHost, TheWindowFitsAScreenThatBecameSmaller) {
  if (!set_screen(1366, 768) || !set_screen(1920, 1080)) {
    GTEST_SKIP() << "this display cannot change its size (run in a Wine desktop by "
                    "shell.page_host_screen_change)";
  }
  struct Back {
    ~Back() { set_screen(1920, 1080); }
  } back;
  const RECT laptop{0, 0, 1366, 768};
  Host h;
  ASSERT_TRUE(h.create());
  h.host->show();
  ASSERT_TRUE(inside(outer_rect(), work_area_of_window()));
  ASSERT_FALSE(inside(outer_rect(), laptop)) << "centred on the large screen";
  h.host->hide();
  ASSERT_TRUE(set_screen(1366, 768));
  ASSERT_TRUE(inside(work_area_of_window(), laptop));
  EXPECT_FALSE(inside(outer_rect(), laptop)) << "a hidden window is left alone";
  h.host->show();
  EXPECT_TRUE(inside(outer_rect(), work_area_of_window()));

  // Shown while the screen becomes smaller.
  ASSERT_TRUE(set_screen(1920, 1080));
  const RECT now = outer_rect();
  SetWindowPos(main_window(), nullptr, 1920 - (now.right - now.left) - 20, 1080 - 700, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(set_screen(1366, 768));
  EXPECT_TRUE(pump_until([] { return inside(outer_rect(), work_area_of_window()); }));
}

TEST(PageHost, MinimisedIsHiddenForThePage) {
  Host h;
  ASSERT_TRUE(h.create());
  HWND window = main_window();
  h.host->show();
  EXPECT_TRUE(h.controller().visible);
  ShowWindow(window, SW_MINIMIZE);
  EXPECT_FALSE(h.controller().visible);
  h.host->show();
  EXPECT_FALSE(IsIconic(window));
  EXPECT_TRUE(h.controller().visible);
}

// A view hidden for a while is asked to suspend (only ever while hidden:
// the runtime refuses a visible one); one shown again is not. Suspending
// alone gives the memory back: the memory target, which the runtime's
// contract says not to mix with suspending, is never asked for.
TEST(PageHost, AViewHiddenForAWhileIsSuspended) {
  Host h;
  ASSERT_TRUE(h.create({.user_data_folder = L"C:\\profile", .suspend_after = 200ms}));
  h.host->show();
  h.host->hide();
  h.host->show();
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(h.view().suspends, 0) << "shown again in time";
  h.host->hide();
  EXPECT_TRUE(pump_until([&] { return h.view().suspends > 0; }));
  EXPECT_EQ(h.view().suspends, 1);
  h.host->show();
  ShowWindow(main_window(), SW_MINIMIZE);
  EXPECT_TRUE(pump_until([&] { return h.view().suspends > 1; })) << "minimised is hidden too";
  h.host->show();
  const auto& asked = fake::runtime().refused;
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                          [](const IID& iid) { return IsEqualIID(iid, IID_ICoreWebView2_19); }),
            0);
}

// The user closes the window while a give-up waits for the message loop:
// the window goes as the user asked, not as given up.
TEST(PageHost, AWindowClosedWhileAGiveUpWaitsIsTheUsersClose) {
  Host h;
  h.fail = E_ACCESSDENIED;
  h.before_environment_done = [] { PostMessageW(main_window(), WM_CLOSE, 0, 0); };
  ASSERT_TRUE(h.create());
  EXPECT_EQ(main_window(), nullptr);
  EXPECT_EQ(h.closed, 1);
  EXPECT_TRUE(h.unavailable.empty());
}

// The window closed while its view is being made: the environment's making,
// or the view's (which then fails with E_ABORT), ends in nothing more than
// the user's close, and the browser's end is told.
TEST(PageHost, AWindowClosedWhileItsViewIsMadeIsClosedForGood) {
  for (bool environment_made : {false, true}) {
    SCOPED_TRACE(environment_made ? "while the view is made" : "while the environment is made");
    Host h;
    if (environment_made) {
      h.environment->on_controller_asked = [] { PostMessageW(main_window(), WM_CLOSE, 0, 0); };
      ASSERT_TRUE(h.create());
    } else {
      ASSERT_TRUE(h.create({.user_data_folder = L"C:\\profile"}, false));
      h.host->close();
      ASSERT_TRUE(fake::settle());
    }
    EXPECT_EQ(main_window(), nullptr);
    EXPECT_EQ(h.closed, 1);
    EXPECT_TRUE(h.unavailable.empty());
    EXPECT_EQ(h.folders.size(), 1u) << "no new environment for a window that went";
    EXPECT_TRUE(h.environment->controllers.empty());
    EXPECT_EQ(h.browser_ended, 1);
  }
}

// The window shown before its view is made (as at every start): the keys go
// to the page once the view is there.
TEST(PageHost, TheViewTakesTheFocusOnceMade) {
  Host h;
  ASSERT_TRUE(h.create({.user_data_folder = L"C:\\profile"}, false));
  h.host->show();
  ASSERT_TRUE(fake::settle());
  ASSERT_EQ(GetForegroundWindow(), main_window());
  EXPECT_GE(h.controller().focus_moves, 1);
}

}  // namespace
}  // namespace trovik::shell

// A failed assertion ends the program at once, after it has been reported:
// a host left half-made could otherwise wait for a completion that never
// comes, and the run would hang until its time limit.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  struct EndOnFailure final : testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override {
      if (!result.failed()) return;
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
    }
  };
  testing::UnitTest::GetInstance()->listeners().Append(new EndOnFailure);
  return RUN_ALL_TESTS();
}
