// Fakes of the WebView2 environment, controller, view and event arguments,
// built against the SDK's real header: each records what the page host asks
// of it, and the tests raise the view's events through the handlers the host
// registered. Like the real runtime they complete asynchronous calls later,
// from the thread's message queue, never inside the call; hand out a token
// of its own for each registration; refuse to suspend a visible view; run
// the thread's messages when a view is closed, after which the browser of
// its last view ends; and fail to make a view whose window went meanwhile
// (a browser left with no view then ends too).
// What the runtime's contract forbids (a message loop inside one of its
// handlers, a registration removed with another's token, a visible view
// suspended) is noted in misuses(), which every test expects empty.
#pragma once

#include <WebView2.h>
#include <objidl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/windows/com.h"

namespace trovik::fake {

namespace com = shell::com;

// Whether the runtime is calling one of the host's handlers, and what the
// host did that the runtime's contract forbids.
struct Runtime {
  // A count and not a flag, because handlers can nest: a completion that runs the message loop
  // lets the next one start inside it, which takes depth from 1 to 2 and back to 1, and
  // in_handler() must still be true for the outer one.
  int depth = 0;
  std::vector<std::string> misuses;
  // Shared by the registrations of all the fakes and raised before use, so the first token given
  // out is 101 and no two are alike. None is 0, the token of an empty Registration, so a real
  // token never matches an empty slot.
  int64_t last_token = 100;
  std::vector<IID> refused;  // interfaces asked of a fake that has none of them
};
inline Runtime& runtime() {
  // One state for the whole process: misuses, tokens and refused ids carry over from one test to
  // the next unless a test clears them.
  static Runtime r;
  return r;
}
inline std::vector<std::string>& misuses() { return runtime().misuses; }
inline bool in_handler() { return runtime().depth > 0; }
inline void misuse(std::string what) { runtime().misuses.push_back(std::move(what)); }

// Runs `fn` as the runtime runs the host's handlers.
template <class Fn>
void as_runtime(Fn&& fn) {
  // The depth goes up around the call itself, so whatever the host does from inside fn, however
  // deep, is seen as done in a handler. Controller::Close relies on this to notice a close at a
  // forbidden moment.
  ++runtime().depth;
  fn();
  --runtime().depth;
}

// Completions waiting for the thread's message loop.
struct Queue {
  static constexpr UINT kRun = WM_APP + 1;
  std::deque<std::function<void()>> waiting;
  HWND window = nullptr;

  // One kRun message runs one completion, oldest first. A message that finds the queue empty does
  // nothing, so a surplus one is harmless. Other messages go to the default procedure.
  static LRESULT CALLBACK run_one(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kRun) return DefWindowProcW(w, message, wparam, lparam);
    Queue& q = get();
    if (q.waiting.empty()) return 0;
    // Moved out and popped before it runs, since the completion may queue more work or run the
    // message loop and come back in here. Left at the front, it would be started a second time by
    // that inner call.
    auto next = std::move(q.waiting.front());
    q.waiting.pop_front();
    as_runtime(next);
    return 0;
  }
  // The window is made on the first call and belongs to the thread that makes that call, so the
  // posted messages arrive there and nowhere else. The fakes must therefore first be used on the
  // thread that runs the message loop; the queue itself has no lock.
  static Queue& get() {
    static Queue q;
    if (!q.window) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = run_one;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"Trovik.FakeQueue";
      RegisterClassW(&wc);
      q.window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
    }
    return q;
  }
};

// Runs `fn` later, from the thread's message loop.
inline void later(std::function<void()> fn) {
  // Posting never calls the window procedure directly, which is what keeps a completion from
  // running inside the call that asked for it. The work is queued before its message is posted, so
  // the message finds it waiting.
  Queue& q = Queue::get();
  q.waiting.push_back(std::move(fn));
  PostMessageW(q.window, Queue::kRun, 0, 0);
}

