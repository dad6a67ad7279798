#include "commands/dispatch.h"

#include <memory>
#include <utility>

#include "core/log.h"
#include "core/runtime.h"

namespace trovik::commands {
namespace {

// One call on its way: answered exactly once, from whichever thread ends it.
struct Task {
  const CommandDef* def;
  CommandBodyFn body;
  AwaitingBodyFn start;
  std::optional<AppState> shared;
  CommandCall call;
};

void answer(const CommandCall& call, Result<Json> outcome) {
  if (outcome) {
    call.respond(true, dump_compact(std::move(*outcome)));
  } else {
    call.respond(false, dump_compact(Json(outcome.error())));
  }
}

// Decodes the arguments and hands the body its input; the first failing
// argument is the answer.
Result<CommandInput> prepare(Task& task) {
  Result<Args> args = decode_args(*task.def, task.call.args, task.call.bytes_payload);
  if (!args) return args.failure();
  core::AppHandle* app = task.def->takes_handle ? task.call.app : nullptr;
  return CommandInput{std::move(task.shared), app, std::move(*args), task.call.caller_gone};
}

// Whether the call only reads for a document that is gone: after a reload
// the new page's calls then go first, not behind work nobody will read.
bool caller_gone(const Task& task) {
  return task.def->reads_only && task.call.caller_gone &&
         task.call.caller_gone->load(std::memory_order_relaxed);
}

// Runs on an async worker: decodes, then runs an awaiting body right here or
// hands a blocking one to the pool, which answers when it is done. A panic
// while decoding or in a body run here answers with this task's text.
void run_task(uint64_t id, const std::shared_ptr<Task>& task) {
  if (caller_gone(*task)) {
    answer(task->call, err(std::string(kCallerGoneText)));
    return;
  }
  if (task->start) {
    Result<Json> failed = core::run_guarded(id, [&]() -> Result<Json> {
      Result<CommandInput> prepared = prepare(*task);
      if (!prepared) return prepared.failure();
      task->start(*prepared, [task](Result<Json> result) { answer(task->call, result); });
      return Json();
    });
    if (!failed) answer(task->call, failed);
    return;
  }
  bool on_pool = task->def->runs_on == RunsOn::pool;
  std::shared_ptr<CommandInput> input;
  Result<Json> outcome = core::run_guarded(id, [&]() -> Result<Json> {
    Result<CommandInput> prepared = prepare(*task);
    if (!prepared) return prepared.failure();
    input = std::make_shared<CommandInput>(std::move(*prepared));
    return on_pool ? Json() : task->body(*input);
  });
  if (!on_pool || !input) {
    answer(task->call, std::move(outcome));
    return;
  }
  core::run_blocking(
      [task, input]() -> Result<Json> {
        if (caller_gone(*task)) return err(std::string(kCallerGoneText));
        return task->body(*input);
      },
      [task](Result<Json> result) { answer(task->call, std::move(result)); });
}

}  // namespace

core::AppHandle& CommandInput::handle() const {
  if (!app) core::panic("the command has no application handle");
  return *app;
}

Json quit_app(core::AppHandle& app) {
  app.exit(0);
  return nullptr;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_with_bodies(std::span<const CommandBody> bodies, const AppState& state,
                          CommandCall call) {
  const CommandDef* def = find_command(call.name);
  if (!def) return false;
  const CommandBody* body = nullptr;
  for (const CommandBody& b : bodies) {
    if (b.name == def->name) body = &b;
  }
  if (!body) return false;
  if (call.args_too_deep && !def->args.empty()) {
    answer(call, err(too_deep_text(*def, call.too_deep_key)));
    return true;
  }

  if (def->runs_on == RunsOn::caller) {
    Result<Args> args = decode_args(*def, call.args, call.bytes_payload);
    answer(call, args ? body->run(CommandInput{std::nullopt, call.app, std::move(*args)})
                      : Result<Json>(args.failure()));
    return true;
  }
  // The state is cloned here, on the caller's thread: a clone only copies
  // member pointers, and the task then never refers back to the caller.
  auto task = std::make_shared<Task>(Task{def, body->run, body->start,
                                          def->takes_state ? std::optional(state) : std::nullopt,
                                          std::move(call)});
  core::spawn_task([task](uint64_t id) { run_task(id, task); });
  return true;
}

bool dispatch_command(const AppState& state, CommandCall call) {
  return dispatch_with_bodies(built_bodies(), state, std::move(call));
}

}  // namespace trovik::commands
