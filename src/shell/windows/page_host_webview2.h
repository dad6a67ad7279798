// The page host with a WebView2 view: the window, the view's settings, the
// page files served from the embedded table on the program's own origin, and
// the command bridge. The environment comes from a function, so that tests
// can put fakes of the environment, controller and view in its place.
#pragma once

#include <WebView2.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/windows/page_host.h"

namespace trovik::shell {

// The origin the page is served from; nothing else is ever loaded.
inline constexpr std::wstring_view kPageOrigin = L"https://trovik.localhost/";

// Starts making a WebView2 environment that keeps its profile in the
// folder; `done` gets the environment or the failure. An error returned here
// means `done` is never called.
using MakeEnvironment =
    std::function<HRESULT(const wchar_t* user_data_folder,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// The system's WebView2 runtime, through the loader DLL that lies beside the
// program (loaded by its full path, never through the search path).
MakeEnvironment runtime_environment();

// How long a view made anew after its browser failed waits for the old
// browser's end (its profile free again) before it is made all the same.
inline constexpr std::chrono::milliseconds kRestartWait = std::chrono::seconds(10);
// The window's timer that ends that wait.
inline constexpr UINT_PTR kRestartTimer = 2;

std::unique_ptr<PageHost> make_webview2_host(MakeEnvironment make,
                                             std::chrono::milliseconds restart_wait = kRestartWait);

// How many calls of the runtime's, and tasks a host posted, came after their
// host was gone and were stopped, in this process.
size_t page_host_calls_stopped();

// For tests, which follow a host's life through the runtime's events: its
// life now by name ("" for a host of another kind), and each move its life
// may make ("from --turn--> to") with how often hosts made it in this
// process.
std::string_view page_host_life(const PageHost& host);
struct LifeMove {
  std::string move;
  size_t taken = 0;
};
std::vector<LifeMove> page_host_moves();

// Where the window goes in the work area of the screen it opens on: its
// outer `size` cut to the area (but never below `least` where that fits),
// centred when asked, else at the area's origin; never above or left of it.
RECT place_in_work_area(SIZE size, SIZE least, const RECT& area, bool centred);

// Sets one attribute of a window, as DwmSetWindowAttribute does.
using SetWindowAttribute = std::function<HRESULT(HWND, DWORD, const void*, DWORD)>;

// The window's title bar dark or light through `set`: Windows 10 takes the
// attribute 20 from 20H1 on, 19 in 1809 to 1909. False when neither is
// taken (earlier Windows, whose title bar stays light).
bool set_dark_caption(HWND window, bool dark, const SetWindowAttribute& set);

}  // namespace trovik::shell