// Runs the messages waiting now, as the runtime does inside some calls.
inline void pump() {
  MSG msg;
  // Takes messages for any window of the thread, not just the queue's: the host's own timers and
  // window messages are dispatched here too. Code that calls this must be ready to be entered
  // again.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Runs the thread's messages until every completion waiting has run.
inline bool settle(std::chrono::milliseconds limit = std::chrono::minutes(5)) {
  // The deadline is looked at between rounds of messages. The default is long because it only
  // bounds a hang; a settled queue returns at once.
  auto deadline = std::chrono::steady_clock::now() + limit;
  Queue& q = Queue::get();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Tested after the messages have been drained, because a completion may queue another: if A
    // queues B, B's message is normally taken in the same round, and if not, the loop goes round
    // again. Even with nothing waiting at the start, pending messages are dispatched once.
    if (q.waiting.empty()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Sleeps until a message arrives, but 10 ms at most, so that the deadline is still looked at
    // when no message comes.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// What a fake method does not need to do.
#define TVK_UNUSED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// IUnknown for a fake that answers to the interface ids listed.
#define TVK_UNKNOWN(...)                                                       \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override { \
    for (const IID* iid : {&IID_IUnknown, __VA_ARGS__}) {                      \
      if (IsEqualIID(riid, *iid)) {                                            \
        *out = this;                                                           \
        AddRef();                                                              \
        return S_OK;                                                           \
      }                                                                        \
    }                                                                          \
    *out = nullptr;                                                            \
    runtime().refused.push_back(riid);                                         \
    return E_NOINTERFACE;                                                      \
  }                                                                            \
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }                \
  ULONG STDMETHODCALLTYPE Release() override {                                 \
    ULONG left = --refs_;                                                      \
    if (left == 0) delete this;                                                \
    return left;                                                               \
  }                                                                            \
  std::atomic<ULONG> refs_{1};

// One registration of a handler for an event: a token of its own, which
// alone removes it.
template <class Handler>
struct Registration {
  com::Ptr<Handler> handler;
  int64_t token = 0;
  explicit operator bool() const { return static_cast<bool>(handler); }
  Handler* operator->() const { return handler.get(); }
  Handler* get() const { return handler.get(); }
  void add(Handler* h, EventRegistrationToken* t) {
    // There is one slot for each event: a second add replaces the first handler and its token, and
    // the first token is then no longer accepted by remove.
    handler = com::Ptr<Handler>::share(h);
    token = ++runtime().last_token;
    t->value = token;
  }
  void remove(EventRegistrationToken t, const char* event) {
    // A wrong token leaves the handler in place, so the event still shows in registered(). With
    // navigation holding token 102 and messages 105, removing WebMessageReceived with 102 is noted
    // as a misuse and messages keep coming.
    if (t.value != token) {
      misuse(std::string("remove_") + event + " with a token not its own");
      return;
    }
    handler.reset();
  }
};

// Text handed out as WebView2 does: allocated with CoTaskMemAlloc.
inline HRESULT give_text(const std::wstring& text, LPWSTR* out) {
  // The terminating null is counted: "abc" takes 4 characters of 2 bytes, 8 bytes in all. The
  // caller owns the block and frees it with CoTaskMemFree.
  auto bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

// Keeps what the host puts, by the name of the setting, so a test can look up a flag such as
// "AreDevToolsEnabled" in values.
struct Settings final : ICoreWebView2Settings4 {
  // Each of these interfaces extends the one before it, so the same pointer is right for whichever
  // id is asked for. An id not listed gets E_NOINTERFACE and is noted in refused.
  TVK_UNKNOWN(&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
              &IID_ICoreWebView2Settings4)
  std::map<std::string, BOOL> values;

#define TVK_FLAG(name)                                     \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* v) override { \
    *v = values.count(#name) ? values[#name] : TRUE;       \
    return S_OK;                                           \
  }                                                        \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override {  \
    values[#name] = v;                                     \
    return S_OK;                                           \
  }
  // A flag the host never put reads TRUE, and reading it adds no entry to values. A test can thus
  // tell a flag put to TRUE from one left untouched by whether the name is there.
  TVK_FLAG(IsScriptEnabled)
  TVK_FLAG(IsWebMessageEnabled)
  TVK_FLAG(AreDefaultScriptDialogsEnabled)
  TVK_FLAG(IsStatusBarEnabled)
  TVK_FLAG(AreDevToolsEnabled)
  TVK_FLAG(AreDefaultContextMenusEnabled)
  TVK_FLAG(AreHostObjectsAllowed)
  TVK_FLAG(IsZoomControlEnabled)
  TVK_FLAG(IsBuiltInErrorPageEnabled)
  TVK_FLAG(AreBrowserAcceleratorKeysEnabled)
  TVK_FLAG(IsPasswordAutosaveEnabled)
  TVK_FLAG(IsGeneralAutofillEnabled)
#undef TVK_FLAG
  TVK_UNUSED(get_UserAgent, LPWSTR*)
  TVK_UNUSED(put_UserAgent, LPCWSTR)

 private:
  // Private, so that a fake can only be made with new and goes with its last Release; one placed
  // on the stack would not compile. The other fakes do the same.
  ~Settings() = default;
};

// What the host did to the view, in order.
struct ViewLog {
  // "filter <uri>", "script", "script taken" (its completion), "navigate <uri>", "reload"
  std::vector<std::string> steps;
  // The full text of each script, in the order of the "script" steps.
  std::vector<std::wstring> scripts;
  std::vector<std::wstring> posted;  // PostWebMessageAsJson
  // The thread of each post, at the same index as its text in posted. WebView2 objects belong to
  // the thread that made them, so a test can check here that the host posted from that one.
  std::vector<std::thread::id> posted_on;
};

// Answers up to ICoreWebView2_3, the interface that brings TrySuspend. It does nothing by itself:
// navigation, messages and failures happen when a test calls the handler kept in the matching
// slot.
struct WebView final : ICoreWebView2_3 {
  TVK_UNKNOWN(&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3)
  int suspends = 0;               // TrySuspend
  // Points into the controller and is null for a view made without one; TrySuspend then takes the
  // view as not visible.
  const BOOL* visible = nullptr;  // its controller's IsVisible
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* done) override {
    // The host has to put IsVisible to FALSE first. A refused call is not counted in suspends, and
    // its completion handler is never called: the error comes back from the call itself.
    if (visible && *visible) {
      misuse("TrySuspend on a visible view");
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    ++suspends;
    if (done) {
      // The lambda holds a reference to the handler, because the host may let go of its own as
      // soon as this call returns.
      later([handler = com::Ptr<ICoreWebView2TrySuspendCompletedHandler>::share(done)] {
        handler->Invoke(S_OK, TRUE);
      });
    }
    return S_OK;
  }
  TVK_UNUSED(Resume)
  TVK_UNUSED(get_IsSuspended, BOOL*)
  TVK_UNUSED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR,
             COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND)
  TVK_UNUSED(ClearVirtualHostNameToFolderMapping, LPCWSTR)
  TVK_UNUSED(add_WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_WebResourceResponseReceived, EventRegistrationToken)
  TVK_UNUSED(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
  TVK_UNUSED(add_DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_DOMContentLoaded, EventRegistrationToken)
  TVK_UNUSED(get_CookieManager, ICoreWebView2CookieManager**)
  TVK_UNUSED(get_Environment, ICoreWebView2Environment**)
  ViewLog log;
  // A new fake starts with a reference count of one, and adopt takes that reference over. share is
  // for a pointer that someone else holds as well.
  com::Ptr<Settings> settings = com::Ptr<Settings>::adopt(new Settings);
  Registration<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
  Registration<ICoreWebView2NavigationStartingEventHandler> on_navigation;
  Registration<ICoreWebView2NavigationStartingEventHandler> on_frame_navigation;
  Registration<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  Registration<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  Registration<ICoreWebView2ProcessFailedEventHandler> on_process_failed;
  Registration<ICoreWebView2PermissionRequestedEventHandler> on_permission;

  // The events a handler is registered for.
  std::vector<std::string> registered() const {
    // Listed in this fixed order, not in the order of registration, so a test can compare with a
    // constant list.
    std::vector<std::string> out;
    if (on_resource) out.push_back("WebResourceRequested");
    if (on_navigation) out.push_back("NavigationStarting");
    if (on_frame_navigation) out.push_back("FrameNavigationStarting");
    if (on_new_window) out.push_back("NewWindowRequested");
    if (on_message) out.push_back("WebMessageReceived");
    if (on_process_failed) out.push_back("ProcessFailed");
    if (on_permission) out.push_back("PermissionRequested");
    return out;
  }
  // The events still registered when the view was closed.
  std::vector<std::string> left_at_close;
  // Closed with its controller: the handlers are let go of.
  void let_go() {
    // An emptied slot has token 0, so removing a registration after the view was closed counts as
    // a misuse: the host has to remove its handlers before Close, and left_at_close shows which
    // ones it did not.
    on_resource = {};
    on_navigation = {};
    on_frame_navigation = {};
    on_new_window = {};
    on_message = {};
    on_process_failed = {};
    on_permission = {};
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    // By the COM rule a pointer handed out carries a reference that the caller releases. Without
    // the AddRef the host's Release would take away the one this view holds. get_CoreWebView2 and
    // get_Request do the same.
    settings->AddRef();
    *out = settings.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Only noted: no NavigationStarting is raised and no page loads, so a test that wants the
    // event raises it itself.
    log.steps.push_back("navigate " + narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    // Noted as the call comes, while "script taken" is noted when its completion runs. A host that
    // waits gives "script", "script taken", "navigate ..."; a "navigate" between the first two
    // means it did not wait.
    log.steps.push_back("script");
    log.scripts.push_back(script);
    // Taken later, as by the real view: the host must wait for it.
    if (done) {
      // keep holds the view until the completion has run, since the raw this does not: the host
      // may close and release everything while it is still queued.
      later([this, keep = com::Ptr<WebView>::share(this),
             handler =
                 com::Ptr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(
                     done)] {
        log.steps.push_back("script taken");
        handler->Invoke(S_OK, L"script-1");
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // The resource context follows the address as its number, so a filter for all contexts, whose
    // value is 0, ends in " 0".
    log.steps.push_back("filter " + narrow(uri) + " " + std::to_string(static_cast<int>(context)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    log.posted.push_back(json);
    log.posted_on.push_back(std::this_thread::get_id());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    log.steps.push_back("reload");
    return S_OK;
  }

#define TVK_EVENT(name, Handler, slot)                                                   \
  HRESULT STDMETHODCALLTYPE add_##name(Handler* h, EventRegistrationToken* t) override { \
    slot.add(h, t);                                                                      \
    return S_OK;                                                                         \
  }                                                                                      \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken t) override {           \
    slot.remove(t, #name);                                                               \
    return S_OK;                                                                         \
  }
  // The event's name makes the add_ and remove_ methods and also the text of a misuse. Both
  // navigation events take the same handler type, so the compiler cannot catch a mix-up of the
  // two; the separate slots and tokens do.
  TVK_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, on_resource)
  TVK_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, on_navigation)
  TVK_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
            on_frame_navigation)
  TVK_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, on_new_window)
  TVK_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, on_message)
  TVK_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, on_process_failed)
  TVK_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, on_permission)
#undef TVK_EVENT

  TVK_UNUSED(get_Source, LPWSTR*)
  TVK_UNUSED(NavigateToString, LPCWSTR)
  TVK_UNUSED(add_ContentLoading, ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*)
  TVK_UNUSED(remove_ContentLoading, EventRegistrationToken)
  TVK_UNUSED(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
  TVK_UNUSED(remove_SourceChanged, EventRegistrationToken)
  TVK_UNUSED(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
  TVK_UNUSED(remove_HistoryChanged, EventRegistrationToken)
  TVK_UNUSED(add_NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_NavigationCompleted, EventRegistrationToken)
  TVK_UNUSED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_FrameNavigationCompleted, EventRegistrationToken)
  TVK_UNUSED(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_ScriptDialogOpening, EventRegistrationToken)
  TVK_UNUSED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  TVK_UNUSED(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
  TVK_UNUSED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
             ICoreWebView2CapturePreviewCompletedHandler*)
  TVK_UNUSED(PostWebMessageAsString, LPCWSTR)
  TVK_UNUSED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
             ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override {
    *pid = browser_pid;
    return S_OK;
  }
  UINT32 browser_pid = 4242;
  TVK_UNUSED(get_CanGoBack, BOOL*)
  TVK_UNUSED(get_CanGoForward, BOOL*)
  TVK_UNUSED(GoBack)
  TVK_UNUSED(GoForward)
  TVK_UNUSED(GetDevToolsProtocolEventReceiver, LPCWSTR,
             ICoreWebView2DevToolsProtocolEventReceiver**)
  TVK_UNUSED(Stop)
  TVK_UNUSED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_DocumentTitleChanged, EventRegistrationToken)
  TVK_UNUSED(get_DocumentTitle, LPWSTR*)
  TVK_UNUSED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  TVK_UNUSED(RemoveHostObjectFromScript, LPCWSTR)
  TVK_UNUSED(OpenDevToolsWindow)
  TVK_UNUSED(add_ContainsFullScreenElementChanged,
             ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*)
  TVK_UNUSED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  TVK_UNUSED(get_ContainsFullScreenElement, BOOL*)
  TVK_UNUSED(RemoveWebResourceRequestedFilter, const LPCWSTR,
             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
  TVK_UNUSED(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_WindowCloseRequested, EventRegistrationToken)

  static std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

 private:
  ~WebView() = default;
};

struct Environment;

// Owns its view and keeps the state the host sets on it. ICoreWebView2Controller2 is the interface
// that brings the background colour. The environment holds a reference too, so a test can still
// look at a controller the host has released.
struct Controller final : ICoreWebView2Controller2 {
  TVK_UNKNOWN(&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2)
  Controller() { view->visible = &visible; }
  // Opaque white until the host puts another colour; the first of the four values is alpha.
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* c) override {
    *c = background;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    background = c;
    return S_OK;
  }
  com::Ptr<WebView> view = com::Ptr<WebView>::adopt(new WebView);
  // Not counted: the environment holds its controllers by reference, and a counted pointer back
  // would keep both alive for good. The environment must therefore still exist when Close is
  // called.
  Environment* environment = nullptr;
  HWND parent = nullptr;
  RECT bounds{};
  // The view reads this through the pointer set in the constructor, so a change by put_IsVisible
  // counts for the very next TrySuspend. It starts TRUE: a host that never hides the view cannot
  // suspend it.
  BOOL visible = TRUE;
  bool closed = false;

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    *v = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    *r = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view->AddRef();
    *out = view.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    // Counted, with no focus really moved.
    ++focus_moves;
    return S_OK;
  }
  int focus_moves = 0;
  TVK_UNUSED(get_ZoomFactor, double*)
  TVK_UNUSED(put_ZoomFactor, double)
  TVK_UNUSED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_ZoomFactorChanged, EventRegistrationToken)
  TVK_UNUSED(SetBoundsAndZoomFactor, RECT, double)
  TVK_UNUSED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_MoveFocusRequested, EventRegistrationToken)
  TVK_UNUSED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  TVK_UNUSED(remove_GotFocus, EventRegistrationToken)
  TVK_UNUSED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  TVK_UNUSED(remove_LostFocus, EventRegistrationToken)
  TVK_UNUSED(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  TVK_UNUSED(get_ParentWindow, HWND*)
  TVK_UNUSED(put_ParentWindow, HWND)

 private:
  ~Controller() = default;
};

