// A seam for the shell tests: the program links an empty one; the test build
// links one that drives the page from its standard input.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace trovik::shell {

void attach_test_driver(GtkWindow* window, WebKitWebView* view);

}  // namespace trovik::shell
