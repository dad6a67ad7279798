/*
 * Leaves the window and view untouched and returns the bridge target unchanged.
 */
#include "shell/linux/driver.h"

namespace trovik::shell {

void attach_test_driver(GtkWindow*, WebKitWebView*) {}

BridgeTarget driven_bridge_target(BridgeTarget target) { return target; }

}  // namespace trovik::shell