// A response as the environment makes it: what the host put into it.
struct Response final : ICoreWebView2WebResourceResponse {
  TVK_UNKNOWN(&IID_ICoreWebView2WebResourceResponse)
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;

  HRESULT STDMETHODCALLTYPE get_StatusCode(int* s) override {
    *s = status;
    return S_OK;
  }
  TVK_UNUSED(get_Content, IStream**)
  TVK_UNUSED(put_Content, IStream*)
  TVK_UNUSED(get_Headers, ICoreWebView2HttpResponseHeaders**)
  TVK_UNUSED(put_StatusCode, int)
  TVK_UNUSED(get_ReasonPhrase, LPWSTR*)
  TVK_UNUSED(put_ReasonPhrase, LPCWSTR)

 private:
  ~Response() = default;
};

// Makes controllers and responses and plays the browser process behind them.
// ICoreWebView2Environment5 is the interface that brings BrowserProcessExited. Controllers stay in
// the list after they close, so has_open_view goes by their closed flag.
struct Environment final : ICoreWebView2Environment5 {
  TVK_UNKNOWN(&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2,
              &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4,
              &IID_ICoreWebView2Environment5)
  std::vector<com::Ptr<Controller>> controllers;
  // Registered on the environment and not on a view, so closing a view leaves it in place: it has
  // to outlast the last view to tell of the browser's end.
  Registration<ICoreWebView2BrowserProcessExitedEventHandler> on_browser_exited;
  // The failures the next controllers are made with, first to last.
  std::deque<HRESULT> controller_failures;
  // Called as a controller is asked for, before its making completes.
  std::function<void()> on_controller_asked;
  // The browser process: started with the environment, ended with its last
  // view (or by a crash); its end is told later, by BrowserProcessExited.
  bool browser_running = false;
  bool end_untold = false;  // ended, and BrowserProcessExited not raised yet
  // Counts ends, told or not. A crash followed by the closing of the last view counts once,
  // because the browser is no longer running by then.
  int browser_exits = 0;

  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
      ICoreWebView2BrowserProcessExitedEventHandler* h, EventRegistrationToken* t) override {
    on_browser_exited.add(h, t);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken t) override {
    on_browser_exited.remove(t, "BrowserProcessExited");
    return S_OK;
  }

  // The browser ends: told later, as the runtime tells it once every
  // process of it has ended.
  void browser_ended() {
    // Needed although crash() tests the same: without it a browser that had already ended would
    // have its end raised again here.
    if (!browser_running) return;
    crash();
    raise_browser_exited();
  }
  // The browser crashes: the view's ProcessFailed (browser process exited)
  // and the environment's BrowserProcessExited both come, in either order,
  // each raised by the test.
  void crash() {
    if (!browser_running) return;
    // Only the state changes; no event is queued. That lets a test choose which of the two events
    // comes first, or close the view before either.
    browser_running = false;
    end_untold = true;
    ++browser_exits;
  }
  void raise_browser_exited();
  // BrowserProcessExited now, as the runtime raises it.
  void tell_end_now() {
    // Cleared before the call, so a host that looks at the environment from its handler finds the
    // end already told. It is cleared even when no handler is registered.
    end_untold = false;
    // A counted copy, so the handler lives through the call even if it removes its own
    // registration. Called straight from a test, this does not pass through the queue, hence
    // as_runtime here.
    if (auto handler = on_browser_exited.handler) {
      as_runtime([&] { handler->Invoke(this, nullptr); });
    }
  }
  void raise_process_failed();
  bool has_open_view() const {
    // A controller still being made is not in the list yet and does not count as open.
    for (const auto& c : controllers) {
      if (!c->closed) return true;
    }
    return false;
  }
  TVK_UNUSED(CreateWebResourceRequest, LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
             ICoreWebView2WebResourceRequest**)
  TVK_UNUSED(CreateCoreWebView2CompositionController, HWND,
             ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*)
  TVK_UNUSED(CreateCoreWebView2PointerInfo, ICoreWebView2PointerInfo**)
  TVK_UNUSED(GetAutomationProviderForWindow, HWND, IUnknown**)

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    // Runs inside the host's call, before anything is queued. A test can destroy the parent window
    // here, and the completion then finds it gone.
    if (on_controller_asked) on_controller_asked();
    if (!controller_failures.empty()) {
      // Each failure serves one request: with two in the list, the first two requests fail in that
      // order and the third makes a controller.
      HRESULT failure = controller_failures.front();
      controller_failures.pop_front();
      later([self = com::Ptr<Environment>::share(this), failure,
             handler =
                 com::Ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(done)] {
        // The host hears of the failure first. If no view is open the browser then ends, but that
        // is told by a later message, so the two never arrive in one call. With another view open
        // the browser goes on.
        handler->Invoke(failure, nullptr);
        if (!self->has_open_view()) self->browser_ended();
      });
      // The call itself succeeds even when the making will fail: the failure reaches the host
      // through the handler.
      return S_OK;
    }
    // Whether the parent window still exists is asked when this completion runs, not when the
    // controller was asked for, so a window destroyed in between gives E_ABORT and no controller.
    later([self = com::Ptr<Environment>::share(this), parent,
           handler =
               com::Ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(done)] {
      // The window went while the view was being made.
      if (!IsWindow(parent)) {
        handler->Invoke(E_ABORT, nullptr);
        if (!self->has_open_view()) self->browser_ended();
        return;
      }
      auto controller = com::Ptr<Controller>::adopt(new Controller);
      controller->parent = parent;
      controller->environment = self.get();
      // Listed before the handler is told, so that has_open_view and the tests already see the new
      // view while the host sets it up.
      self->controllers.push_back(controller);
      handler->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    // Its first reference goes to the caller through out. reason and headers must not be null, as
    // they are copied into strings.
    auto* response = new Response;
    response->status = status;
    response->reason = reason;
    response->headers = headers;
    char chunk[4096];
    ULONG got = 0;
    // Reads until a call fails or gives nothing, since one Read may return less than asked: a body
    // of 5000 bytes comes as 4096 and then 904. A short read may answer S_FALSE, which still
    // counts as success. A null stream leaves the body empty.
    while (content && SUCCEEDED(content->Read(chunk, sizeof chunk, &got)) && got > 0) {
      response->body.append(chunk, got);
    }
    *out = response;
    return S_OK;
  }
  TVK_UNUSED(get_BrowserVersionString, LPWSTR*)
  TVK_UNUSED(add_NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler*,
             EventRegistrationToken*)
  TVK_UNUSED(remove_NewBrowserVersionAvailable, EventRegistrationToken)

 private:
  ~Environment() = default;
};

