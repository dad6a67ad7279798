// The page's own errors (an exception nothing caught, a rejection nothing
// handled, a fault the page reports itself, such as a size rule outside the
// sheet's dialect) go to the program's log, as the other engines' tests see
// them. The bridge's script sends their texts (src/shell/linux/bridge.js);
// the program reads each as bytes.
#include "base/json.h"
#include "base/utf8.h"
#include "core/log.h"
#include "shell/linux/parts.h"

namespace trovik::shell {

bool log_page_error(PageErrorLog& log, std::string_view text) {
  if (log.texts.size() >= kMostPageErrors) return false;
  std::string said = lossy_utf8(text);
  if (said.size() > kLongestPageError) {
    // Cut where a character begins.
    size_t end = kLongestPageError;
    while (end > 0 && (static_cast<unsigned char>(said[end]) & 0xC0) == 0x80) --end;
    said.resize(end);
  }
  if (!log.texts.insert(said).second) return false;
  core::write_log("ERROR", "page error: " + said);
  return true;
}

}  // namespace trovik::shell
