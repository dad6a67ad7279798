// A seam for the shell tests: the program links an empty one; the test build
// links one that drives the page from its standard input.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge_call.h"

namespace trovik::shell {

void attach_test_driver(GtkWindow* window, WebKitWebView* view);

// What the bridge hands the page's calls to: the program's own target as it
// is; the test build's may hold some calls back.
BridgeTarget driven_bridge_target(BridgeTarget target);

}  // namespace trovik::shell
