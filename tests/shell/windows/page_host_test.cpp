// The WebView2 page host against fakes of the environment, controller and
// view, built with the SDK's real header: the window as the context
// describes it, the view's settings, the bridge script before the first
// navigation, the page files with their types and policy, foreign pages and
// windows refused, the bridge's calls and replies, closing, a missing runtime
// and a browser that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "core/log.h"
#include "platform/windows/wide.h"
#include "shell/app_context.h"
#include "shell/events.h"
#include "shell/page_files.h"
#include "shell/windows/page_host_webview2.h"
#include "webview2_fakes.h"

namespace trovik::shell {
namespace {

using namespace std::chrono_literals;
using platform::win::from_wide;

// Runs the thread's messages until `done` or the deadline.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

HWND main_window() { return FindWindowW(L"Trovik.Main", nullptr); }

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
  std::vector<std::string> unavailable;
  std::vector<uint32_t> browsers;  // the browser process of each view started
  std::vector<HWND> shown;         // each shown_changed
  int browser_ended = 0;
  std::unique_ptr<PageHost> host;

  // Whether the window was made; with `settle`, once the view's making ended.
  bool create(PageHostOptions options = {.user_data_folder = L"C:\\profile"}, bool settle = true) {
    host = make_webview2_host(
        [this](const wchar_t* folder,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
          folders.push_back(folder ? folder : L"");
          if (FAILED(refuse)) return refuse;
          fake::later(
              [this, result = fail,
               handler =
                   com::Ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(
                       done)] {
                handler->Invoke(result, SUCCEEDED(result) ? environment.get() : nullptr);
              });
          return S_OK;
        });
    PageHostEvents events{
        .close_requested = [this] { return close_requested(); },
        .closed = [this] { ++closed; },
        .call = [this](uint64_t id, std::string message) { calls.emplace_back(id, message); },
        .unavailable = [this](std::string user_text,
                              std::string) { unavailable.push_back(user_text); },
        .view_started = [this](uint32_t pid) { browsers.push_back(pid); },
        .shown_changed = [this](HWND w) { shown.push_back(w); },
        .browser_ended = [this] { ++browser_ended; },
    };
    auto made = host->create(context, nullptr, std::move(events), std::move(options));
    if (!made) ADD_FAILURE() << made.error();
    if (settle) {
      EXPECT_TRUE(fake::settle());
    }
    return static_cast<bool>(made);
  }
  ~Host() {
    host.reset();
    pump_until([] { return true; });
  }

  fake::Controller& controller() { return *environment->controllers.back().get(); }
  fake::WebView& view() { return *controller().view.get(); }

