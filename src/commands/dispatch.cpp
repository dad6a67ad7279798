#include "commands/dispatch.h"

#include <memory>
#include <utility>

#include "core/log.h"
#include "core/runtime.h"

namespace trovik {
namespace {

// One call on its way: answered exactly once, from whichever thread ends it.
struct Task {
  const CommandSpec* spec;
  CommandBodyFn body;
  std::optional<AppState> shared;
  CommandCall call;
};

void answer(const CommandCall& call, const Result<Json>& outcome) {
  if (outcome) {
    call.respond(true, dump_compact(*outcome));
  } else {
    call.respond(false, dump_compact(Json(outcome.error())));
  }
}

// Decodes the arguments and hands the body its input; the first failing
// argument is the answer.
Result<CommandInput> prepare(Task& task) {
  Result<Args> args = decode_args(*task.spec, task.call.args, task.call.bytes_payload);
  if (!args) return err(args.error());
  AppHandle* app = task.spec->takes_handle ? task.call.app : nullptr;
  return CommandInput{std::move(task.shared), app, std::move(*args)};
}

// Runs on an async worker. A pool body answers when the pool is done with it;
// a body that runs here answers right away, its panics included.
void run_task(uint64_t id, const std::shared_ptr<Task>& task) {
  Result<CommandInput> input = err("");
  Result<Json> early = run_guarded(id, [&]() -> Result<Json> {
    input = prepare(*task);
    if (!input) return err(input.error());
    if (task->spec->runs_on == RunsOn::pool) return Json();
    return task->body(*input);
  });
  if (!early || task->spec->runs_on != RunsOn::pool) {
    answer(task->call, early);
    return;
  }
  auto in = std::make_shared<CommandInput>(std::move(*input));
  run_blocking([task, in]() { return task->body(*in); },
               [task](Result<Json> outcome) { answer(task->call, outcome); });
}

}  // namespace

AppHandle& CommandInput::handle() const {
  if (!app) panic("the command has no application handle");
  return *app;
}

Json quit_app(AppHandle& app) {
  app.exit(0);
  return nullptr;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_with_bodies(std::span<const CommandBody> bodies, const AppState& state,
                          CommandCall call) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  const CommandBody* body = nullptr;
  for (const CommandBody& b : bodies) {
    if (b.name == spec->name) body = &b;
  }
  if (!body) return false;

  if (spec->runs_on == RunsOn::caller) {
    Result<Args> args = decode_args(*spec, call.args, call.bytes_payload);
    answer(call, args ? body->run(CommandInput{std::nullopt, call.app, std::move(*args)})
                      : Result<Json>(err(args.error())));
    return true;
  }
  // The state is cloned here, on the caller's thread: a clone only copies
  // member pointers, and the task then never refers back to the caller.
  auto task = std::make_shared<Task>(
      Task{spec, body->run, spec->takes_state ? std::optional(state) : std::nullopt, std::move(call)});
  spawn_task([task](uint64_t id) { run_task(id, task); });
  return true;
}

bool dispatch_command(const AppState& state, CommandCall call) {
  return dispatch_with_bodies(built_bodies(), state, std::move(call));
}

}  // namespace trovik
