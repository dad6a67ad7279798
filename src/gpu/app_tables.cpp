/*
 * Holds fixed lists of program names and tells whether an app is in one of them. An app is first
 * reduced to a single name, from its program file or else its key, and that name is compared with
 * the entries one by one. The comparison is exact, so a new entry must be written the way
 * app_exe_stem returns names, or it will never match.
 */
#include "gpu/app_tables.h"

#include <algorithm>
#include <array>

#include "logic/classify.h"

namespace trovik::gpu {
namespace {

// The count is part of the type and must change with the list. Too small does not compile; too
// large leaves empty entries at the end, which an empty app name would match.
constexpr std::array<std::string_view, 7> kBrowsers = {"chrome", "msedge",   "firefox", "brave",
                                                       "opera",  "opera_gx", "vivaldi"};

constexpr std::array<std::string_view, 11> kVideoPlayers = {"vlc",
                                                            "mpc-hc64",
                                                            "mpc-hc",
                                                            "mpc-be64",
                                                            "mpc-be",
                                                            "potplayermini64",
                                                            "potplayermini",
                                                            "mpv",
                                                            "wmplayer",
                                                            "video.ui",
                                                            "microsoft.media.player"};

// A program may stand in several tables: "resolve" and the two Adobe video programs are among the
// encoders as well.
constexpr std::array<std::string_view, 15> kCreative = {
    "blender", "adobe premiere pro",  "afterfx",
    "resolve", "photoshop",           "cinema 4d",
    "houdini", "houdinifx",           "unrealeditor",
    "unity",   "adobe media encoder", "maya",
    "3dsmax",  "substance painter",   "davinci resolve"};

constexpr std::array<std::string_view, 16> kEncoders = {"obs64",
                                                        "obs32",
                                                        "obs",
                                                        "streamlabs obs",
                                                        "streamlabs desktop",
                                                        "adobe premiere pro",
                                                        "adobe media encoder",
                                                        "resolve",
                                                        "handbrake",
                                                        "ffmpeg",
                                                        "shotcut",
                                                        "kdenlive",
                                                        "capcut",
                                                        "filmora",
                                                        "vegas",
                                                        "vegas pro"};

constexpr std::array<std::string_view, 8> kOverlays = {
    "dwm",     "wallpaper32",    "wallpaper64",    "lively",
    "discord", "steamwebhelper", "msedgewebview2", "explorer"};

// The text after the last separator; empty for a path that ends in one.
std::string_view last_component(std::string_view path) {
  // Takes whichever slash comes last, so paths that mix both kinds work too.
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Returns a view, not a copy. The arrays last for the whole run, so callers may keep it.
AppNameTable browser_apps() { return kBrowsers; }
AppNameTable video_player_apps() { return kVideoPlayers; }
AppNameTable creative_apps() { return kCreative; }
AppNameTable encoder_apps() { return kEncoders; }
AppNameTable overlay_apps() { return kOverlays; }

std::string app_exe_stem(const logic::AppGroup& app) {
  std::string_view file = last_component(app.exe);
  // With "C:\Apps\VLC.exe" the stem is made from "VLC.exe" and gives "vlc". A missing path, or one
  // ending in a slash, leaves nothing here and falls through to the key.
  if (!file.empty()) return logic::exe_stem(file);
  std::string_view key = app.key;
  return std::string(key.substr(0, key.find(':')));
}

bool app_in_list(const logic::AppGroup& app, AppNameTable table) {
  // Worked out once, before the search, because building the stem makes a new string.
  const std::string stem = app_exe_stem(app);
  return std::find(table.begin(), table.end(), stem) != table.end();
}

bool is_creative_app(const logic::AppGroup& app) {
  // The encoder table is searched just when the creative one has no match.
  return app_in_list(app, creative_apps()) || app_in_list(app, encoder_apps());
}

}  // namespace trovik::gpu
