// The command bodies the program has, by name. A command gets its body by one
// line here; until then it is refused like an unknown name.
#include "commands/dispatch.h"
#include "commands/settings.h"
#include "commands/support.h"
#include "diag/overview.h"

namespace trovik {
namespace {

const CommandBody kBodies[] = {
    {"overview", [](const CommandInput& in) -> Result<Json> { return build_overview(in.state()); }},
    {"set_setting",
     [](const CommandInput& in) {
       return set_setting(in.state(), in.app, in.args.text("name"), in.args.any("value"));
     }},
    {"get_settings", [](const CommandInput& in) { return get_settings(in.state()); }},
    {"reset_settings", [](const CommandInput& in) { return reset_settings(in.state(), in.app); }},
    {"support_info", [](const CommandInput& in) -> Result<Json> { return support_info(in.state()); }},
    {"quit_app", [](const CommandInput& in) -> Result<Json> { return quit_app(in.handle()); }},
};

}  // namespace

std::span<const CommandBody> built_bodies() { return kBodies; }

}  // namespace trovik
