// The history records as JSON text, keys in byte order: the text that
// minutes_to_value and episode_to_value give when dumped.
#include "base/json_writer.h"
#include "store/state.h"

namespace trovik::store {
namespace {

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

}  // namespace

void write_minute(JsonWriter& out, const Minute& m) {
  out.begin_object();
  out.key("cpu").value(m.cpu);
  out.key("cpu_max").value(m.cpu_max);
  out.key("gpu").value(m.gpu);
  out.key("mem").value(m.mem);
  out.key("ts").value(m.ts);
  out.end_object();
}

void write_episode(JsonWriter& out, const Episode& e) {
  out.begin_object();
  out.key("avg_cpu").value(e.avg_cpu);
  out.key("culprits").begin_array();
  for (const Culprit& c : e.culprits) write_culprit(out, c);
  out.end_array();
  out.key("end").value(e.end);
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
