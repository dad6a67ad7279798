// This build has no web view: the program runs without its window.
#include "shell/windows/page_host.h"

namespace trovik::shell {

std::unique_ptr<PageHost> make_page_host() { return nullptr; }

}  // namespace trovik::shell