// Closing runs the thread's messages, as the real one does; the browser of
// the environment's last view then ends.
inline HRESULT STDMETHODCALLTYPE Controller::Close() {
  // Noted, but the close goes on, so the test runs to its end and the misuse is reported there.
  if (in_handler()) misuse("Close inside a handler of the runtime");
  if (closed) return S_OK;
  // Set before the messages run: one of them may call Close again, and that call must return at
  // once.
  closed = true;
  // Recorded before let_go empties the slots. Both come before the pump, so a ProcessFailed still
  // queued finds no handler and is dropped.
  view->left_at_close = view->registered();
  view->let_go();
  pump();
  // Asked after the pump, because a controller whose completion was waiting may have been made
  // during it; the browser then has an open view and keeps running.
  if (environment && !environment->has_open_view()) environment->browser_ended();
  return S_OK;
}

// ---- event arguments ------------------------------------------------------------

struct Request final : ICoreWebView2WebResourceRequest {
  TVK_UNKNOWN(&IID_ICoreWebView2WebResourceRequest)
  std::wstring uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_text(uri, out); }
  TVK_UNUSED(put_Uri, LPCWSTR)
  TVK_UNUSED(get_Method, LPWSTR*)
  TVK_UNUSED(put_Method, LPCWSTR)
  TVK_UNUSED(get_Content, IStream**)
  TVK_UNUSED(put_Content, IStream*)
  TVK_UNUSED(get_Headers, ICoreWebView2HttpRequestHeaders**)

 private:
  ~Request() = default;
};

