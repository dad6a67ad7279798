// Rules the Windows implementation follows that need no Windows call: kept
// apart so that both builds test them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::platform {

// Windows reads both slashes as separators of a path's names, in UTF-8 and
// in its own wide text alike.
template <class Char>
constexpr bool is_separator(Char c) {
  return c == Char('\\') || c == Char('/');
}

// A working folder without its trailing separators ("C:\code\shop\" ->
// "C:\code\shop"), as the user would write it; a drive root ("C:\") and a
// lone separator keep theirs.
std::string trim_folder_separator(std::string_view folder);

// Whether Windows' plain path form (without "\\?\") reads every name of the
// path as it is written: it drops a trailing dot or blank of a name and reads
// a last name such as "nul", "COM1" or "con.txt" as a device. Such names,
// which a folder listing may hold, are reached only in the "\\?\" form.
bool plain_form_keeps_names(std::string_view path);

// Windows PowerShell 5.1 inside the system folder (a trailing separator of the
// folder is not doubled).
std::string powershell_in(std::string_view system_dir);

// The handles a child may inherit, each once and in first-seen order: the
// system refuses a list that names a handle twice (standard output and error
// both going to NUL). Null handles are left out.
std::vector<void*> unique_handles(std::span<void* const> handles);

// Where the process parameters keep two texts, for a process of one word
// size: the parameters' address inside the process environment block, and
// the counted UTF-16 texts inside the parameters (their buffer address
// follows the two 16-bit lengths, aligned to the word size).
struct ParamsLayout {
  uint32_t word_size = 8;
  uint64_t peb_params = 0;
  uint64_t current_directory = 0;
  uint64_t command_line = 0;
};
inline constexpr ParamsLayout kParams64{8, 0x20, 0x38, 0x70};
// A 32-bit process under WOW64 keeps its own block, which alone follows its
// changes of working folder.
inline constexpr ParamsLayout kParams32{4, 0x10, 0x24, 0x40};

// Reads `size` bytes at an address of the other process; false when it cannot.
using ReadMemory = std::function<bool(uint64_t address, void* out, size_t size)>;

// The counted text at `offset` inside the parameters that the block at `peb`
// points to; empty when anything cannot be read.
std::u16string read_params_text(const ReadMemory& read, uint64_t peb, const ParamsLayout& layout,
                                uint64_t offset);

}  // namespace trovik::platform
