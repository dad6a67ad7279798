// The update package's file on both systems: made new over a leftover, read
// back through the handle that holds it, and the file as written whatever
// is done to its name meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/test_support.h"
#include "platform/file.h"

namespace trovik::updates {
namespace {

namespace fs = std::filesystem;

TEST(HeldFile, ReadsBackWhatWasWrittenWhateverBecomesOfItsName) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "trovik-update-9.9.9";
  test::write_file(file, "a leftover of an earlier try");
  const std::string bytes = "package \xff\xfe " + std::string(200'000, 'p');
  auto held = platform::HeldFile::create(file, bytes);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(test::read_file(file), bytes);

  const fs::path other = tmp.path() / "other";
  test::write_file(other, "another file");
  std::error_code moved;
  fs::rename(other, file, moved);
#ifdef _WIN32
  // Held without delete or write sharing: the name cannot be given away.
  EXPECT_TRUE(moved) << "the held name was replaced";
  std::ofstream writer(file, std::ios::binary | std::ios::app);
  EXPECT_FALSE(writer.is_open()) << "the held file was opened for writing";
#endif
  for (int round = 0; round < 2; ++round) {
    auto kept = held->read_all();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, bytes);
  }
}

}  // namespace
}  // namespace trovik::updates