// A test sets request->uri, passes this to on_resource and reads response; a null response means
// the host gave no answer of its own.
struct ResourceArgs final : ICoreWebView2WebResourceRequestedEventArgs {
  TVK_UNKNOWN(&IID_ICoreWebView2WebResourceRequestedEventArgs)
  com::Ptr<Request> request = com::Ptr<Request>::adopt(new Request);
  com::Ptr<Response> response;

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request->AddRef();
    *out = request.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    // The cast holds because CreateWebResourceResponse makes this type; a response from elsewhere
    // must not be put here. The counted pointer keeps it for the test after the host has released
    // its own.
    response = com::Ptr<Response>::share(static_cast<Response*>(r));
    return S_OK;
  }
  TVK_UNUSED(get_Response, ICoreWebView2WebResourceResponse**)
  TVK_UNUSED(GetDeferral, ICoreWebView2Deferral**)
  TVK_UNUSED(get_ResourceContext, COREWEBVIEW2_WEB_RESOURCE_CONTEXT*)

 private:
  ~ResourceArgs() = default;
};

// A test sets source and text before raising the event; the host reads its own copies of both.
struct MessageArgs final : ICoreWebView2WebMessageReceivedEventArgs {
  TVK_UNKNOWN(&IID_ICoreWebView2WebMessageReceivedEventArgs)
  std::wstring source;
  std::wstring text;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give_text(source, out); }
  // Answers with text whatever it holds, an empty one included, and fails only if the memory
  // cannot be had.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    return give_text(text, out);
  }
  TVK_UNUSED(get_WebMessageAsJson, LPWSTR*)

 private:
  ~MessageArgs() = default;
};

