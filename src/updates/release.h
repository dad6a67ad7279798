// The release document on the update server and the release it offers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "updates/semver.h"

namespace trovik::updates {

// A date and time with its offset from UTC, as RFC 3339 writes it.
struct ReleaseDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t nanos = 0;
  int offset_secs = 0;  // east of UTC
};

// "2024-12-10T09:00:00Z", "2024-12-10t09:00:00.5+01:00", ...; nothing when
// the text is not a valid RFC 3339 date and time.
std::optional<ReleaseDate> parse_rfc3339(std::string_view text);

// "2024-12-10 9:00:00.5 +01:00:00": the hour unpadded, the fraction without
// trailing zeros but with at least one digit, the offset with seconds.
std::string release_date_text(const ReleaseDate& date);

struct Release {
  std::string version;  // as the document writes it
  SemVer semver;
  std::string notes;                    // empty when it has none
  std::optional<ReleaseDate> pub_date;  // none when it has none
  // The package for this platform; empty when the document names none.
  std::string url;
  std::string signature;
};

// Reads the document: "version" (required), "notes", "pub_date", and the
// package's "url" and "signature" under "platforms" → `platform`, or at the
// top level when there is no "platforms". The message says what is wrong.
Result<Release> parse_release(std::string_view text, std::string_view platform);

}  // namespace trovik::updates
