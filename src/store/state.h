// The state file "data.json": the records it keeps, reading it at start-up
// and saving it whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/settings.h"

namespace trovik {
class JsonWriter;
}  // namespace trovik

namespace trovik::store {

// One minute of load; ts is the start of the minute (Unix seconds).
struct Minute {
  uint64_t ts = 0;
  float cpu = 0;
  float mem = 0;
  float cpu_max = 0;
  float gpu = 0;

  bool operator==(const Minute&) const = default;
};

// A minute's keys with their members. The state file's reader and writer
// (which writes the keys in byte order), the minutes' JSON values and the
// answers' writer all go by this one list, so a new field is added here.
inline constexpr std::tuple kMinuteFields{
    std::pair{std::string_view("ts"), &Minute::ts},
    std::pair{std::string_view("cpu"), &Minute::cpu},
    std::pair{std::string_view("mem"), &Minute::mem},
    std::pair{std::string_view("cpu_max"), &Minute::cpu_max},
    std::pair{std::string_view("gpu"), &Minute::gpu},
};

// An app blamed for a slowdown; mem_peak in bytes.
struct Culprit {
  std::string key;
  std::string name;
  std::string kind;
  float cpu_avg = 0;
  float cpu_peak = 0;
  uint64_t mem_peak = 0;
  float gpu_avg = 0;

  bool operator==(const Culprit&) const = default;
};

// Why a slowdown was recorded: the processor, memory or both were over their
// limit. The file keeps the reason as its text, which reads back as it was.
enum class EpisodeReason { cpu, memory, both };

// The reason's text in the file and the answers: "cpu", "memory", "both".
std::string_view to_text(EpisodeReason reason);
// The reason a stored text names; none for a text no reason has.
std::optional<EpisodeReason> episode_reason_from_text(std::string_view text);

// One slowdown; reason is the text of an EpisodeReason.
struct Episode {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string reason;
  float avg_cpu = 0;
  float peak_cpu = 0;
  float peak_mem = 0;
  float peak_gpu = 0;
  std::vector<Culprit> culprits;
  std::optional<std::string> game;

  bool operator==(const Episode&) const = default;
};

// One entry of the change log.
struct Change {
  uint64_t id = 0;
  uint64_t ts = 0;
  std::string kind;
  std::string title;
  Json undo;
  bool undone = false;

  bool operator==(const Change&) const = default;
};

// Time stamps of the periodic jobs (0 = never).
struct Notes {
  uint64_t last_weekly = 0;
  uint64_t last_update_check = 0;

  bool operator==(const Notes&) const = default;
};

// The root record of the file; it exists only while loading or saving.
struct Saved {
  uint32_t version = 0;
  Settings settings;
  std::vector<Minute> minutes;
  std::vector<Episode> episodes;
  std::vector<Change> changes;
  Notes notes;

  bool operator==(const Saved&) const = default;
};

inline constexpr uint32_t kStateVersion = 2;

std::filesystem::path state_file_path();

// Reads "data.json": the defaults when it is missing or unusable, then the
// migration of older versions. Never fails.
Saved load_state();

// Writes the state file whole with the record `take_copy` makes. Saves run one
// at a time and each takes its copy in its turn, so a later save never loses
// to an earlier one; a failure leaves the file as it was and is not reported.
void save_state_copy(const std::function<Saved()>& take_copy);

// The file's text: compact, keys in field order, the shortest float text.
std::string state_to_text(const Saved& saved);
// The same appended to `out`, which is first given room for all of it (a
// buffer kept between saves keeps its room).
void append_state_text(std::string& out, const Saved& saved);

// Parses the file's text by the strict reading rules; the message says why not.
Result<Saved> state_from_text(std::string_view text);

// Minutes and episodes as JSON values (32-bit floats widened exactly).
Json minutes_to_value(const std::vector<Minute>& minutes);
Json episode_to_value(const Episode& episode);
Json episodes_to_value(const std::vector<Episode>& episodes);

// The same forms written straight as JSON text, for the large history answer
// and the export.
void write_minute(JsonWriter& out, const Minute& minute);
void write_episode(JsonWriter& out, const Episode& episode);

}  // namespace trovik::store
