// Bodies of the settings commands: set_setting, get_settings, reset_settings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/launch.h"

namespace trovik {
struct AppState;
}  // namespace trovik

namespace trovik::core {
class AppHandle;
}  // namespace trovik::core

namespace trovik::commands {

// Changes one field (the name matched exactly) after checking the value,
// applies and saves the settings, and answers the whole record.
Result<Json> set_setting(const AppState& state, core::AppHandle* app, const std::string& name,
                         const Json& value);

// The record, the version, the folders, the program's own load and the
// newest 100 changes, newest first. Never fails.
Result<Json> get_settings(const AppState& state);

// The defaults, keeping start_login, onboarded and show_dev; applied, saved
// and answered. Never fails.
Result<Json> reset_settings(const AppState& state, core::AppHandle* app);

// The value when it is a JSON integer (no fraction, not negative) equal to
// one of the accepted numbers; else "Unknown value for {name}".
// The support mail link: "mailto:" and the build's support address.
std::string support_mail_link();

// Opens an https link, or the support mail link with an optional query, in
// the default program without waiting; refuses any other link and any link
// holding a quote, a blank or a control character.
Result<Json> open_url(const std::string& url, const platform::Launcher& launch = platform::launch);

Result<uint32_t> check_setting_choice(const Json& value, std::string_view name,
                                      std::span<const uint32_t> accepted);

}  // namespace trovik::commands
