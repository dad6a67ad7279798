// The task runtime: a few async workers that run command tasks, a pool for
// blocking work that grows under load, a scoped fan-out over that pool, and
// the long-lived background work of the program. Every task of the process
// takes its id from one counter. Every thread belongs to a pool, to the
// background work or to the reaper, or is joined at once by the one that
// started it (platform/thread); none is detached.
//
// What lives as long as the process, never joined and ending with it like
// every command still running then: the two pools, the async workers (their
// threads never end) and the pool for blocking work (a fan-out's helpers
// are its threads; one idle for 10 s ends, and load starts new ones), and on
// Linux the reaper of platform/child, one thread that waits for the children
// started without waiting. Background work is told to stop and joined at the
// program's end, before the state is saved (stop_background_work).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/log.h"

namespace trovik::core {

using Job = std::function<void()>;

// The next task id (1, 2, ...), shared by every task of the process.
uint64_t next_task_id();

// Threads that run queued jobs. A job that finds no idle thread starts a new
// one while there are fewer than `cap`; beyond that it waits in the queue, so
// a job is never refused. A thread idle for `keep_alive` ends (never, when
// keep_alive is empty). An exception escaping a job goes to the crash handler
// and the thread goes on.
class ThreadPool {
 public:
  ThreadPool(size_t cap, std::optional<std::chrono::milliseconds> keep_alive);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Queued jobs still run; waits for them and joins every thread.
  ~ThreadPool();

  void submit(Job job);
  // Threads alive now, busy or idle.
  size_t threads() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// Starts `task` on an async worker with a fresh task id and returns that id at
// once. Tasks there are short or awaited; blocking work goes to run_blocking.
uint64_t spawn_task(std::function<void(uint64_t id)> task);

// Runs `work` on the pool for blocking work, as a task with an id of its own,
// and hands its outcome to `then` on an async worker, so no worker waits
// meanwhile. A panic in `work` becomes its task text (see run_guarded).
void run_blocking(std::function<Result<Json>()> work, std::function<void(Result<Json>)> then);

// Runs `work` on the pool for blocking work and then `then` on an async
// worker, so that a task can await blocking work (the network) without
// holding a worker. An exception escaping either goes to the crash handler,
// and `then` does not run after a `work` that threw.
void await_blocking(Job work, Job then);

// The exceptions that escaped the calls of a fan-out (panics), by index; an
// empty slot for a call that returned.
using Panics = std::vector<std::exception_ptr>;

// Calls body(0) ... body(count - 1), all at once: the calling thread takes
// part and the others come from the pool for blocking work. Returns once
// every call has ended; a helper the pool has not started by then is not
// waited for, and the calling thread does its share. An exception escaping a
// call ends that call alone and comes back in its slot, not to the crash
// handler: the caller fails with it (rethrow_first) or hands it on itself.
[[nodiscard]] Panics fan_out(size_t count, const std::function<void(size_t index)>& body);

// Throws the panic of the lowest index, if any, so that it escapes the caller
// as its own: a command body fails with the runtime's panic text, and the
// crash handler gets it once, at the body's boundary.
void rethrow_first(const Panics& panics);

// One body started as background work, for a caller that must wait for its
// end. Copies stand for the same body; a default one for none, ended already.
class WorkHandle {
 public:
  struct State;

  WorkHandle() = default;
  explicit WorkHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Returns once the body has ended (returned or thrown) and let go of what
  // it captured.
  void wait() const;
  // Waits up to `most`, less when `stop` is asked to stop first; whether the
  // body has ended.
  bool wait_for(std::chrono::nanoseconds most, std::stop_token stop = {}) const;

 private:
  std::shared_ptr<State> state_;
};

// Long-lived work beside the program (the monitor loop, the script warm-up,
// a refresh, a notification), each on a thread of its own that this owns.
// A body is handed a stop token and returns soon once it is asked to stop;
// an exception escaping it goes to the crash handler.
class BackgroundWork {
 public:
  BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
  // Asks every body to stop and joins them all, however long that takes.
  ~BackgroundWork();

  // The body's handle. Fails when no thread can be had ("failed to spawn
  // thread: ...") or once stop has been called; the body then never runs.
  Result<WorkHandle> start(std::function<void(std::stop_token)> body);

  // Asks every body to stop, waits up to `grace` for them to end and joins
  // those that have. Work that waits on something outside (a child process,
  // the network) may outlast it; it keeps the state it captured alive and
  // ends with the process. Whether every body has ended.
  bool stop(std::chrono::milliseconds grace);

  // Bodies that have not ended yet.
  size_t running() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The program's background work; it lives as long as the process.
BackgroundWork& background_work();

// At the program's end, before the state is saved: stops the program's
// background work, so that nothing of it changes the state or saves it
// meanwhile; a body still waiting on the outside after a short grace is
// logged and left to the process end.
void stop_background_work();

// Sleeps `how_long`, less when `stop` is asked to stop first; whether it
// slept the whole time.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::nanoseconds how_long);

// Runs `body` as task `task_id`: an exception escaping it is a panic, handed
// to the crash handler and answered with panic_text.
Result<Json> run_guarded(uint64_t task_id, const std::function<Result<Json>()>& body);

// "task {n} panicked with message \"...\"", or "task {n} panicked" when the
// panic carried no text.
std::string panic_text(uint64_t task_id, const PanicInfo& info);

// The text in double quotes with backslash escapes for quotes, backslashes
// and control characters (\0 \t \r \n, others as \u{hex}); ill-formed UTF-8
// becomes U+FFFD first.
std::string debug_quoted(std::string_view text);

}  // namespace trovik::core
