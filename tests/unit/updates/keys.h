// What tests/updates/make_keys.sh made for this run (the ctest fixture
// update_keys runs it; TROVIK_UPDATE_KEYS names its folder).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_support.h"
#include "platform/env.h"
#include "platform/paths.h"

namespace trovik::test {

inline std::filesystem::path keys_dir() {
  auto dir = platform::get_env("TROVIK_UPDATE_KEYS");
  if (!dir) {
    ADD_FAILURE() << "TROVIK_UPDATE_KEYS is not set: run through ctest, whose update_keys "
                     "fixture makes the keys";
    return {};
  }
  return platform::utf8_to_path(*dir);
}

// One file of the folder, whole.
inline std::string key_file(const std::string& name) { return read_file(keys_dir() / name); }

}  // namespace trovik::test
