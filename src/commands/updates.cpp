/*
 * Carries an update from the check to the started package. Both commands begin with await_check:
 * check_update puts the outcome into the shared available_update and answers with a fresh status,
 * while install_update passes the release it just got straight to start_install and never reads
 * the stored find. The callbacks hold their own copies of the state and the settings, because the
 * calling command may have returned before they run. The application handle is held by reference,
 * so it must outlive a running install.
 */
#include "commands/updates.h"

#include <memory>
#include <utility>

#include "boost/boost.h"
#include "core/log.h"
#include "core/runtime.h"
#include "store/state.h"

namespace trovik::commands {
namespace {

using Found = Result<std::optional<updates::Release>>;

// Runs the check on the pool for blocking work and hands its outcome to
// `then` on an async worker.
void await_check(const updates::UpdaterSettings& config, std::function<void(Found)> then) {
  // Both callbacks own this slot. The first fills it and the second dereferences it unchecked, so
  // the second may run only after the first has returned.
  auto found = std::make_shared<std::optional<Found>>();
  core::await_blocking([config, found] { found->emplace(updates::check_for_update(config)); },
                       [found, then = std::move(then)] { then(std::move(**found)); });
}

Json info_value(const std::optional<updates::UpdateInfo>& info) {
  if (!info) return nullptr;
  return Json{{"version", info->version}, {"notes", info->notes}, {"date", info->date}};
}

// Boost is restored and the state saved before the download, because a successful install goes
// straight to restart or exit. When the install fails, nothing here turns boost on again.
void start_install(const AppState& state, core::AppHandle& app,
                   const updates::UpdaterSettings& config, const updates::Release& release,
                   const Answer& done) {
  core::write_log("INFO", "installing update " + release.version);
  boost::restore_game_boost(*state.boost->lock());
  save_state(state);
  auto outcome = std::make_shared<std::optional<Result<platform::AfterPackage>>>();
  core::await_blocking(
      [config, release, outcome] {
        outcome->emplace(updates::download_and_install(config, release));
      },
      [outcome, &app, done] {
        Result<platform::AfterPackage>& installed = **outcome;
        if (!installed) {
          core::write_log("ERROR", "update install: " + installed.error());
          done(with_context("The update didn't install: ", installed));
          return;
        }
        if (*installed == platform::AfterPackage::restart) {
          app.restart();
        } else {
          app.exit(0);
        }
      });
}

}  // namespace

// Each lock lasts for one statement, so no two are held together; a check ending in between can
// show in one field and not in another.
Json update_status(const AppState& state, const updates::UpdaterSettings& config) {
  Json status = Json::object();
  status["configured"] = updates::updates_configured(config);
  status["current"] = config.current_version;
  status["available"] = info_value(*state.available_update->lock());
  status["lastCheck"] = state.notes->lock()->last_update_check;
  return status;
}

// A release without a publication date gets an empty date text.
updates::UpdateInfo update_info(const updates::Release& release) {
  return updates::UpdateInfo{release.version, release.notes,
                             release.pub_date ? updates::release_date_text(*release.pub_date) : ""};
}

// Blocks the calling thread for the whole check, unlike the two commands below. A failure is
// passed on, and an empty optional means the check worked but offered nothing.
Result<std::optional<updates::UpdateInfo>> check_for_update_info(
    const updates::UpdaterSettings& config) {
  auto found = updates::check_for_update(config);
  if (!found) return found.failure();
  if (!*found) return std::optional<updates::UpdateInfo>();
  return std::optional<updates::UpdateInfo>(update_info(**found));
}

void check_update(const AppState& state, const updates::UpdaterSettings& config, Answer done) {
  state.notes->lock()->last_update_check = core::unix_now();
  await_check(config, [state, config, done = std::move(done)](Found found) {
    if (!found) {
      done(found.failure());
      return;
    }
    // Stays empty when nothing newer is offered, so the assignment below also clears an earlier
    // find.
    std::optional<updates::UpdateInfo> info;
    if (*found) info = update_info(**found);
    *state.available_update->lock() = std::move(info);
    done(update_status(state, config));
  });
}

void install_update(const AppState& state, core::AppHandle& app,
                    const updates::UpdaterSettings& config, Answer done) {
  await_check(config, [state, &app, config, done = std::move(done)](Found found) {
    if (!found) {
      done(found.failure());
      return;
    }
    if (!*found) {
      done(err("You already have the latest version."));
      return;
    }
    // start_install copies the release into its own callback, so it may outlive `found`.
    start_install(state, app, config, **found, done);
  });
}

}  // namespace trovik::commands
