#include "commands/dispatch.h"

namespace trovik {

// No command is built yet.
bool dispatch_command(const AppState&, CommandCall) { return false; }

}  // namespace trovik
