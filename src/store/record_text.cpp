// The history records as JSON text, keys in byte order: the text that
// minutes_to_value and episode_to_value give when dumped; and the texts of
// an episode's reason.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/enum_text.h"
#include "base/json_writer.h"
#include "store/state.h"

namespace trovik::store {
namespace {

// The keys are written by hand in byte order, not in the order Culprit declares them. A new member
// needs its line at the sorted place, or this text no longer matches the dump of the JSON value.
void write_culprit(JsonWriter& out, const Culprit& c) {
  out.begin_object();
  out.key("cpu_avg").value(c.cpu_avg);
  out.key("cpu_peak").value(c.cpu_peak);
  out.key("gpu_avg").value(c.gpu_avg);
  out.key("key").value(c.key);
  out.key("kind").value(c.kind);
  out.key("mem_peak").value(c.mem_peak);
  out.key("name").value(c.name);
  out.end_object();
}

constexpr size_t kMinuteKeys = std::tuple_size_v<decltype(kMinuteFields)>;

// The places of the minute's keys in kMinuteFields, in byte order of the keys.
constexpr std::array<size_t, kMinuteKeys> minute_key_order() {
  std::array<std::string_view, kMinuteKeys> names;
  // Unpacks the table's pairs, so that names[i] is the key of field i.
  std::apply([&names](const auto&... f) { names = {f.first...}; }, kMinuteFields);
  std::array<size_t, kMinuteKeys> order;
  for (size_t i = 0; i < kMinuteKeys; ++i) order[i] = i;
  // Sorts the places, not the keys. From ts, cpu, mem, cpu_max, gpu it makes 1, 3, 4, 2, 0, that
  // is cpu, cpu_max, gpu, mem, ts: a key comes before a longer one that starts with it.
  std::sort(order.begin(), order.end(),
            [&names](size_t a, size_t b) { return names[a] < names[b]; });
  return order;
}

// Must be a compile-time constant, since its elements are template arguments of std::get below.
constexpr std::array<size_t, kMinuteKeys> kMinuteKeyOrder = minute_key_order();

template <size_t... I>
void write_minute_fields(JsonWriter& out, const Minute& m, std::index_sequence<I...>) {
  // Generic because the members differ in type. The comma fold calls it strictly from left to
  // right, which keeps the sorted order.
  auto write = [&out, &m](const auto& f) { out.key(f.first).value(m.*f.second); };
  (write(std::get<kMinuteKeyOrder[I]>(kMinuteFields)), ...);
}

}  // namespace

namespace {

constexpr std::array<EnumText<EpisodeReason>, 3> kEpisodeReasonTexts{{
    {EpisodeReason::cpu, "cpu"},
    {EpisodeReason::memory, "memory"},
    {EpisodeReason::both, "both"},
}};

}  // namespace

std::string_view to_text(EpisodeReason reason) { return enum_text(kEpisodeReasonTexts, reason); }

std::optional<EpisodeReason> episode_reason_from_text(std::string_view text) {
  return enum_from_text(kEpisodeReasonTexts, text);
}

void write_minute(JsonWriter& out, const Minute& m) {
  out.begin_object();
  write_minute_fields(out, m, std::make_index_sequence<kMinuteKeys>{});
  out.end_object();
}

void write_episode(JsonWriter& out, const Episode& e) {
  out.begin_object();
  out.key("avg_cpu").value(e.avg_cpu);
  out.key("culprits").begin_array();
  for (const Culprit& c : e.culprits) write_culprit(out, c);
  out.end_array();
  out.key("end").value(e.end);
  // The key is written without a game too, with null as its value, just as episode_to_value gives
  // it.
  out.key("game");
  if (e.game) {
    out.value(*e.game);
  } else {
    out.null();
  }
  out.key("peak_cpu").value(e.peak_cpu);
  out.key("peak_gpu").value(e.peak_gpu);
  out.key("peak_mem").value(e.peak_mem);
  out.key("reason").value(e.reason);
  out.key("start").value(e.start);
  out.end_object();
}

}  // namespace trovik::store
