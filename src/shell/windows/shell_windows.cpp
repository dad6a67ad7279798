// The Windows build has no web-view host yet: the program starts, builds its
// state and context, and ends without a window.
#include "shell/shell.h"

namespace trovik {

Result<int> run_shell(const AppContext&, ShellSetup) { return 0; }

}  // namespace trovik
