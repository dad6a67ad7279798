#include "shell/linux/driver.h"

namespace trovik::shell {

void attach_test_driver(GtkWindow*, WebKitWebView*) {}

}  // namespace trovik::shell
