// The updater: its settings for this run, the check against the release
// document, and downloading, verifying and starting a package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/https.h"
#include "platform/restart.h"
#include "updates/release.h"

namespace trovik::updates {

struct UpdaterSettings {
  std::string endpoint;  // the release document's https address
  std::string pubkey;    // base64 of the minisign public-key file; empty: not set up
  std::string ca_file;   // tests: certificate authorities trusted in place of the system's
  // The release document: a short wait, and small.
  platform::HttpsLimits document{.connect_ms = 15'000, .total_ms = 60'000, .max_bytes = 1 << 20};
  // The package: a stalled transfer ends, and so does one that takes longer
  // than five minutes and a second for each 64 KiB of its size.
  platform::HttpsLimits package{.connect_ms = 15'000,
                                .total_ms = 0,
                                .low_speed_bytes = 1024,
                                .low_speed_secs = 60,
                                .max_bytes = size_t{512} << 20,
                                .size_rate_bytes = 64 << 10,
                                .size_grace_ms = 300'000};
  std::string current_version = TROVIK_VERSION;
};

// The run's settings: the build's values until start-up sets others.
UpdaterSettings updater_settings();
void set_updater_settings(UpdaterSettings config);

// Updates are set up when the trimmed key decodes to a minisign public key.
bool updates_configured(const UpdaterSettings& config);

inline constexpr std::string_view kNotSetUp = "Updates aren't set up in this build.";
inline constexpr std::string_view kUnreachable =
    "Couldn't reach the update server. Check your internet connection and try again.";

// Fetches the release document and offers its release when it is newer than
// the running version. Errors: kNotSetUp (nothing logged), the updater's own
// text when its settings are unusable (nothing logged), or kUnreachable after
// logging "update check: {}" with the reason.
Result<std::optional<Release>> check_for_update(const UpdaterSettings& config);

// Downloads the release's package, verifies it against the key, keeps it in
// a private folder under the data folder and starts it. The error text is
// the reason.
Result<platform::AfterPackage> download_and_install(const UpdaterSettings& config,
                                                    const Release& release);

}  // namespace trovik::updates
