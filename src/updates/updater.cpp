/*
 * Holds the updater's settings and runs an update in two separate steps. check_for_update
 * validates the settings, fetches the release document and offers a release if it is newer than
 * the running version. download_and_install takes that release, verifies the package in memory,
 * saves it, verifies what was saved and starts it. Both work on the settings passed in, so a later
 * set_updater_settings doesn't affect a call under way.
 */
#include "updates/updater.h"

#include <filesystem>
#include <mutex>

#include "base/utf8.h"
#include "core/log.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "updates/minisign.h"

namespace trovik::updates {
namespace {

// Guards the object behind config_slot, so it must be held for as long as the returned reference
// is used.
std::mutex config_mutex;

UpdaterSettings& config_slot() {
  static UpdaterSettings config{.endpoint = TROVIK_UPDATE_ENDPOINT, .pubkey = TROVIK_UPDATE_PUBKEY};
  return config;
}

bool success(uint32_t status) { return status >= 200 && status < 300; }

// The status as the user reads it: "404 Not Found".
std::string status_text(uint32_t status) {
  static constexpr std::pair<uint32_t, std::string_view> kReasons[] = {
      {400, "Bad Request"},         {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},           {408, "Request Timeout"},       {410, "Gone"},
      {429, "Too Many Requests"},   {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  std::string text = std::to_string(status);
  for (const auto& [code, reason] : kReasons) {
    // A status missing from the table stays a bare number, such as "418".
    if (code == status) text += " " + std::string(reason);
  }
  return text;
}

// The document and what it offers; the error is the reason to log.
Result<std::optional<Release>> fetch_release(const UpdaterSettings& config, const SemVer& current) {
  auto response = platform::https_get({.url = config.endpoint,
                                       .accept = "application/json",
                                       .ca_file = config.ca_file,
                                       .limits = config.document});
  // The reasons returned from here on go to the log; check_for_update shows the user a general
  // message in their place.
  if (!response) return response.failure();
  if (!success(response->status)) {
    return err("the server answered with status " + status_text(response->status));
  }
  auto release = parse_release(response->body, platform::update_platform());
  if (!release) return release.failure();
  // An equal or older release ends here as an empty success. Testing this before the package
  // fields keeps a current installation from reporting an error when the document has no package
  // for its platform.
  if (compare_semver(release->semver, current) <= 0) return std::optional<Release>();
  if (release->url.empty() || release->signature.empty()) {
    return err("the release has no package for " + std::string(platform::update_platform()));
  }
  if (!release->url.starts_with("https://")) {
    return err("the package's address is not https: " + release->url);
  }
  return std::optional<Release>(std::move(*release));
}

}  // namespace

UpdaterSettings updater_settings() {
  std::lock_guard lock(config_mutex);
  // The copy is made while the lock is still held, so callers get a consistent set of settings and
  // need no lock of their own.
  return config_slot();
}

void set_updater_settings(UpdaterSettings config) {
  std::lock_guard lock(config_mutex);
  config_slot() = std::move(config);
}

bool updates_configured(const UpdaterSettings& config) {
  // Looks at the key alone; the endpoint and version are checked in check_for_update.
  return decode_public_key(std::string(trim_ascii(config.pubkey))).ok();
}

Result<std::optional<Release>> check_for_update(const UpdaterSettings& config) {
  std::string key = std::string(trim_ascii(config.pubkey));
  // An empty key means updates were never set up, which gets its own message; a key that is
  // present but malformed returns the decoder's error below.
  if (key.empty()) return err(std::string(kNotSetUp));
  if (auto decoded = decode_public_key(key); !decoded) return decoded.failure();
  // Settings are checked before any request is made, so these errors reach the caller as they are
  // and are not disguised as a network problem.
  if (!config.endpoint.starts_with("https://")) {
    return err("the update address is not https: " + config.endpoint);
  }
  auto current = parse_semver(config.current_version);
  if (!current) return err("the running version is not a semantic version");

  auto found = fetch_release(config, *current);
  if (!found) {
    // The log keeps the precise reason, such as a 404 or a malformed document, while the caller
    // gets the general text.
    core::write_log("ERROR", "update check: " + found.error());
    return err(std::string(kUnreachable));
  }
  return found;
}

Result<platform::AfterPackage> download_and_install(const UpdaterSettings& config,
                                                    const Release& release) {
  // Decoded before the folder is made or anything is fetched, so a bad key costs no download.
  auto key = decode_public_key(std::string(trim_ascii(config.pubkey)));
  if (!key) return key.failure();
  // The package is started from here: a folder someone else could write
  // into would let them swap it. Without one there is nothing to download for.
  std::filesystem::path folder = core::data_dir() / "updates";
  if (!core::ready_data_subfolder(folder)) return err("couldn't make a private folder for updates");
  // The package stays in memory until it is verified: nothing unchecked
  // reaches the disk.
  auto response = platform::https_get({.url = release.url,
                                       .accept = "application/octet-stream",
                                       .ca_file = config.ca_file,
                                       .limits = config.package});
  if (!response) return response.failure();
  // An error page would otherwise go on to verification and be reported as a bad signature, hiding
  // the real cause.
  if (!success(response->status)) {
    return err("Download request failed with status: " + status_text(response->status));
  }
  // Must stay ahead of creating the file, because the bytes are still whatever the server sent.
  if (auto verified = verify_package(*key, response->body, release.signature); !verified) {
    return verified.failure();
  }

  std::filesystem::path file = folder / platform::update_package_name(release.version);
  auto held = platform::HeldFile::create(file, response->body);
  if (!held) return with_context("couldn't save the update: ", held);
  // What starts is what was read back and verified here, not the name.
  auto kept = held->read_all();
  if (!kept) return with_context("couldn't save the update: ", kept);
  // Repeats the check on the bytes read back, so a file that differs from the verified download is
  // not started. The first check can't show this, as it saw the copy in memory.
  if (auto verified = verify_package(*key, *kept, release.signature); !verified) {
    return err("the saved update does not match its signature");
  }
  // Receives the same held file that was read back, along with its path, so no reopening by name
  // happens here between the check and this call.
  return platform::start_held_update_package(*held, file);
}

}  // namespace trovik::updates
