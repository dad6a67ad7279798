#include "core/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"

namespace trovik::core {

struct ThreadPool::Core {
  const size_t cap;
  const std::optional<std::chrono::milliseconds> keep_alive;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable all_ended;
  std::deque<Job> queue;
  size_t threads = 0;
  size_t idle = 0;      // waiting threads not yet promised a job
  size_t promised = 0;  // wake-ups handed out by submit, not yet taken
  bool closing = false;
  // The pool owns its threads. One that ends moves its own handle from
  // `running` to `ended`, where the next submit (or the pool's end) joins
  // it: past that move it no longer needs the lock.
  std::list<std::thread> running;
  std::vector<std::thread> ended;

  Core(size_t c, std::optional<std::chrono::milliseconds> k)
      : cap(std::max<size_t>(c, 1)), keep_alive(k) {}

  // Called with the lock held.
  void join_ended() {
    for (std::thread& t : ended) t.join();
    ended.clear();
  }
};

namespace {

void run_job(Job& job) {
  try {
    job();
  } catch (...) {
    handle_panic(std::current_exception());
  }
}

// Waits for a promised wake-up; false when the thread should end instead.
bool wait_for_work(ThreadPool::Core& core, std::unique_lock<std::mutex>& lock) {
  ++core.idle;
  auto woken = [&] { return core.promised > 0 || core.closing; };
  if (core.keep_alive) {
    core.wake.wait_for(lock, *core.keep_alive, woken);
  } else {
    core.wake.wait(lock, woken);
  }
  if (core.promised > 0) {
    --core.promised;  // submit already took this thread off the idle count
    return true;
  }
  --core.idle;  // kept alive long enough, or the pool is closing
  return false;
}

void worker_loop(ThreadPool::Core* core, std::list<std::thread>::iterator self) {
  std::unique_lock lock(core->mutex);
  for (;;) {
    if (!core->queue.empty()) {
      Job job = std::move(core->queue.front());
      core->queue.pop_front();
      lock.unlock();
      run_job(job);
      job = nullptr;  // captured state goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (!wait_for_work(*core, lock) && core->queue.empty()) break;
  }
  core->ended.push_back(std::move(*self));
  core->running.erase(self);
  if (--core->threads == 0) core->all_ended.notify_all();
}

}  // namespace

ThreadPool::ThreadPool(size_t cap, std::optional<std::chrono::milliseconds> keep_alive)
    : core_(std::make_shared<Core>(cap, keep_alive)) {}

void ThreadPool::submit(Job job) {
  std::unique_lock lock(core_->mutex);
  core_->queue.push_back(std::move(job));
  if (core_->idle > 0) {
    --core_->idle;
    ++core_->promised;
    core_->wake.notify_one();
    return;
  }
  core_->join_ended();
  if (core_->threads >= core_->cap) return;  // queued until a thread is free
  ++core_->threads;
  auto self = core_->running.emplace(core_->running.end());
  try {
    // The thread takes the lock before it reads `self`, so the handle is in
    // place by then.
    *self = std::thread(worker_loop, core_.get(), self);
    return;
  } catch (const std::system_error&) {
    core_->running.erase(self);
    --core_->threads;
  }
  if (core_->threads > 0) return;  // a running thread will take it
  // The system refuses every thread: run it here rather than never.
  Job mine = std::move(core_->queue.back());
  core_->queue.pop_back();
  lock.unlock();
  run_job(mine);
}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(core_->mutex);
  core_->closing = true;
  core_->wake.notify_all();
  core_->all_ended.wait(lock, [&] { return core_->threads == 0; });
  core_->join_ended();
}

size_t ThreadPool::threads() const {
  std::lock_guard lock(core_->mutex);
  return core_->threads;
}

namespace {

std::atomic<uint64_t> task_counter{0};

// Both pools live as long as the process: their threads end with it.
ThreadPool& async_workers() {
  static ThreadPool* pool =
      new ThreadPool(std::max(2u, std::thread::hardware_concurrency()), std::nullopt);
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool(512, std::chrono::seconds(10));
  return *pool;
}

void append_hex_escape(std::string& out, char32_t cp) { out += "\\u{" + hex_number(cp) + "}"; }

}  // namespace

namespace {

// One fan-out's hand-out of items. A helper takes part only while it is
// open, so the caller never waits for one the pool has yet to start.
struct FanOutShare {
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable ended;
  size_t helpers = 0;  // taking part now
  bool closed = false;
};

// Each call writes only its own slot of `panics`.
void take_items(FanOutShare& share, size_t count, const std::function<void(size_t)>& body,
                Panics& panics) {
  for (size_t i; (i = share.next.fetch_add(1, std::memory_order_relaxed)) < count;) {
    try {
      body(i);
    } catch (...) {
      panics[i] = std::current_exception();
    }
  }
}

}  // namespace

Panics fan_out(size_t count, const std::function<void(size_t)>& body) {
  Panics panics(count);
  if (count == 0) return panics;
  auto share = std::make_shared<FanOutShare>();
  for (size_t h = 1; h < count; ++h) {
    blocking_pool().submit([share, count, &body, &panics] {
      {
        std::lock_guard lock(share->mutex);
        if (share->closed) return;
        ++share->helpers;
      }
      take_items(*share, count, body, panics);
      std::lock_guard lock(share->mutex);
      --share->helpers;
      share->ended.notify_all();
    });
  }
  take_items(*share, count, body, panics);
  std::unique_lock lock(share->mutex);
  share->closed = true;
  share->ended.wait(lock, [&] { return share->helpers == 0; });
  return panics;
}

void rethrow_first(const Panics& panics) {
  for (const std::exception_ptr& panic : panics) {
    if (panic) std::rethrow_exception(panic);
  }
}

struct WorkHandle::State {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool ended = false;

  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
};

void WorkHandle::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->ended; });
}

