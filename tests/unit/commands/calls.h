// Calling commands the way the bridge does, and waiting for their answers
// without timing assumptions: every wait has a deadline far beyond any honest
// run, so a fault fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "commands/dispatch.h"

namespace trovik::test {

// Minutes: a wait ends with its answer, and a loaded machine may take many
// seconds for one.
constexpr auto kDeadline = std::chrono::minutes(5);

struct Answer {
  bool ok = false;
  std::string json;  // compact value, or the message as a JSON string

  // The message of a failed answer.
  std::string message() const { return Json::parse(json).get<std::string>(); }
};

// One call in flight; `answers` counts how often it was answered.
struct Pending {
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
  std::future<Answer> future = promise->get_future();
  bool dispatched = false;

  std::optional<Answer> wait() {
    if (!dispatched) return std::nullopt;
    if (future.wait_for(kDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "no answer in time";
      return std::nullopt;
    }
    return future.get();
  }
};

// An application without a window that records how it was told to exit.
class FakeApp : public core::WindowlessApp {
 public:
  void exit(int code) override {
    exit_code = code;
    exit_thread = std::this_thread::get_id();
  }

  std::optional<int> exit_code;
  std::thread::id exit_thread;
};

// The payload text that stands for a byte payload.
inline constexpr std::string_view kBytePayload = "";

// Starts a call with a payload given as raw JSON text, parsed as the bridge
// parses it: inside the call's message, with the message's depth bound (1234,
// 1234.0 and 1e3 stay apart).
inline Pending start_call(std::span<const commands::CommandBody> bodies, const AppState& state,
                          std::string name, std::string_view payload,
                          core::AppHandle* app = nullptr,
                          std::shared_ptr<const std::atomic<bool>> caller_gone = nullptr) {
  Pending p;
  commands::CommandCall call;
  call.name = std::move(name);
  call.bytes_payload = payload.empty();
  if (!payload.empty()) {
    std::string message = R"({"args":)" + std::string(payload) + "}";
    std::vector<std::string> deep_keys;
    call.args = std::move(parse_json_bounded(message, commands::kMaxCallDepth, call.args_too_deep,
                                             deep_keys)["args"]);
    if (deep_keys.size() >= 2) call.too_deep_key = deep_keys[1];
  }
  call.app = app;
  call.caller_gone = std::move(caller_gone);
  call.respond = [promise = p.promise, answers = p.answers](bool ok, std::string json) {
    if (answers->fetch_add(1) == 0) promise->set_value(Answer{ok, std::move(json)});
  };
  p.dispatched = commands::dispatch_with_bodies(bodies, state, std::move(call));
  return p;
}

// Calls and waits; nothing when dispatch refused the name.
inline std::optional<Answer> call(std::span<const commands::CommandBody> bodies,
                                  const AppState& state, std::string name,
                                  std::string_view payload = "{}", core::AppHandle* app = nullptr) {
  return start_call(bodies, state, std::move(name), payload, app).wait();
}

// Lets bodies wait until `count` of them have arrived.
class Meeting {
 public:
  explicit Meeting(int count) : count_(count) {}

  // Arrives and waits for the others; false when they never came.
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    if (arrived_ >= count_) changed_.notify_all();
    return changed_.wait_for(lock, kDeadline, [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_;
  int arrived_ = 0;
};

}  // namespace trovik::test
