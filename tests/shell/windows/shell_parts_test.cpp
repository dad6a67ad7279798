// The Windows shell's parts that real Windows treats differently from Wine,
// driven with the answers the system documents: a taskbar that refuses the
// icon at first, the message filter of a program started as administrator,
// a hand-over to an instance that runs as administrator, and two starts at
// the same moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/test_support.h"
#include "platform/child.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "shell/windows/instance_windows.h"
#include "shell/windows/message_window.h"
#include "shell/windows/page_host.h"
#include "shell/windows/tray_windows.h"

namespace trovik::shell {
namespace {

using namespace std::chrono_literals;

// Runs the thread's messages until `done` or the deadline.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 10s) {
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

// A taskbar that refuses every call until it has seen `refusals` of them, and
// notes each call's message.
struct FakeTaskbar {
  int refusals = 0;
  bool add_landed_anyway = false;  // a refused add that the taskbar carried out later
  bool holds_icon = false;
  std::vector<DWORD> calls;

  NotifyIconCall call() {
    return [this](DWORD message, NOTIFYICONDATAW*) -> BOOL {
      calls.push_back(message);
      if (refusals > 0) {
        --refusals;
        if (message == NIM_ADD && add_landed_anyway) holds_icon = true;
        return FALSE;
      }
      switch (message) {
        case NIM_ADD:
          if (holds_icon) return FALSE;  // the same id twice
          holds_icon = true;
          return TRUE;
        case NIM_MODIFY: return holds_icon;
        case NIM_DELETE: {
          bool had = holds_icon;
          holds_icon = false;
          return had;
        }
        default: return TRUE;
      }
    };
  }
  int count(DWORD message) const {
    int n = 0;
    for (DWORD m : calls) n += m == message;
    return n;
  }
};

// The shell's window: timers and the tray's messages come to it.
struct TrayWindow {
  Tray* tray = nullptr;
  MessageHandler handler = [this](UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_TIMER && tray && tray->on_timer(wparam)) return 0;
    return std::nullopt;
  };
  HWND window = create_message_window(L"trovik-test-tray", L"", true, &handler);
  ~TrayWindow() { DestroyWindow(window); }
};

constexpr UINT kCallback = WM_APP + 2;

// Private profiles of earlier runs go once their process has ended; those
// of a running process, and anything else, stay. A link in a leftover's
// place, or inside one, goes as a link: the folder it leads to keeps its
// files.
TEST(PrivateProfiles, LeftoversOfEndedRunsAreSwept) {
  namespace fs = std::filesystem;
  test::TempDir root, outside;
  const std::string self = std::to_string(GetCurrentProcessId());
  // An id no process has (ids are multiples of 4).
  const std::string gone = "4294967293";
  const std::vector<std::string> names = {
      "Trovik-webview-" + gone + "-0", "Trovik-webview-" + gone + "-12",
      "Trovik-webview-" + self + "-0", "Trovik-webview-x-0",
      "Trovik-webview-" + gone,        "Trovik-webview-" + gone + "-1-2",
      "Trovik-webview-4294967296-0",   "Trovik-webview-+" + gone + "-0",
      "Other-" + gone + "-0"};
  for (const std::string& name : names) fs::create_directories(root / name / "Default");
  test::write_file(root / ("Trovik-webview-" + gone + "-0") / "Default" / "Cookies", "x");
  fs::create_directories(outside / "precious");
  test::write_file(outside / "precious" / "keep.txt", "keep me");
  test::FolderLink inside(root / ("Trovik-webview-" + gone + "-0") / "Default" / "link",
                          outside / "precious");
  test::FolderLink in_place(root / ("Trovik-webview-" + gone + "-3"), outside / "precious");
  const bool links = inside.made() && in_place.made();
  shell::sweep_private_profiles(root.path());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = {"Other-" + gone + "-0",
                                   "Trovik-webview-" + gone,
                                   "Trovik-webview-" + gone + "-1-2",
                                   "Trovik-webview-4294967296-0",
                                   "Trovik-webview-+" + gone + "-0",
                                   "Trovik-webview-" + self + "-0",
                                   "Trovik-webview-x-0"};
  // Wine 8 lets no Windows call remove a Unix link to a folder (see
  // remove_tree_test.cpp): the links and what holds them stay there.
  if (links && test::running_under_wine()) {
    want.push_back("Trovik-webview-" + gone + "-0");
    want.push_back("Trovik-webview-" + gone + "-3");
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  if (!links) GTEST_SKIP() << "no links here: the links were not tried";
  EXPECT_EQ(test::read_file(outside / "precious" / "keep.txt"), "keep me");
  EXPECT_FALSE(fs::exists(root / ("Trovik-webview-" + gone + "-0") / "Default" / "Cookies"));
}

// The window's colours: the theme chosen, else the one Windows gives apps.
TEST(Theme, TheWindowIsDarkWhenTheThemeOrTheSystemSaysSo) {
  struct Case {
    const char* theme;
    bool system_dark, dark;
  };
  for (const Case& c : {Case{"dark", false, true}, Case{"light", true, false},
                        Case{"system", true, true}, Case{"system", false, false}}) {
    EXPECT_EQ(dark_window(c.theme, c.system_dark), c.dark) << c.theme << " " << c.system_dark;
  }
}

TEST(Tray, ARefusedAddIsOfferedAgainUntilItLands) {
  struct Case {
    const char* what;
    int refusals;
    bool landed_anyway;
    int adds;  // NIM_ADD calls in all
  };
  const Case cases[] = {
      {"accepted at once", 0, false, 1},
      // Refused twice (modify, add), then the modify of the first retry
      // finds nothing and the add lands.
      {"a busy taskbar", 2, false, 2},
      // The first add was refused but carried out: the retry's modify finds
      // the icon, and it is never added twice.
      {"a refused add that landed", 2, true, 1},
  };
  for (const auto& c : cases) {
    TrayWindow owner;
    ASSERT_NE(owner.window, nullptr);
    FakeTaskbar taskbar{.refusals = c.refusals, .add_landed_anyway = c.landed_anyway};
    Tray tray(taskbar.call(), {.every = 20ms, .attempts = 30});
    owner.tray = &tray;
    ASSERT_TRUE(tray.create(owner.window, kCallback, nullptr, {}));
    EXPECT_TRUE(pump_until([&] { return tray.shown(); })) << c.what;
    EXPECT_TRUE(taskbar.holds_icon) << c.what;
    EXPECT_EQ(taskbar.count(NIM_ADD), c.adds) << c.what;
    EXPECT_EQ(taskbar.count(NIM_SETVERSION), 1) << c.what;
    tray.remove();
    EXPECT_FALSE(taskbar.holds_icon) << c.what;
    tray.remove();  // nothing left to take out
    EXPECT_EQ(taskbar.count(NIM_DELETE), 1) << c.what;
  }
}

TEST(Tray, BalloonsAndRemovalFollowWhatTheTaskbarHolds) {
  TrayWindow owner;
  FakeTaskbar taskbar{.refusals = 1'000'000};
  Tray tray(taskbar.call(), {.every = 10ms, .attempts = 3});
  owner.tray = &tray;
  ASSERT_TRUE(tray.create(owner.window, kCallback, nullptr, {}));
  // The first try and three more, then it waits for the taskbar to announce
  // itself.
  pump_until([&] { return taskbar.count(NIM_ADD) >= 4; }, 5s);
  pump_until([] { return false; }, 150ms);
  EXPECT_EQ(taskbar.count(NIM_ADD), 4);
  EXPECT_FALSE(tray.shown());
  size_t calls = taskbar.calls.size();
  tray.notify("Title", "Body");
  tray.remove();
  EXPECT_EQ(taskbar.calls.size(), calls);  // no balloon and no delete for an icon not shown

  // The taskbar (re)starts: a fresh round of tries, and this one lands.
  taskbar.refusals = 0;
  tray.add_again();
  EXPECT_TRUE(tray.shown());
  tray.notify("Title", "Body");
  EXPECT_EQ(taskbar.calls.back(), static_cast<DWORD>(NIM_MODIFY));
}

TEST(Tray, RemovalStopsTheRetries) {
  TrayWindow owner;
  FakeTaskbar taskbar{.refusals = 1'000'000};
  Tray tray(taskbar.call(), {.every = 10ms, .attempts = 30});
  owner.tray = &tray;
  ASSERT_TRUE(tray.create(owner.window, kCallback, nullptr, {}));
  tray.remove();
  size_t calls = taskbar.calls.size();
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(taskbar.calls.size(), calls);
}

// ---- the message filter and the hand-over ----------------------------------

struct FilterCall {
  HWND window;
  UINT message;
  DWORD action;
};
std::vector<FilterCall> filter_calls;

BOOL WINAPI record_filter(HWND window, UINT message, DWORD action, PCHANGEFILTERSTRUCT) {
  filter_calls.push_back({window, message, action});
  return TRUE;
}

TEST(HandoverWindow, LetsTheHandOverThroughFromLowerIntegrity) {
  filter_calls.clear();
  set_message_filter_call(record_filter);
  instance::Names names{L"", L"trovik-test-sic", L"trovik-test-siw"};
  HWND window = instance::create_handover_window(names, {});
  set_message_filter_call(nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(filter_calls.size(), 1u);
  EXPECT_EQ(filter_calls[0].window, window);
  EXPECT_EQ(filter_calls[0].message, static_cast<UINT>(WM_COPYDATA));
  EXPECT_EQ(filter_calls[0].action, static_cast<DWORD>(MSGFLT_ALLOW));
  // The system's own call answers for a window of this process.
  EXPECT_TRUE(allow_from_lower_integrity(window, WM_COPYDATA));
  DestroyWindow(window);
}

TEST(Claim, AnInstanceAsAdministratorIsToldApartFromTheOthers) {
  using instance::Role;
  struct NoWindow {
    DWORD mutex_error;
    DWORD wait;
    Role role;
  };
  const NoWindow no_window[] = {
      // Made by an instance as administrator: this user may not open it.
      {ERROR_ACCESS_DENIED, WAIT_FAILED, Role::elevated_elsewhere},
      {0, WAIT_OBJECT_0, Role::first},  // left by an instance that ended
      {0, WAIT_ABANDONED, Role::first},
      {0, WAIT_TIMEOUT, Role::alone},  // held, but no window to hand over to
      {ERROR_INVALID_HANDLE, WAIT_FAILED, Role::alone},
  };
  for (const auto& c : no_window) {
    EXPECT_EQ(instance::role_without_window(c.mutex_error, c.wait), c.role)
        << c.mutex_error << " " << c.wait;
  }
  struct Sent {
    bool sent;
    DWORD error;
    Role role;
  };
  const Sent sent[] = {
      {true, 0, Role::handed_over},
      // Blocked by the receiver's higher integrity level.
      {false, ERROR_ACCESS_DENIED, Role::elevated_elsewhere},
      // Busy or slow: it is there and takes it later.
      {false, ERROR_TIMEOUT, Role::handed_over},
      {false, 0, Role::handed_over},
  };
  for (const auto& c : sent) {
    EXPECT_EQ(instance::role_after_send(c.sent, c.error), c.role) << c.sent << " " << c.error;
  }
}

// ---- two starts at once --------------------------------------------------------

constexpr const char* kFirstId = "TVK_CLAIM_FIRST_ID";
constexpr const char* kFirstMode = "TVK_CLAIM_FIRST_MODE";
constexpr DWORD kFirstPauseMs = 1000;

// The first of two starts, run only as the child of the test below
// (disabled, so that no listing of the tests shows it as skipped): it takes
// the mutex, and only a moment later makes its hand-over window and waits for
// the hand-over ("window"), or ends having made none ("ends").
TEST(ClaimFirstStart, DISABLED_TakesTheMutexThenMakesItsWindow) {
  auto id = platform::get_env(kFirstId);
  auto mode = platform::get_env(kFirstMode);
  if (!id || !mode) GTEST_SKIP() << "runs as the child of Claim.AStartBesideTheFirst...";
  instance::Names names = instance::instance_names(*id);
  // The window system is ready before the mutex is taken, so that the window
  // comes as soon as the pause is over.
  HWND warm =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  DestroyWindow(warm);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  Sleep(kFirstPauseMs);
  if (*mode == "ends") return;  // the mutex is let go as the process ends
  bool handed = false;
  HWND window = instance::create_handover_window(
      names, {.on_handover = [&](const instance::Handover& h) { handed = h.cwd == "C:\\second"; }});
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(pump_until([&] { return handed; }, 60s)) << "no hand-over came";
  DestroyWindow(window);
}

// A start that finds the mutex taken but no window yet (the first start of a
// pair started together has not made it) waits for the window, or for the
// mutex should the first one end, and does not run as a second instance.
TEST(Claim, AStartBesideTheFirstWaitsForItsWindowOrItsEnd) {
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe);
  struct Case {
    const char* mode;
    instance::Role role;
  };
  for (const Case& c :
       {Case{"window", instance::Role::handed_over}, Case{"ends", instance::Role::first}}) {
    std::string id = "trovik-claim-test-" + std::to_string(GetCurrentProcessId()) + "-" + c.mode;
    instance::Names names = instance::instance_names(id);
    platform::ChildCommand cmd{
        .program = platform::path_to_utf8(*exe),
        .args = {"--gtest_also_run_disabled_tests",
                 "--gtest_filter=ClaimFirstStart.DISABLED_TakesTheMutexThenMakesItsWindow"},
        .env = {{kFirstId, id}, {kFirstMode, c.mode}},
        .time_limit_ms = 120'000};
    Result<platform::ChildOutput> first = err("not run");
    std::thread runner([&] { first = platform::run_child(cmd); });
    // This start begins once the first holds the mutex.
    bool held = pump_until(
        [&] {
          HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, names.mutex.c_str());
          if (m) CloseHandle(m);
          return m != nullptr;
        },
        60s);
    instance::Role role = instance::Role::alone;
    if (held) {
      instance::Claim claim = instance::claim(names, instance::encode_handover("C:\\second", {}));
      role = claim.role;
      if (claim.mutex) CloseHandle(claim.mutex);
    }
    runner.join();
    ASSERT_TRUE(held) << c.mode << ": the first start never took the mutex";
    EXPECT_EQ(role, c.role) << c.mode;
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->exit_code, 0u) << c.mode << "\n" << first->out << first->err;
  }
}

}  // namespace
}  // namespace trovik::shell
