/*
 * Looks a page file up in the packed table, decompresses it afresh on each call, and derives a
 * content type from the ending of its name.
 */
#include "shell/page_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace trovik::shell {

std::optional<std::string> load_page_file(std::string_view path) {
  auto table = page_table();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const PageFile& f, std::string_view p) { return f.path < p; });
  // The search yields the first path not below the wanted one, which may be a different file.
  if (it == table.end() || it->path != path) return std::nullopt;
  std::string bytes(it->size, '\0');
  // Goes in as the buffer's room and comes back as the bytes written, so too long a stream fails
  // and too short a one is caught by the comparison.
  size_t decoded = bytes.size();
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  if (BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &decoded, out) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != it->size) {
    return std::nullopt;
  }
  return bytes;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  }};
  std::string_view name = path.substr(path.rfind('/') + 1);
  for (const auto& [ext, type] : kTypes) {
    // A bare .html has no name before its ending and gets the fallback type.
    if (name.size() > ext.size() && name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace trovik::shell
