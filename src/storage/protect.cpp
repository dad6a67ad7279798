#include "storage/protect.h"

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/path_text.h"
#include "platform/recycle.h"
#include "platform/words.h"

namespace trovik::storage {
namespace {

constexpr size_t kShortestRemovable = 4;

struct Place {
  const char* var;
  bool inside;
};

constexpr std::array<Place, 7> kPlaces = {{
    {"USERPROFILE", false},
    {"SystemRoot", true},
    {"ProgramFiles", true},
    {"ProgramFiles(x86)", true},
    {"ProgramData", false},
    {"LOCALAPPDATA", false},
    {"APPDATA", false},
}};

// The text compared (letter case aside, see same_path_text): Windows' "/"
// read as "\", trailing separators removed.
std::string comparable(std::string_view path) {
  std::string out(path);
  if (platform::kWindowsPaths) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  while (!out.empty() && out.back() == platform::kPathSeparator) out.pop_back();
  return out;
}

// A protected place as its text names it, normalised as paths are (a short
// name of the profile folder would otherwise miss its long spelling), and
// where it really is: an item is judged by its real place, which a junction
// or link on the way to the place (a users folder moved to another drive)
// would otherwise keep apart from the text.
struct PlaceTexts {
  std::string text;
  std::string real;  // empty when it cannot be resolved
  // Where else it lies through the mounts of its file system; filled only
  // where asked for.
  std::vector<std::string> elsewhere;
};

PlaceTexts place_texts(const std::string& value) {
  if (value.empty()) return {};
  std::string normalised = platform::normalise_path(value).value_or(value);
  PlaceTexts out{comparable(normalised), {}};
  if (auto real = platform::resolved_path(normalised)) out.real = comparable(*real);
  return out;
}

// The path is the place, or (`inside`) lies below it: some leading part of
// it up to a separator is the place.
bool matches(const std::string& path, const std::string& place, bool inside) {
  if (place.empty()) return false;
  if (platform::same_path_text(path, place)) return true;
  if (!inside) return false;
  for (size_t sep = path.find(platform::kPathSeparator); sep != std::string::npos;
       sep = path.find(platform::kPathSeparator, sep + 1)) {
    if (platform::same_path_text(std::string_view(path).substr(0, sep), place)) return true;
  }
  return false;
}

bool matches_place(const std::string& path, const PlaceTexts& place, bool inside) {
  return matches(path, place.text, inside) || matches(path, place.real, inside);
}

// The path lies inside the home, in any of its spellings (a home
// bind-mounted from /var/home lies there too), and that home lies inside the
// place, in either of the place's.
bool strictly_inside_home(const std::string& path, const PlaceTexts& home,
                          const PlaceTexts& place) {
  auto below = [](const std::string& inner, const std::string& outer) {
    return !outer.empty() && !platform::same_path_text(inner, outer) && matches(inner, outer, true);
  };
  std::vector<const std::string*> spellings = {&home.text, &home.real};
  for (const std::string& other : home.elsewhere) spellings.push_back(&other);
  for (const std::string* h : spellings) {
    if (h->empty() || !below(path, *h)) continue;
    if (below(*h, place.text) || below(*h, place.real)) return true;
  }
  return false;
}

bool is_protected_normalised(const std::string& normalised, const EnvLookup& env) {
  const std::string path = comparable(normalised);
  if (path.size() < kShortestRemovable) return true;
  for (const Place& p : kPlaces) {
    if (matches_place(path, place_texts(env(p.var).value_or("")), p.inside)) return true;
  }
  if (auto drive = env("SystemDrive"); drive && !drive->empty()) {
    std::string users = comparable(*drive) + platform::kPathSeparator + "users";
    if (matches_place(path, place_texts(users), false)) return true;
  }
  const auto places = platform::system_protected_places();
  std::vector<PlaceTexts> texts;
  for (const auto& place : places) texts.push_back(place_texts(place.path));
  for (size_t i = 0; i < places.size(); ++i) {
    if (!matches_place(path, texts[i], places[i].inside)) continue;
    // A system folder's contents stay protected, except a home folder that
    // lies inside it (a home under /var/home) with what is inside the home.
    bool in_home = false;
    for (size_t h = 0; h < places.size() && places[i].inside && !in_home; ++h) {
      if (!places[h].home) continue;
      if (texts[h].elsewhere.empty()) {
        texts[h].elsewhere = platform::paths_through_other_mounts(texts[h].text);
      }
      in_home = strictly_inside_home(path, texts[h], texts[i]);
    }
    if (!in_home) return true;
  }
  return false;
}

}  // namespace

EnvLookup process_env() {
  return [](const std::string& name) { return platform::get_env(name); };
}

bool is_protected_path(std::string_view path, const EnvLookup& env) {
  auto normalised = platform::normalise_path(path);
  return !normalised || is_protected_normalised(*normalised, env);
}

std::optional<std::string> removable_path(std::string_view path, const EnvLookup& env) {
  if (!platform::is_absolute_path(path)) return std::nullopt;
  auto normalised = platform::normalise_path(path);
  if (!normalised || is_protected_normalised(*normalised, env)) return std::nullopt;
  return normalised;
}

std::string hex_code(uint32_t code) { return "0x" + hex_number(code); }

namespace {

// The trash's failures that the user can act on, in words ("{}" is the
// bin's name); others give the system's words for the error.
constexpr std::pair<int, std::string_view> kTrashFailures[] = {
    {ENOENT, "It isn't there any more, so nothing was moved."},
    {EACCES, "You may not move it to the {}, so nothing was moved."},
    {EPERM, "You may not move it to the {}, so nothing was moved."},
    {EROFS, "Its drive can't be written to, so it can't go to the {}. Nothing was moved."},
    {ENOSPC, "The disk is full, so it can't go to the {}. Nothing was moved."},
};

std::string trash_failure_text(int code) {
  const std::string bin(platform::kSystemWords.bin);
  for (const auto& [known, text] : kTrashFailures) {
    if (known != code) continue;
    std::string out(text);
    if (size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, bin);
    return out;
  }
  return "Couldn't move it to the " + bin + " (" + platform::os_reason(code) +
         "). Nothing was moved.";
}

}  // namespace

std::optional<Json> recycle_failure(const platform::RecycleOutcome& outcome) {
  if (outcome.aborted) return Json{{"error", "Nothing was moved."}, {"ok", false}};
  if (outcome.no_drive_letter) {
    return Json{{"error",
                 "Its drive has no letter, so Trovik couldn't check where it really is. Nothing "
                 "was moved."},
                {"ok", false}};
  }
  if (outcome.place_unknown) {
    return Json{{"error", "Trovik couldn't tell where it really is. Nothing was moved."},
                {"ok", false}};
  }
  if (outcome.code == 0) return std::nullopt;
  if (outcome.mount_point) {
    return Json{{"error", "Another drive or folder is mounted there, so it can't go to the " +
                              std::string(platform::kSystemWords.bin) + ". Nothing was moved."},
                {"ok", false}};
  }
  if (outcome.through_link) {
    return Json{{"error",
                 "Nothing was moved: it's reached through a link that changed while it "
                 "was being moved."},
                {"ok", false}};
  }
  // The shell's codes are its own; the trash's is the system's error number.
  std::string text = platform::kShellRecycleBin
                         ? "Windows couldn't move it to the Recycle Bin (code " +
                               hex_code(outcome.code) + "). It may be open in another app."
                         : trash_failure_text(static_cast<int>(outcome.code));
  return Json{{"error", std::move(text)}, {"ok", false}};
}

std::string recycle_refusal(const platform::RecycleOutcome& outcome) {
  if (outcome.refused_as.empty()) return std::string(kRecycleRefusal);
  std::string text(platform::kSystemWords.removal_elsewhere);
  return text.replace(text.find("{}"), 2, outcome.refused_as);
}

Json recycle_name_refusal() {
  return Json{{"error",
               "Its path holds a name that ends in a dot or a blank, or a device name such as "
               "NUL, which the Recycle Bin would read as another item. Nothing was moved."},
              {"ok", false}};
}

}  // namespace trovik::storage
