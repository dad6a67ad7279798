#include "shell/linux/driver.h"

namespace trovik {

void attach_test_driver(GtkWindow*, WebKitWebView*) {}

}  // namespace trovik
