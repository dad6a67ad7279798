// The task runtime: a few async workers that run command tasks, and a pool
// for blocking work that grows under load. Every task of the process takes
// its id from one counter. Threads are never joined: they end with the
// process, like every command still running then.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/log.h"

namespace trovik {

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
  // Queued jobs still run; idle threads end.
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

}  // namespace trovik
