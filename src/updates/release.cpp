/*
 * Turns the release document's JSON into a Release, and converts its date from RFC 3339 text to
 * fields and from fields to display text. The date parser walks the text with one shared position
 * that its helpers move forward, and checks ranges once the whole text is consumed. parse_release
 * insists on a valid version, treats the other fields as optional, and picks the package entry for
 * the given platform. A missing package is left as empty strings for the caller to judge.
 */
#include "updates/release.h"

#include <cstdio>

#include "base/json.h"
#include "base/text.h"

namespace trovik::updates {
namespace {

// Reads `count` digits at `at` into `out`; false when they are not there.
bool digits(std::string_view s, size_t& at, size_t count, int& out) {
  // On failure neither the position nor the output changes.
  if (at + count > s.size()) return false;
  const auto value = parse_whole<unsigned>(s.substr(at, count));  // unsigned: no sign
  if (!value) return false;
  out = static_cast<int>(*value);
  at += count;
  return true;
}

bool expect(std::string_view s, size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// 2024 and 2000 are leap years, 1900 is not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table directly.
int days_in(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Nothing when the field is missing or null; an error for another type.
Result<std::optional<std::string>> optional_text(const Json& doc, const char* key) {
  auto it = doc.find(key);
  // A null counts as absent, so a document may write "notes": null.
  if (it == doc.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return err(std::string("\"") + key + "\" is not text");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::optional<ReleaseDate> parse_rfc3339(std::string_view s) {
  ReleaseDate d;
  size_t at = 0;
  if (!digits(s, at, 4, d.year) || !expect(s, at, '-') || !digits(s, at, 2, d.month) ||
      !expect(s, at, '-') || !digits(s, at, 2, d.day)) {
    return std::nullopt;
  }
  if (at >= s.size() || (s[at] != 'T' && s[at] != 't')) return std::nullopt;
  ++at;
  if (!digits(s, at, 2, d.hour) || !expect(s, at, ':') || !digits(s, at, 2, d.minute) ||
      !expect(s, at, ':') || !digits(s, at, 2, d.second)) {
    return std::nullopt;
  }
  if (at < s.size() && s[at] == '.') {
    ++at;
    size_t first = at;
    // Each digit is worth a tenth of the one before: ".05" adds 0, then 5 * 10,000,000, giving
    // 50,000,000 nanoseconds. After nine digits the scale has reached 0, so further digits are
    // read but add nothing.
    uint32_t scale = 100'000'000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      d.nanos += static_cast<uint32_t>(s[at] - '0') * scale;  // digits past the ninth are cut
      scale /= 10;
      ++at;
    }
    // A point with no digit after it is refused.
    if (at == first) return std::nullopt;
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else {
    if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return std::nullopt;
    int sign = s[at++] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits(s, at, 2, oh) || !expect(s, at, ':') || !digits(s, at, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // "-05:30" becomes -(5 * 3600 + 30 * 60) = -19800. The sign covers the minutes as well as the
    // hours.
    d.offset_secs = sign * (oh * 3600 + om * 60);
  }
  // Anything after the zone, even a blank, makes the text invalid.
  if (at != s.size()) return std::nullopt;
  // The month is tested before days_in is called, which keeps its table lookup in range. A second
  // of 60 is refused, so leap seconds don't parse.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in(d.year, d.month) || d.hour > 23 ||
      d.minute > 59 || d.second > 59) {
    return std::nullopt;
  }
  return d;
}

std::string release_date_text(const ReleaseDate& d) {
  char fraction[16];
  // Padding to nine digits keeps the leading zeros that give the fraction its value: 50,000,000
  // prints as "050000000" and is trimmed to "05". A zero fraction is trimmed down to "0".
  std::snprintf(fraction, sizeof fraction, "%09u", d.nanos);
  std::string frac(fraction);
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  // The parts are taken from the magnitude and the sign is printed separately, so -19800 gives
  // "-05:30:00" and not a minus on every part.
  int offset = d.offset_secs < 0 ? -d.offset_secs : d.offset_secs;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", d.year,
                d.month, d.day, d.hour, d.minute, d.second, frac.c_str(),
                d.offset_secs < 0 ? '-' : '+', offset / 3600, offset / 60 % 60, offset % 60);
  return text;
}

Result<Release> parse_release(std::string_view text, std::string_view platform) {
  bool too_deep = false;
  Json doc = parse_outside_json(text, too_deep);
  // Tested ahead of the general JSON failure so that excessive nesting gets its own message.
  if (too_deep) {
    return err("the release document nests deeper than " + std::to_string(kOutsideJsonDepth) +
               " levels");
  }
  if (doc.is_discarded()) return err("the release document is not JSON");
  if (!doc.is_object()) return err("the release document is not a JSON object");

  Release r;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return err("the release has no version");
  r.version = version->get<std::string>();
  auto semver = parse_semver(r.version);
  if (!semver) return err("the release's version is not a semantic version: " + r.version);
  r.semver = std::move(*semver);

  auto notes = optional_text(doc, "notes");
  if (!notes) return notes.failure();
  r.notes = notes->value_or("");
  auto date = optional_text(doc, "pub_date");
  if (!date) return date.failure();
  if (*date) {
    r.pub_date = parse_rfc3339(**date);
    // The date may be missing, but one that is present and malformed fails the whole release.
    if (!r.pub_date) return err("the release's date is not an RFC 3339 date: " + **date);
  }

  // Points into doc, either at the top level or at the platform's entry, so doc must stay alive
  // and unchanged until the fields are read.
  const Json* package = &doc;
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return err("\"platforms\" is not an object");
    auto entry = platforms->find(std::string(platform));
    // This is a success with an empty url and signature. fetch_release compares versions first, so
    // the gap becomes an error there only when the release is newer.
    if (entry == platforms->end()) return r;  // nothing for this platform
    if (!entry->is_object())
      return err("the entry for " + std::string(platform) + " is not an object");
    package = &*entry;
  }
  auto url = optional_text(*package, "url");
  auto signature = optional_text(*package, "signature");
  if (!url) return url.failure();
  if (!signature) return signature.failure();
  r.url = url->value_or("");
  r.signature = signature->value_or("");
  return r;
}

}  // namespace trovik::updates