// Serves both the page's and the frames' navigation events. cancel is the host's verdict: it stays
// FALSE, navigation allowed, unless the host puts it.
struct NavigationArgs final : ICoreWebView2NavigationStartingEventArgs {
  TVK_UNKNOWN(&IID_ICoreWebView2NavigationStartingEventArgs)
  std::wstring uri;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_text(uri, out); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* c) override {
    *c = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
    cancel = c;
    return S_OK;
  }
  TVK_UNUSED(get_IsUserInitiated, BOOL*)
  TVK_UNUSED(get_IsRedirected, BOOL*)
  TVK_UNUSED(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
  TVK_UNUSED(get_NavigationId, UINT64*)

 private:
  ~NavigationArgs() = default;
};

struct NewWindowArgs final : ICoreWebView2NewWindowRequestedEventArgs {
  TVK_UNKNOWN(&IID_ICoreWebView2NewWindowRequestedEventArgs)
  BOOL handled = FALSE;
  // Notes that put_NewWindow was called, whatever was passed. handled TRUE with this false means
  // the host took the request and opened no window for it.
  bool window_given = false;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    window_given = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    return give_text(L"https://example.com/", out);
  }
  TVK_UNUSED(get_NewWindow, ICoreWebView2**)
  TVK_UNUSED(get_Handled, BOOL*)
  TVK_UNUSED(get_IsUserInitiated, BOOL*)
  TVK_UNUSED(GetDeferral, ICoreWebView2Deferral**)
  TVK_UNUSED(get_WindowFeatures, ICoreWebView2WindowFeatures**)

 private:
  ~NewWindowArgs() = default;
};

