#include "commands/settings.h"

#include <algorithm>
#include <optional>

#include "app_state.h"
#include "base/utf8.h"
#include "boost/boost.h"
#include "commands/storage.h"
#include "commands/undo.h"
#include "core/log.h"
#include "logic/app_group.h"
#include "logic/fold.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/words.h"
#include "store/app_registry.h"
#include "store/changes.h"
#include "store/settings.h"
#include "store/state.h"

namespace trovik::commands {
namespace {

constexpr size_t kListedChanges = 100;

constexpr std::string_view kThemes[] = {"system", "light", "dark"};
constexpr std::string_view kWindowModes[] = {to_text(store::WindowMode::windowed),
                                             to_text(store::WindowMode::maximized),
                                             to_text(store::WindowMode::fullscreen)};
constexpr std::string_view kCloseActions[] = {to_text(store::CloseAction::quit),
                                              to_text(store::CloseAction::minimize)};
constexpr uint32_t kTextSizes[] = {90, 100, 110, 125};
constexpr uint32_t kIntervals[] = {2, 3, 5, 10};
constexpr uint32_t kThresholds[] = {80, 85, 90, 95};
constexpr uint32_t kKeepDays[] = {7, 30, 90};

// One settable field: a switch, a choice of texts or a choice of numbers.
struct SettingRule {
  std::string_view name;
  bool store::Settings::*flag = nullptr;
  std::string store::Settings::*text = nullptr;
  std::span<const std::string_view> texts;
  uint32_t store::Settings::*number = nullptr;
  std::span<const uint32_t> numbers;
};

const SettingRule kRules[] = {
    {.name = "alerts", .flag = &store::Settings::alerts},
    {.name = "game_boost", .flag = &store::Settings::game_boost},
    {.name = "start_login", .flag = &store::Settings::start_login},
    {.name = "theme", .text = &store::Settings::theme, .texts = kThemes},
    {.name = "text_size", .number = &store::Settings::text_size, .numbers = kTextSizes},
    {.name = "reduce_motion", .flag = &store::Settings::reduce_motion},
    {.name = "window_mode", .text = &store::Settings::window_mode, .texts = kWindowModes},
    {.name = "always_on_top", .flag = &store::Settings::always_on_top},
    {.name = "close_action", .text = &store::Settings::close_action, .texts = kCloseActions},
    {.name = "interval_secs", .number = &store::Settings::interval_secs, .numbers = kIntervals},
    {.name = "alert_cpu", .number = &store::Settings::alert_cpu, .numbers = kThresholds},
    {.name = "alert_mem", .number = &store::Settings::alert_mem, .numbers = kThresholds},
    {.name = "quiet_while_gaming", .flag = &store::Settings::quiet_while_gaming},
    {.name = "keep_days", .number = &store::Settings::keep_days, .numbers = kKeepDays},
    {.name = "onboarded", .flag = &store::Settings::onboarded},
    {.name = "show_dev", .flag = &store::Settings::show_dev},
    {.name = "weekly_summary", .flag = &store::Settings::weekly_summary},
    {.name = "check_updates", .flag = &store::Settings::check_updates},
};

const SettingRule* find_rule(std::string_view name) {
  auto it = std::find_if(std::begin(kRules), std::end(kRules),
                         [name](const SettingRule& r) { return r.name == name; });
  return it == std::end(kRules) ? nullptr : &*it;
}

// A checked value, ready to store.
struct NewValue {
  bool flag = false;
  std::string text;
  uint32_t number = 0;
};

Result<NewValue> check_value(const SettingRule& rule, const std::string& name, const Json& value) {
  NewValue out;
  if (rule.flag) {
    if (!value.is_boolean()) return err(name + " expects on or off");
    out.flag = value.get<bool>();
  } else if (rule.text) {
    if (!value.is_string() || std::find(rule.texts.begin(), rule.texts.end(),
                                        value.get_ref<const std::string&>()) == rule.texts.end()) {
      return err("Unknown value for " + name);
    }
    out.text = value.get<std::string>();
  } else {
    auto number = check_setting_choice(value, name, rule.numbers);
    if (!number) return number.failure();
    out.number = *number;
  }
  return out;
}

// Writes or deletes the Run entry first: the field changes only when that worked.
Result<void> switch_start_login(bool on) {
  auto exe = platform::current_exe();
  if (!exe) return err(platform::os_error_text(platform::last_os_error()));
  std::optional<std::string> path;
  if (on) path = platform::path_to_utf8(*exe);
  auto switched = store::set_start_login(path, true);
  if (switched) return {};
  if (switched.error_code() == ErrorCode::needs_admin) {
    return err(std::string(platform::kSystemWords.change_denied), ErrorCode::needs_admin);
  }
  return with_context("Couldn't change the startup setting: ", switched);
}

// Game boost follows the switch at once, over the latest pass's groups.
void boost_now(const AppState& state, bool enabled) {
  std::vector<logic::AppGroup> groups = logic::clone_app_groups(state.monitor->lock()->groups);
  boost::apply_game_boost(*state.boost->lock(), groups, enabled);
}

Json settings_answer(const AppState& state) {
  return store::settings_to_value(state.settings->snapshot());
}

// The load of this instance with its window's view, as the latest pass gave
// it; null before a pass has seen it. Not its app group's: that adds up every
// copy of the program running on the machine.
Json own_usage(const AppState& state) {
  auto monitor = state.monitor->lock();
  std::optional<logic::OwnLoad> load = logic::own_load(monitor->proc_samples, monitor->own);
  if (!load) return nullptr;
  return Json{{"cpu", json_f32(load->cpu)}, {"mem", load->mem}};
}

// Characters that change how the text around them is shown while showing
// nothing themselves: direction marks, embeddings and isolates, zero-width
// characters. A link holding one can read as another.
bool hides_itself(char32_t cp) {
  return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

// Text that a program reading its command line (Explorer, the desktop's
// opener) cannot take for more than one link: no double quote, blank or
// control character anywhere, and well-formed UTF-8. An apostrophe is an
// ordinary character of a link: the link is passed as one argument.
bool plain_link_text(std::string_view url) {
  for (size_t i = 0; i < url.size();) {
    size_t len = utf8_sequence_length(url, i);
    if (len == 0) return false;
    char32_t cp = utf8_decode(url, i, len);
    i += len;
    bool control = cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (control || cp == '"' || is_unicode_space(cp) || hides_itself(cp)) return false;
  }
  return true;
}

// https, or the support address itself, optionally followed by a query.
bool allowed_link(std::string_view url) {
  if (url.starts_with("https://")) return true;
  std::string mail = support_mail_link();
  if (mail.size() <= std::string_view("mailto:").size() || !url.starts_with(mail)) return false;
  return url.size() == mail.size() || url[mail.size()] == '?';
}

}  // namespace

std::string support_mail_link() { return "mailto:" + std::string(TROVIK_SUPPORT_EMAIL); }

Result<Json> open_url(const std::string& url, const platform::Launcher& launch) {
  if (!allowed_link(url) || !plain_link_text(url)) return err("Only https links can be opened.");
  const platform::ChildCommand cmd = platform::open_link_command(url);
  auto started = launch(cmd, false);
  if (!started) return opener_not_started(cmd, started.failure(), platform::OpenerUse::link);
  return Json{{"ok", true}};
}

Result<uint32_t> check_setting_choice(const Json& value, std::string_view name,
                                      std::span<const uint32_t> accepted) {
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)) {
    uint64_t n = value.get<uint64_t>();
    if (std::find(accepted.begin(), accepted.end(), n) != accepted.end()) {
      return static_cast<uint32_t>(n);
    }
  }
  return err("Unknown value for " + std::string(name));
}

