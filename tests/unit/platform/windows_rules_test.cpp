/*
 * Checks path, handle and process memory rules on plain text and made-up addresses; the tests make
 * no Windows call of their own. The path and handle tests mostly run a table of inputs and
 * expected answers through one function. The memory tests build a fake process: process_image
 * writes pointers, byte counts and text into a FakeMemory, and read_params_text follows them
 * through the callback that reader() hands out. That callback reads the blocks in place, so the
 * FakeMemory has to outlive it.
 */
#include "platform/windows_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

#include "logic/classify.h"

namespace trovik::platform {
namespace {

TEST(TrimFolderSeparator, KeepsOnlyTheSeparatorsThatMeanSomething) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(C:\code\shop\)", R"(C:\code\shop)"},
      {R"(C:\code\shop\\)", R"(C:\code\shop)"},
      {"D:/work/", "D:/work"},
      {R"(C:\code\shop)", R"(C:\code\shop)"},
      {R"(C:\)", R"(C:\)"},  // the drive's root, not its current folder
      {R"(C:\\)", R"(C:\)"},
      {"C:", "C:"},
      {R"(\\server\share\)", R"(\\server\share)"},
      {R"(\)", R"(\)"},
      {"", ""},
  };
  for (const auto& [folder, trimmed] : cases) {
    EXPECT_EQ(trim_folder_separator(folder), trimmed) << folder;
  }
}

TEST(TrimFolderSeparator, SystemFolderIsNoProjectOnceTrimmed) {
  // The working folder as the process parameters hold it.
  std::string read = R"(C:\Windows\System32\)";
  // With its trailing separator the folder passes for a project named System32, so the trimming
  // has to come before the classifier.
  EXPECT_EQ(logic::project_from_cwd(read), "System32");
  EXPECT_EQ(logic::project_from_cwd(trim_folder_separator(read)), std::nullopt);
  EXPECT_EQ(logic::project_from_cwd(trim_folder_separator(R"(C:\Users\ana\code\shop\)")), "shop");
}

// The names a folder listing may hold that the plain path form would read
// as another item (the trailing dot or blank dropped) or as a device.
TEST(PlainFormKeepsNames, TrailingDotsAndBlanksAndDeviceNames) {
  // A device name counts only as the whole name up to an extension, with a single digit after COM
  // or LPT: COM10 and console.log are kept, com1 and LPT9.log are not. The rows with \xC2 are
  // ordinary strings because a raw string would not turn the escapes into bytes.
  const std::pair<const char*, bool> cases[] = {
      {R"(C:\Users\Ann\report.txt)", true},
      {R"(C:\Users\Ann\.config)", true},
      {R"(C:\Users\Ann\..\Ann\x)", true},
      {R"(C:\Users\Ann\.)", true},
      {"C:/Users/Ann/a b", true},
      {R"(\\server\share\x)", true},
      {R"(C:\)", true},
      {R"(C:\x\console.log)", true},
      {R"(C:\x\COM10)", true},
      {R"(C:\x\nul\y)", true},  // only a last name reads as a device
      {R"(C:\x\name.)", false},
      {R"(C:\x\name )", false},
      {R"(C:\x\name. . )", false},
      {R"(C:\x\...)", false},
      {R"(C:\x\dir.\name)", false},  // a folder's name too: the item would be another's
      {"C:/x/dir /name", false},
      {R"(C:\x\name.\)", false},
      {R"(C:\x\nul)", false},
      {R"(C:\x\NUL.txt)", false},
      {R"(C:\x\con .txt)", false},
      {R"(C:\x\Aux)", false},
      {R"(C:\x\prn\)", false},
      {R"(C:\x\com1)", false},
      {R"(C:\x\LPT9.log)", false},
      {R"(C:\x\COM0)", false},
      {"C:\\x\\COM\xC2\xB9", false},  // COM and a superscript one
      {"C:\\x\\lpt\xC2\xB3.txt", false},
      {R"(C:\x\CONIN$)", false},
      {R"(C:\x\conout$.txt)", false},
  };
  for (const auto& [path, keeps] : cases) EXPECT_EQ(plain_form_keeps_names(path), keeps) << path;
}

TEST(PowershellIn, SystemFolderWithOrWithoutSeparator) {
  const char* want = R"(C:\Windows\system32\WindowsPowerShell\v1.0\powershell.exe)";
  // Both spellings of the folder must end up with exactly one separator at the join.
  EXPECT_EQ(powershell_in(R"(C:\Windows\system32)"), want);
  EXPECT_EQ(powershell_in(R"(C:\Windows\system32\)"), want);
}

