// The command bodies the program has, by name. A command gets its body by one
// line here; until then it is refused like an unknown name.
#include "commands/apps.h"
#include "commands/cleanup.h"
#include "commands/dev.h"
#include "commands/dispatch.h"
#include "commands/graphics.h"
#include "commands/history.h"
#include "commands/installed_apps.h"
#include "commands/settings.h"
#include "commands/startup_items.h"
#include "commands/storage.h"
#include "commands/support.h"
#include "commands/undo.h"
#include "commands/updates.h"
#include "overview.h"

namespace trovik::commands {
namespace {

// Dispatch looks the name up in the command table first and then scans these entries, so an entry
// works only when both hold the same name; the scan runs to the end, so of two entries with one
// name the last is used. What a lambda reads must fit the command's definition: state() throws
// when the command takes no state, handle() panics on a null handle, and a command run on the
// caller's thread gets no state.
const CommandBody kBodies[] = {
    {"overview", [](const CommandInput& in) -> Result<Json> { return build_overview(in.state()); }},
    {"set_setting",
     [](const CommandInput& in) {
       // The handle goes on as a plain pointer, without the panic of handle(), so set_setting gets
       // null when the input holds none.
       return set_setting(in.state(), in.app, in.args.text("name"), in.args.any("value"));
     }},
    {"get_settings", [](const CommandInput& in) { return get_settings(in.state()); }},
    {"reset_settings", [](const CommandInput& in) { return reset_settings(in.state(), in.app); }},
    {"support_info",
     [](const CommandInput& in) -> Result<Json> { return support_info(in.state()); }},
    {"quit_app", [](const CommandInput& in) -> Result<Json> { return quit_app(in.handle()); }},
    {"apps", [](const CommandInput& in) -> Result<Json> { return apps_answer(in.state()); }},
    {"end_group",
     [](const CommandInput& in) { return end_group(in.state(), in.args.text("key")); }},
    {"end_process",
     [](const CommandInput& in) -> Result<Json> {
       // A process that was not ended is still a successful call: the outcome is in the value's
       // "ok", not in an error.
       return end_process(in.state(), in.args.u32("pid"));
     }},
    {"end_pids_admin",
     [](const CommandInput& in) { return end_pids_admin(in.state(), in.args.u32_list("pids")); }},
    {"startup", [](const CommandInput& in) { return startup(in.state()); }},
    {"set_startup",
     [](const CommandInput& in) {
       return toggle_startup(in.state(), in.args.text("root"), in.args.text("sub"),
                             in.args.text("name"), in.args.yes_no("enable"));
     }},
    {"set_startup_admin",
     [](const CommandInput& in) {
       return toggle_startup_admin(in.state(), in.args.text("root"), in.args.text("sub"),
                                   in.args.text("name"), in.args.yes_no("enable"));
     }},
    {"open_path",
     [](const CommandInput& in) {
       return open_path(in.args.text("path"), in.args.yes_no("select"));
     }},
    {"open_tool", [](const CommandInput& in) { return open_tool(in.args.text("which")); }},
    {"open_url", [](const CommandInput& in) { return open_url(in.args.text("url")); }},
    {"update_status",
     [](const CommandInput& in) -> Result<Json> {
       return update_status(in.state(), updates::updater_settings());
     }},
    {"check_update", nullptr,
     [](const CommandInput& in, Answer answer) {
       // With run null, run_task uses start on its async worker; the command must not be set to
       // run on the caller's thread, because that path calls run. The input lives only until this
       // call returns, so work that finishes later needs its own copies of what it uses.
       check_update(in.state(), updates::updater_settings(), std::move(answer));
     }},
    {"install_update", nullptr,
     [](const CommandInput& in, Answer answer) {
       // A null handle panics before install_update starts, and the guard in run_task turns that
       // into the call's answer.
       install_update(in.state(), in.handle(), updates::updater_settings(), std::move(answer));
     }},
    {"storage", [](const CommandInput& in) -> Result<Json> { return storage(in.state()); }},
    {"scan_folder",
     [](const CommandInput& in) { return folder_map(in.args.text("path"), in.caller_gone.get()); }},
    {"recycle", [](const CommandInput& in) { return recycle(in.state(), in.args.text("path")); }},
    {"installed_apps", [](const CommandInput&) { return installed_apps(); }},
    {"uninstall_app",
     [](const CommandInput& in) {
       return uninstall_app(in.state(), in.args.text("id"), in.args.optional_text("name"));
     }},
    {"cleanup_scan",
     [](const CommandInput& in) -> Result<Json> { return cleanup_scan(in.state()); }},
    {"cleanup_run",
     [](const CommandInput& in) -> Result<Json> {
       return cleanup_run(in.state(), in.args.text_list("ids"));
     }},
    {"get_history",
     [](const CommandInput& in) -> Result<Json> {
       return get_history(in.state(), in.args.text("range"));
     }},
    {"clear_history",
     [](const CommandInput& in) -> Result<Json> { return clear_history(in.state()); }},
    {"export_history",
     [](const CommandInput& in) { return export_history(in.state(), in.args.text("format")); }},
    {"graphics",
     [](const CommandInput& in) -> Result<Json> {
       return graphics(in.state(), in.args.yes_no("full"));
     }},
    {"devtools", [](const CommandInput& in) { return devtools(in.state()); }},
    {"set_gpu_pref",
     [](const CommandInput& in) {
       return set_gpu_pref(in.state(), in.args.text("exe"), in.args.u32("pref"));
     }},
    {"undo_change",
     [](const CommandInput& in) {
       // The function that writes a graphics preference is passed in, so undo_change is not tied
       // to one writer.
       return undo_change(in.state(), in.args.u64("id"), write_gpu_pref);
     }},
};

}  // namespace

// The span points at the table itself, which lasts as long as the program. Its function objects
// are set up at start-up, so a static initializer in another file must not call this.
std::span<const CommandBody> built_bodies() { return kBodies; }

}  // namespace trovik::commands