bool WorkHandle::wait_for(std::chrono::nanoseconds most, std::stop_token stop) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, stop, most, [&] { return state_->ended; });
}

struct BackgroundWork::Core {
  struct Entry {
    std::thread thread;
    bool ended = false;
  };
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::stop_source stop;
  std::list<Entry> entries;
  size_t running = 0;
  bool stopping = false;

  // Joins the threads whose bodies have ended (each is past its last use of
  // the lock) and forgets them.
  void join_ended() {
    for (auto it = entries.begin(); it != entries.end();) {
      if (!it->ended) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) it->thread.join();
      it = entries.erase(it);
    }
  }
};

BackgroundWork::BackgroundWork() : core_(std::make_shared<Core>()) {}

BackgroundWork::~BackgroundWork() {
  std::unique_lock lock(core_->mutex);
  core_->stopping = true;
  core_->stop.request_stop();
  core_->ended.wait(lock, [&] { return core_->running == 0; });
  core_->join_ended();
}

Result<WorkHandle> BackgroundWork::start(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(core_->mutex);
  if (core_->stopping) return err(std::string("the program is ending"));
  core_->join_ended();
  auto entry = core_->entries.emplace(core_->entries.end());
  auto handle = std::make_shared<WorkHandle::State>();
  try {
    // The thread marks its end under the lock this holds, so the entry has
    // its thread by then.
    entry->thread = std::thread([core = core_, entry, handle, token = core_->stop.get_token(),
                                 body = std::move(body)]() mutable {
      try {
        body(token);
      } catch (...) {
        handle_panic(std::current_exception());
      }
      body = nullptr;  // what it captured goes before it counts as ended
      {
        std::lock_guard ended_lock(core->mutex);
        entry->ended = true;
        --core->running;
        core->ended.notify_all();
      }
      handle->end();
    });
  } catch (const std::system_error& e) {
    core_->entries.erase(entry);
    return err(std::string("failed to spawn thread: ") + e.what());
  }
  ++core_->running;
  return WorkHandle(std::move(handle));
}

bool BackgroundWork::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(core_->mutex);
  core_->stopping = true;
  core_->stop.request_stop();
  core_->ended.wait_for(lock, grace, [&] { return core_->running == 0; });
  core_->join_ended();
  return core_->running == 0;
}

size_t BackgroundWork::running() const {
  std::lock_guard lock(core_->mutex);
  return core_->running;
}

BackgroundWork& background_work() {
  static BackgroundWork* work = new BackgroundWork();
  return *work;
}

void stop_background_work() {
  // Enough for a pass or a script between two steps to end; a child process
  // or a connection may take longer, and the process end cuts it short.
  constexpr std::chrono::seconds kGrace{3};
  if (!background_work().stop(kGrace)) {
    write_log("INFO", "ending with " + std::to_string(background_work().running()) +
                          " background task(s) still waiting");
  }
}

bool sleep_unless_stopped(std::stop_token stop, std::chrono::nanoseconds how_long) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, how_long, [] { return false; });
  return !stop.stop_requested();
}

uint64_t next_task_id() { return task_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

uint64_t spawn_task(std::function<void(uint64_t id)> task) {
  uint64_t id = next_task_id();
  async_workers().submit([id, task = std::move(task)] { task(id); });
  return id;
}

void run_blocking(std::function<Result<Json>()> work, std::function<void(Result<Json>)> then) {
  uint64_t id = next_task_id();
  blocking_pool().submit([id, work = std::move(work), then = std::move(then)]() mutable {
    auto outcome = std::make_shared<Result<Json>>(run_guarded(id, work));
    work = nullptr;
    async_workers().submit([outcome, then = std::move(then)] { then(std::move(*outcome)); });
  });
}

void await_blocking(Job work, Job then) {
  blocking_pool().submit([work = std::move(work), then = std::move(then)]() mutable {
    work();
    work = nullptr;
    async_workers().submit(std::move(then));
  });
}

Result<Json> run_guarded(uint64_t task_id, const std::function<Result<Json>()>& body) {
  try {
    return body();
  } catch (...) {
    return err(panic_text(task_id, handle_panic(std::current_exception())));
  }
}

std::string panic_text(uint64_t task_id, const PanicInfo& info) {
  std::string text = "task " + std::to_string(task_id) + " panicked";
  if (info.has_message) text += " with message " + debug_quoted(info.message);
  return text;
}

std::string debug_quoted(std::string_view raw) {
  std::string text = lossy_utf8(raw);
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    size_t len = utf8_sequence_length(text, i);
    char32_t cp = utf8_decode(text, i, len);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          append_hex_escape(out, cp);
        } else {
          out.append(text, i, len);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace trovik::core
