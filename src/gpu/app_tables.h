// The program names that graphics advice treats specially: browsers, video
// players, creative apps, encoders and streamers, and desktop overlays.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "logic/app_group.h"

namespace trovik::gpu {

using AppNameTable = std::span<const std::string_view>;

AppNameTable browser_apps();
AppNameTable video_player_apps();
AppNameTable creative_apps();
AppNameTable encoder_apps();
AppNameTable overlay_apps();

// The app's program file name as the tables hold it (lower case, no ".exe");
// without one, its key up to the first ':', exactly as written.
std::string app_exe_stem(const logic::AppGroup& app);

// Whether app_exe_stem equals one of the table's names exactly.
bool app_in_list(const logic::AppGroup& app, AppNameTable table);

// A creative app, or a video encoder or streamer.
bool is_creative_app(const logic::AppGroup& app);

}  // namespace trovik::gpu