Result<Json> set_setting(const AppState& state, core::AppHandle* app, const std::string& name,
                         const Json& value) {
  const SettingRule* rule = find_rule(name);
  if (!rule) return err("Unknown setting.");
  auto checked = check_value(*rule, name, value);
  if (!checked) return checked.failure();
  if (rule->flag == &store::Settings::start_login) {
    if (auto switched = switch_start_login(checked->flag); !switched) return switched.failure();
  }
  {
    auto settings = state.settings->lock();
    if (rule->flag) (*settings).*(rule->flag) = checked->flag;
    if (rule->text) (*settings).*(rule->text) = std::move(checked->text);
    if (rule->number) (*settings).*(rule->number) = checked->number;
  }
  if (rule->flag == &store::Settings::game_boost) boost_now(state, checked->flag);
  apply_settings(state, app);
  save_state(state);
  return settings_answer(state);
}

Result<Json> get_settings(const AppState& state) {
  Json out = Json::object();
  out["settings"] = settings_answer(state);
  out["version"] = TROVIK_VERSION;
  out["dataDir"] = platform::path_to_utf8(core::data_dir());
  out["logDir"] = platform::path_to_utf8(core::logs_dir());
  // The page names the system's parts and offers its tools by this.
  out["platform"] = platform::kSystemWords.name;
  out["usage"] = own_usage(state);
  Json changes = Json::array();
  {
    auto log = state.changes->lock();
    // The page offers no working Undo where a later change stands in the way;
    // the stored entry stays as it is.
    const std::vector<bool> replaced = replaced_changes(*log);
    size_t n = std::min(log->size(), kListedChanges);
    for (size_t i = log->size(); i > log->size() - n; --i) {
      const store::Change& change = (*log)[i - 1];
      Json value = store::change_to_value(change);
      if (replaced[i - 1] && !change.undone) value["blocked"] = kReplacedChange;
      changes.push_back(std::move(value));
    }
  }
  out["changes"] = std::move(changes);
  return out;
}

Result<Json> reset_settings(const AppState& state, core::AppHandle* app) {
  store::Settings current = state.settings->snapshot();
  store::Settings fresh = store::default_settings();
  fresh.start_login = current.start_login;
  fresh.onboarded = current.onboarded;
  fresh.show_dev = current.show_dev;
  *state.settings->lock() = fresh;
  boost::restore_game_boost(*state.boost->lock());
  apply_settings(state, app);
  save_state(state);
  return settings_answer(state);
}

}  // namespace trovik::commands