TEST(UniqueHandles, EachHandleOnceInFirstSeenOrder) {
  // Only the addresses of these serve as handles; their values play no part.
  int a = 0, b = 0, c = 0;
  using List = std::vector<void*>;
  const std::pair<List, List> cases[] = {
      {{&a, &b, &b}, {&a, &b}},  // input from a pipe, output and error to NUL
      {{&a, &a, &a}, {&a}},           {{&c, &b, &a}, {&c, &b, &a}},
      {{nullptr, &a, nullptr}, {&a}}, {{}, {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unique_handles(in), out);
}

// Another process's memory: blocks of bytes at addresses.
class FakeMemory {
 public:
  // The type decides how many bytes the block gets, so callers name it: put<uint16_t> stores two
  // bytes, put<uint32_t> four. A second put at the same address replaces the first block.
  template <class T>
  void put(uint64_t address, const T& value) {
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    blocks_[address] = std::move(bytes);
  }
  // Stores two bytes for each UTF-16 unit and no terminator, so a reader has to go by the counted
  // length.
  void put_text(uint64_t address, std::u16string_view text) {
    std::vector<unsigned char> bytes(text.size() * 2);
    std::memcpy(bytes.data(), text.data(), bytes.size());
    blocks_[address] = std::move(bytes);
  }
  ReadMemory reader() const {
    return [this](uint64_t address, void* out, size_t size) {
      for (const auto& [start, bytes] : blocks_) {
        // The whole range must lie in one block; neighbouring blocks are not joined. With 16 bytes
        // stored at 0x5000, reading 16 there works and reading 18 fails, which catches a length
        // that is too large.
        if (address >= start && address + size <= start + bytes.size()) {
          std::memcpy(out, bytes.data() + (address - start), size);
          return true;
        }
      }
      return false;
    };
  }

 private:
  std::map<uint64_t, std::vector<unsigned char>> blocks_;
};

// One process's parameters in the given layout: the working folder at
// 0x5000 and the command line at 0x6000.
FakeMemory process_image(const ParamsLayout& layout, uint64_t peb, uint64_t params) {
  FakeMemory memory;
  // Writes a counted string's header: the length in bytes, then the buffer's address. The address
  // sits one word after the start, at +4 in the 32-bit layout and at +8 in the 64-bit one.
  auto counted = [&](uint64_t at, uint16_t bytes, uint64_t buffer) {
    memory.put<uint16_t>(at, bytes);
    if (layout.word_size == 4) {
      memory.put<uint32_t>(at + 4, static_cast<uint32_t>(buffer));
    } else {
      memory.put<uint64_t>(at + 8, buffer);
    }
  };
  if (layout.word_size == 4) {
    memory.put<uint32_t>(peb + layout.peb_params, static_cast<uint32_t>(params));
  } else {
    memory.put<uint64_t>(peb + layout.peb_params, params);
  }
  counted(params + layout.current_directory, 2 * 8, 0x5000);
  counted(params + layout.command_line, 2 * 7, 0x6000);
  memory.put_text(0x5000, u"D:\\work\\");
  memory.put_text(0x6000, u"app.exe");
  return memory;
}

TEST(ReadParamsText, BothWordSizes) {
  for (const ParamsLayout& layout : {kParams64, kParams32}) {
    FakeMemory memory = process_image(layout, 0x1000, 0x3000);
    auto read = memory.reader();
    EXPECT_EQ(read_params_text(read, 0x1000, layout, layout.current_directory), u"D:\\work\\")
        << layout.word_size;
    EXPECT_EQ(read_params_text(read, 0x1000, layout, layout.command_line), u"app.exe")
        << layout.word_size;
  }
}

TEST(ReadParamsText, WhatCannotBeReadIsEmpty) {
  FakeMemory memory = process_image(kParams32, 0x1000, 0x3000);
  auto read = memory.reader();
  // The other layout reads pointers at the wrong places.
  EXPECT_EQ(read_params_text(read, 0x1000, kParams64, kParams64.current_directory), u"");
  // A null address and one where no block lies both fail at the first read, and the answer is
  // empty text, not an error.
  EXPECT_EQ(read_params_text(read, 0, kParams32, kParams32.current_directory), u"");
  EXPECT_EQ(read_params_text(read, 0x2000, kParams32, kParams32.current_directory), u"");

  // Here the pointer, the length of 16 and the buffer address can all be read, but no block lies
  // at 0x5000. Only the last step fails, and that too must give empty text.
  FakeMemory lost_text;
  lost_text.put<uint32_t>(0x1000 + kParams32.peb_params, 0x3000);
  lost_text.put<uint16_t>(0x3000 + kParams32.current_directory, 16);
  lost_text.put<uint32_t>(0x3000 + kParams32.current_directory + 4, 0x5000);
  EXPECT_EQ(read_params_text(lost_text.reader(), 0x1000, kParams32, kParams32.current_directory),
            u"");
}

}  // namespace
}  // namespace trovik::platform
