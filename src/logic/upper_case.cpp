/*
 * Upper-cases a leading character through two sorted tables: the multi-character mappings first,
 * then runs of single mappings, else the character unchanged.
 */
#include "logic/upper_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace trovik::logic {
namespace {

struct UpperRun {
  char32_t first;
  char32_t last;
  int32_t offset;
  int32_t step;
};

struct UpperMulti {
  char32_t cp;
  char32_t up[3];
};

#include "logic/upper_case_table.inc"

void append_upper(std::string& out, char32_t cp) {
  auto multi = std::lower_bound(std::begin(kUpperMulti), std::end(kUpperMulti), cp,
                                [](const UpperMulti& m, char32_t c) { return m.cp < c; });
  // An exact match ends the work here; zeros in up are unused places and are not written.
  if (multi != std::end(kUpperMulti) && multi->cp == cp) {
    for (char32_t u : multi->up) {
      if (u != 0) utf8_append(out, u);
    }
    return;
  }
  // The last run that starts at or before cp.
  auto run = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                              [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (run != std::begin(kUpperRuns)) {
    --run;
    // With step 2, the code points at first, first + 2 and so on get the offset, and those between
    // stay as they are. A step of 0 would divide by zero.
    if (cp <= run->last && (cp - run->first) % static_cast<char32_t>(run->step) == 0) {
      cp = static_cast<char32_t>(static_cast<int32_t>(cp) + run->offset);
    }
  }
  utf8_append(out, cp);
}

}  // namespace

std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  size_t len = utf8_sequence_length(text, 0);
  // Length 0 means no valid sequence starts here, so nothing is decoded.
  if (len == 0) return std::string(text);
  std::string out;
  out.reserve(text.size() + 4);
  append_upper(out, utf8_decode(text, 0, len));
  out.append(text.substr(len));
  return out;
}

}  // namespace trovik::logic
