/*
 * Parses strict semantic versions and orders them by precedence. Parsing peels the text from the
 * right: build metadata is checked and dropped, the pre-release list is split off, and what
 * remains must be three numbers. Comparison relies on the forms that parsing enforces, above all
 * numeric identifiers without leading zeros.
 */
#include "updates/semver.h"

#include <algorithm>
#include <tuple>

#include "base/text.h"

namespace trovik::updates {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<uint64_t> number(std::string_view s) {
  // A lone "0" is fine, "01" is not.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  return parse_whole<uint64_t>(s);
}

// Empty parts are kept, so "a..b" gives three and an empty text gives one. That is how the callers
// catch doubled or trailing separators.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t end = s.find(sep, at);
    parts.push_back(
        s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// Numeric identifiers have no leading zeros, so the longer one is larger.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    // Comparing lengths avoids converting to an integer, so identifiers of any length work: "9"
    // ranks below "10" because it is shorter.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // The plus goes first because metadata may contain a dash: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer v;
  // Splits at the first dash; later ones belong to the identifiers, so "1.0.0-rc-1" has the single
  // identifier "rc-1".
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0'))
        return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0) {
    return c;
  }
  // Reached with equal cores, so 1.0.0 ranks above 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // The shared identifiers are equal here, so "rc" ranks below "rc.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace trovik::updates
