/*
 * Joins a folder and arguments with bars and splits such text again; the closing NUL marks the
 * end, and bytes after it are ignored.
 */
#include "shell/handover.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace trovik::shell::instance {

std::string encode_handover(std::string_view cwd, const std::vector<std::string>& args) {
  std::string text(cwd);
  for (const auto& arg : args) {
    text += '|';
    text += arg;
  }
  text += '\0';
  return text;
}

Handover decode_handover(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  Handover h;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t bar = text.find('|', start);
    // With no further bar, npos as the length takes the rest. Empty pieces are kept: "a||b" gives
    // folder "a" and the arguments "" and "b".
    std::string piece(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (first) {
      h.cwd = std::move(piece);
      first = false;
    } else {
      h.args.push_back(std::move(piece));
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return h;
}

std::string current_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : platform::path_to_utf8(cwd);
}

}  // namespace trovik::shell::instance
