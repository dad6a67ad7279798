/*
 * Lists the installed desktop apps and starts an app's uninstaller, both by running scripts. An id
 * is checked as text first, and only one that passes reaches the uninstall script. A run that the
 * script reports as ok is then logged as a change.
 */
#include "commands/installed_apps.h"

#include "app_state.h"
#include "winps/winps.h"

namespace trovik::commands {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only a JSON true counts; a missing field, 1 or the text "true" does not.
bool said_ok(const Json& record) {
  if (!record.is_object()) return false;
  auto it = record.find("ok");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// A "." or ".." step, which a path provider may resolve to a key outside
// the Uninstall folder.
bool has_dot_step(std::string_view id) {
  size_t start = 0;
  while (start <= id.size()) {
    size_t end = id.find('\\', start);
    if (end == std::string_view::npos) end = id.size();
    std::string_view step = id.substr(start, end - start);
    if (step == "." || step == "..") return true;
    // After the last step this is size + 1, which ends the loop: "a\b" gives starts 0, 2 and 4.
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<Json> installed_apps() { return winps::run_script("apps"); }

bool is_uninstall_key(std::string_view id) {
  // A NUL would end the key early on its way to the script, naming another key.
  if (id.find('\0') != std::string_view::npos) return false;
  std::string lower = ascii_lower(id);
  bool under_root = lower.starts_with("hkey_local_machine\\software\\") ||
                    lower.starts_with("hkey_current_user\\software\\");
  // An id that ends in "\Uninstall" itself is refused for want of the closing backslash, while
  // 32-bit keys under WOW6432Node pass because the match may sit anywhere.
  return under_root && lower.find("\\currentversion\\uninstall\\") != std::string::npos &&
         !has_dot_step(id);
}

Result<Json> uninstall_app(const AppState& state, const std::string& id,
                           const std::optional<std::string>& name) {
  if (!is_uninstall_key(id)) return err(std::string(kUnknownApp));
  Result<Json> record = winps::run_script("uninstall", {{"TVK_KEY", id}});
  if (!record) return record;
  // A record without ok is still returned but leaves no entry in the change log.
  if (said_ok(*record)) {
    record_change(state, store::ChangeKind::uninstall,
                  "Opened the uninstaller for " + (name ? *name : std::string("an app")), nullptr);
  }
  return record;
}

}  // namespace trovik::commands