// Reports the browser process as gone unless a test sets another kind, such as a renderer that
// failed, before raising it.
struct ProcessFailedArgs final : ICoreWebView2ProcessFailedEventArgs {
  TVK_UNKNOWN(&IID_ICoreWebView2ProcessFailedEventArgs)
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* k) override {
    *k = kind;
    return S_OK;
  }

 private:
  ~ProcessFailedArgs() = default;
};

struct PermissionArgs final : ICoreWebView2PermissionRequestedEventArgs {
  TVK_UNKNOWN(&IID_ICoreWebView2PermissionRequestedEventArgs)
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  // A state still at DEFAULT after the event means the host decided nothing and left the question
  // to the runtime.
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE s) override {
    state = s;
    return S_OK;
  }
  TVK_UNUSED(get_Uri, LPWSTR*)
  TVK_UNUSED(get_PermissionKind, COREWEBVIEW2_PERMISSION_KIND*)
  TVK_UNUSED(get_IsUserInitiated, BOOL*)
  TVK_UNUSED(get_State, COREWEBVIEW2_PERMISSION_STATE*)
  TVK_UNUSED(GetDeferral, ICoreWebView2Deferral**)

 private:
  ~PermissionArgs() = default;
};

inline void Environment::raise_browser_exited() {
  // The reference held by the lambda keeps the environment alive until its end is told, even if
  // the host lets go of it first. as_runtime is not needed here: the queue already runs
  // completions that way.
  later([self = com::Ptr<Environment>::share(this)] {
    self->end_untold = false;
    if (auto handler = self->on_browser_exited.handler) handler->Invoke(self.get(), nullptr);
  });
}

inline void Environment::raise_process_failed() {
  later([self = com::Ptr<Environment>::share(this)] {
    // Looked up when the message runs: the event goes to the controller made last by then, and is
    // dropped if there is none or if its view has no handler any more.
    if (self->controllers.empty()) return;
    // View, handler and arguments are each held by a counted pointer for the length of the call,
    // so the host may drop its references from inside the handler.
    com::Ptr<WebView> view = self->controllers.back()->view;
    auto handler = view->on_process_failed.handler;
    if (!handler) return;
    auto args = com::Ptr<ProcessFailedArgs>::adopt(new ProcessFailedArgs);
    handler->Invoke(view.get(), args.get());
  });
}

#undef TVK_UNKNOWN
#undef TVK_UNUSED

}  // namespace trovik::fake
