// The shell's page host slot on a real message loop: a command still running
// when the window's host is given up and made anew, whose reply must then
// reach neither the new host nor the freed old one; replies reaching the
// live host on the window's thread; and replies for a document that is gone
// dropped, with the document's flag handed to the command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/windows/message_window.h"
#include "shell/windows/page_slot.h"
#include "window_loop.h"

namespace trovik::shell {
namespace {

using namespace std::chrono_literals;

// A reply as a host got it.
struct Got {
  std::string host;
  uint64_t id;
  std::string text;
  std::thread::id thread;
};

// A page host that notes each reply. Each lies on pages of its own, which
// are left unreadable once it is freed: a reply handed to a freed host ends
// the test at once (see fail_on_freed_host) instead of reading what lies
// there.
struct FakeHost final : PageHost {
  FakeHost(std::string host_name, std::vector<Got>& replies)
      : name(std::move(host_name)), got(replies) {}
  static void* operator new(size_t size) {
    void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw std::bad_alloc();
    return p;
  }
  // Decommitted, still reserved: the address is never given out again.
  static void operator delete(void* p, size_t size) { VirtualFree(p, size, MEM_DECOMMIT); }

  Result<void> create(const AppContext&, HICON, PageHostEvents e, PageHostOptions) override {
    events = std::move(e);
    return {};
  }
  void show() override {}
  void hide() override {}
  void set_always_on_top(bool) override {}
  void set_fullscreen(bool) override {}
  void set_maximized(bool) override {}
  void reply(uint64_t id, std::string text) override {
    got.push_back({name, id, std::move(text), std::this_thread::get_id()});
  }
  void set_dark(bool) override {}
  void close() override {}

  std::string name;
  std::vector<Got>& got;
  PageHostEvents events;
};

LONG CALLBACK fail_on_freed_host(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  std::fputs("[  FAILED  ] a reply reached a page host that is gone\n", stdout);
  std::fflush(stdout);
  std::_Exit(1);
}

// A gate that commands wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  bool has_waiting(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5min, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// The window's loop as the shell has it: a message window that runs the
// tasks posted to it, and a slot whose commands each end on a thread of
// their own ("slow" only once the gate opens), handed the document's flag.
struct Loop {
  WindowLoop window{L"Trovik.PageSlotTest"};
  Gate gate;
  std::vector<std::thread> workers;
  std::vector<DocumentGone> flags;  // each command's flag of its document
  std::vector<Got> got;
  std::unique_ptr<PageSlot> slot;

  Loop() {
    slot = std::make_unique<PageSlot>(
        BridgeTarget{.dispatch =
                         [this](const AppState&, commands::CommandCall call) {
                           flags.push_back(call.caller_gone);
                           const bool slow = call.name == "slow";
                           workers.emplace_back([this, slow, call = std::move(call)] {
                             if (slow) gate.wait();
                             call.respond(true, "\"" + call.name + "\"");
                           });
                           return true;
                         }},
        window.post());
  }
  ~Loop() {
    gate.release();
    for (auto& w : workers) w.join();
    slot.reset();
  }

  // A new host in the slot, made as the shell makes it.
  FakeHost& open(std::string name) {
    auto* host =
        static_cast<FakeHost*>(slot->hold(std::make_unique<FakeHost>(std::move(name), got)));
    EXPECT_TRUE(host->create(AppContext{}, nullptr, {.call = slot->call_event()}, {}));
    return *host;
  }
  // Waits until every command has ended and its reply has gone through the loop.
  void finish_commands() {
    for (auto& w : workers) w.join();
    workers.clear();
    pump_until([] { return true; });
  }
};

TEST(PageSlot, RepliesReachOnlyTheHostThatGotTheCallOnTheWindowsThread) {
  Loop loop;
  void* watch = AddVectoredExceptionHandler(1, fail_on_freed_host);
  // The first host's page calls a command that runs on.
  FakeHost& first = loop.open("first");
  first.events.call(1, R"({"cmd":"slow","args":{}})", nullptr);
  ASSERT_TRUE(loop.gate.has_waiting(1));
  // The host gives up (its browser failed), and the window is opened again
  // with a new host: the first is freed meanwhile.
  FakeHost& second = loop.open("second");
  second.events.call(2, R"({"cmd":"fast","args":{}})", nullptr);
  ASSERT_TRUE(pump_until([&] { return !loop.got.empty(); }));
  // The late reply of the first host's call.
  loop.gate.release();
  loop.finish_commands();
  RemoveVectoredExceptionHandler(watch);
  ASSERT_EQ(loop.got.size(), 1u) << "the late reply reached " << loop.got.back().host;
  EXPECT_EQ(loop.got[0].host, "second");
  EXPECT_EQ(loop.got[0].id, 2u);
  EXPECT_EQ(loop.got[0].text, R"({"ok":true,"value":"fast"})");
  EXPECT_EQ(loop.got[0].thread, std::this_thread::get_id());
}

// The command is handed its document's flag; a reply for a document gone by
// the time it arrives is dropped: the page that would read it is gone.
TEST(PageSlot, RepliesForADocumentThatIsGoneAreDropped) {
  Loop loop;
  FakeHost& host = loop.open("host");
  auto stays = std::make_shared<std::atomic<bool>>(false);
  auto goes = std::make_shared<std::atomic<bool>>(false);
  host.events.call(1, R"({"cmd":"slow"})", stays);
  host.events.call(2, R"({"cmd":"slow"})", goes);
  ASSERT_EQ(loop.flags.size(), 2u);
  EXPECT_EQ(loop.flags[0], stays);
  EXPECT_EQ(loop.flags[1], goes);
  ASSERT_TRUE(loop.gate.has_waiting(2));
  goes->store(true);
  loop.gate.release();
  loop.finish_commands();
  ASSERT_EQ(loop.got.size(), 1u);
  EXPECT_EQ(loop.got[0].id, 1u);
}

}  // namespace
}  // namespace trovik::shell