  // The response the view's WebResourceRequested handler gives for the address.
  com::Ptr<fake::Response> request(const std::wstring& uri) {
    auto args = com::Ptr<fake::ResourceArgs>::adopt(new fake::ResourceArgs);
    args->request->uri = uri;
    view().on_resource->Invoke(&view(), args.get());
    return args->response;
  }
  void message(const std::wstring& source, const std::wstring& text) {
    auto args = com::Ptr<fake::MessageArgs>::adopt(new fake::MessageArgs);
    args->source = source;
    args->text = text;
    view().on_message->Invoke(&view(), args.get());
  }
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = com::Ptr<fake::ProcessFailedArgs>::adopt(new fake::ProcessFailedArgs);
    args->kind = kind;
    // Held through the call, as the view holds it.
    auto handler = view().on_process_failed;
    handler->Invoke(&view(), args.get());
    EXPECT_TRUE(fake::settle());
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

// Until the page paints, the window and the view show the theme's colour.
TEST(PageHost, TheWindowShowsTheThemesColourBeforeThePagePaints) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Host h;
    ASSERT_TRUE(h.create({.user_data_folder = L"C:\\profile", .dark = dark}));
    const COLORREF want = dark ? kDarkBackground : kLightBackground;
    const COREWEBVIEW2_COLOR& view = h.controller().background;
    EXPECT_EQ(RGB(view.R, view.G, view.B), want);
    EXPECT_EQ(view.A, 255);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(main_window(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    EXPECT_EQ(GetPixel(dc, 4, 4), want);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
  }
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

TEST(PageHost, BridgeCallsComeFromTheOwnPageOnlyAndRepliesReturnOnTheMainThread) {
  test::DataFolder data;
  core::open_log();
  Host h;
  ASSERT_TRUE(h.create());
  h.message(L"https://trovik.localhost/index.html", L"7:{\"cmd\":\"overview\",\"args\":{}}");
  // Not calls: another page, and messages not in the bridge's form.
  h.message(L"https://example.com/", L"8:{\"cmd\":\"quit_app\"}");
  h.message(L"https://example.com/other", L"9:{\"cmd\":\"quit_app\"}");
  h.message(L"https://trovik.localhost/index.html", L"{\"cmd\":\"overview\"}");
  h.message(L"https://trovik.localhost/index.html", L"x1:{}");
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(h.calls[0].first, 7u);
  EXPECT_EQ(h.calls[0].second, "{\"cmd\":\"overview\",\"args\":{}}");
  core::close_log();
  std::string log = test::read_file(data.logs() / "trovik.log");
  const std::string line = "a message from https://example.com/ to the command bridge was ignored";
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("was ignored", first + line.size()), std::string::npos) << "once: " << log;

  // The command finishes on another thread; the page gets the reply on the
  // window's thread, with the call's id.
  std::thread worker([&] { h.host->reply(7, R"({"ok":true,"value":{"cpu":12}})"); });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return !h.view().log.posted.empty(); }));
  EXPECT_EQ(h.view().log.posted[0], LR"({"id":7,"answer":{"ok":true,"value":{"cpu":12}}})");
  EXPECT_EQ(h.view().log.posted_on[0], std::this_thread::get_id());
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
  EXPECT_FALSE(h.view().on_message) << "the view let go of the host's handlers";
}

// The private profile is free once the browser has ended, which the
// environment tells after the window went.
TEST(PageHost, TheBrowsersEndIsToldAfterTheWindowWent) {
  Host h;
  ASSERT_TRUE(h.create());
  h.host->close();
  EXPECT_EQ(h.browser_ended, 0);
  auto exited = h.environment->on_browser_exited;
  ASSERT_TRUE(exited);
  exited->Invoke(h.environment.get(), nullptr);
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

TEST(PageHost, ABrowserThatEndsIsStartedAnewOnceThenGivenUp) {
  Host h;
  ASSERT_TRUE(h.create());
  h.host->show();
  // The page's own process: the page is loaded again.
  h.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(h.view().log.steps.back(), "reload");

  h.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_TRUE(h.environment->controllers[0]->closed);
  EXPECT_FALSE(h.environment->controllers[0]->view->on_message)
      << "the old view let go of the host's handlers";
  // The new view is made once the old browser has ended.
  EXPECT_EQ(h.folders.size(), 1u);
  auto exited = h.environment->on_browser_exited;
  ASSERT_TRUE(exited);
  exited->Invoke(h.environment.get(), nullptr);
  ASSERT_TRUE(fake::settle());
  ASSERT_EQ(h.folders.size(), 2u);
  ASSERT_EQ(h.environment->controllers.size(), 2u);
  EXPECT_EQ(h.browsers, (std::vector<uint32_t>{4242, 4242}));
  EXPECT_EQ(h.view().log.steps.back(), "navigate https://trovik.localhost/index.html");
  EXPECT_TRUE(h.controller().visible) << "the new view shows as the window does";
  EXPECT_TRUE(h.unavailable.empty());

  h.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_EQ(h.folders.size(), 2u);
  ASSERT_EQ(h.unavailable.size(), 1u);
  EXPECT_NE(h.unavailable[0].find("stopped working"), std::string::npos);
  EXPECT_EQ(main_window(), nullptr);
  EXPECT_EQ(h.closed, 0);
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

// A view hidden for a while is asked to suspend; one shown again is not.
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
