// The page files carried inside the program: a table made at build time,
// each file one Brotli stream, looked up by its exact path. Nothing is read
// from disk at run time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trovik::shell {

struct PageFile {
  std::string_view path;  // "/index.html", "/js/core.js", ...
  size_t size = 0;        // bytes once decompressed
  std::span<const unsigned char> brotli;
};

// The packed table, sorted by path (made by the build).
std::span<const PageFile> page_table();

// The file's bytes, decompressed; nothing for a path that is not in the table
// (or whose stream does not decode to its recorded size).
std::optional<std::string> load_page_file(std::string_view path);

// The content type the path's extension implies; text types say UTF-8.
std::string_view content_type_for(std::string_view path);

}  // namespace trovik::shell
