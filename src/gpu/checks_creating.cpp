// Checks 10 to 16: video encoding and decoding, creative apps, local AI
// models, CUDA, WSL and Docker.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/log.h"
#include "gpu/app_tables.h"
#include "gpu/check_context.h"
#include "gpu/text.h"

namespace trovik::gpu {
namespace {

// Readings are percentages. The same floor serves the encode and decode engines and, in
// render_vram, an app's overall graphics use, so 0.9 counts as idle and 1 as in use.
constexpr float kEngineInUse = 1;
// The CPU floors are compared with app_avg_cpu, an average from the stats map, while the engine
// readings beside them come from the current sample. A brief CPU spike therefore weighs less than
// a brief burst on an engine.
constexpr float kEncodingCpu = 15;
constexpr float kDecodingCpu = 10;
// A share of the card's total memory: a card with 8 GiB gets the warning from 7.2 GiB in use.
constexpr double kRenderVramShare = 0.9;
// Set below 100 so that a sliver outside graphics memory still counts as a full load: 7.9 GB of an
// 8 GB model is 98.75% and passes.
constexpr double kFullyLoaded = 98;

// The encoder's name and the words of each app's advice, by vendor.
struct EncoderWords {
  GpuVendor vendor;
  std::string_view name;
  std::string_view obs;
  std::string_view handbrake;
  std::string_view ffmpeg;
  std::string_view resolve;
};

// The entry for GpuVendor::other must stay last, because encoder_words falls back to the final
// element. Its phrases are generic so that they still read well inside the sentences of
// encoder_fix.
constexpr std::array<EncoderWords, 4> kEncoderWords = {{
    {GpuVendor::nvidia, "NVENC", "NVIDIA NVENC H.264 (or HEVC/AV1)", "a \"(NVEnc)\" encoder",
     "h264_nvenc", "NVIDIA"},
    {GpuVendor::intel, "Intel Quick Sync", "QuickSync H.264 (or HEVC/AV1)", "a \"(QSV)\" encoder",
     "h264_qsv", "Intel QSV"},
    {GpuVendor::amd, "AMD hardware encoder (AMF)", "AMD HW H.264 (or HEVC/AV1)",
     "a \"(AMD VCE)\" encoder", "h264_amf", "AMD"},
    {GpuVendor::other, "hardware video encoder", "a hardware encoder", "a hardware encoder",
     "a hardware encoder", "your graphics card"},
}};

// Returns a reference into the constant table, so callers may keep it. A vendor without its own
// row gets the last one.
const EncoderWords& encoder_words(GpuVendor vendor) {
  for (const EncoderWords& w : kEncoderWords) {
    if (w.vendor == vendor) return w;
  }
  return kEncoderWords.back();
}

// The match is exact and case-sensitive, so the names passed in must be spelled just as the stem
// is.
bool one_of(std::string_view stem, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), stem) != names.end();
}

// Turns the program's stem into steps for that program, taking the encoder's menu name from the
// vendor's row. An unlisted stem ends at the general hint, so the result is never empty.
std::string encoder_fix(std::string_view stem, const EncoderWords& w) {
  if (one_of(stem, {"obs", "obs64", "obs32", "streamlabs obs", "streamlabs desktop"})) {
    return "Settings → Output → Video Encoder → " + std::string(w.obs) +
           ", for both Streaming and Recording.";
  }
  if (stem == "ffmpeg") return "Use -c:v " + std::string(w.ffmpeg) + " instead of libx264.";
  if (stem == "resolve") {
    return "Deliver page → Video → Encoder → " + std::string(w.resolve) + " instead of Native.";
  }
  if (stem == "handbrake")
    return "Video tab → Video Encoder → pick " + std::string(w.handbrake) + ".";
  if (one_of(stem, {"adobe premiere pro", "adobe media encoder"})) {
    return "In the Export settings, set Encoding to Hardware Encoding.";
  }
  return "Look for a \"hardware encoding\" option in its export or recording settings.";
}

std::string decoder_fix(std::string_view stem) {
  if (stem == "vlc") {
    return "In VLC: Tools → Preferences → Input / Codecs → Hardware-accelerated decoding → "
           "Automatic.";
  }
  if (stem == "mpv") return "Add hwdec=auto to mpv.conf.";
  // A prefix test, unlike the exact ones above, so variants of the player whose names carry a
  // suffix get the same steps.
  if (stem.starts_with("mpc")) {
    return "In MPC: Options → Internal Filters → Video Decoder → Hardware Acceleration → D3D11.";
  }
  if (stem.starts_with("potplayer")) {
    return "In PotPlayer: Preferences → Filter Control → Video Decoder → Built-in Video Codec → "
           "use DXVA.";
  }
  return "Turn on hardware-accelerated decoding in the player's settings.";
}

// Looks the app up by its process ids in the current sample, so the result is a momentary reading
// and not an average.
logic::GroupGpuUsage usage_of(const CheckContext& c, const logic::AppGroup& app) {
  return logic::group_gpu_usage(app.pids, c.in.sample.procs);
}

// ---- check 10: encoder ----------------------------------------------------------

void encoder(const CheckContext& c, std::vector<GpuIssue>& out) {
  // The wording is picked once from c.vendor and used for each app in the loop.
  const EncoderWords& words = encoder_words(c.vendor);
  for (const logic::AppGroup& app : c.in.groups) {
    if (!app_in_list(app, encoder_apps())) continue;
    const logic::GroupGpuUsage u = usage_of(c, app);
    const float cpu = app_avg_cpu(c.in.stats, app);
    // The engine is tested before the processor, so an app that uses both gets only the good
    // verdict. With encode at 12 and CPU at 40 it is good, with encode at 0 and CPU at 40 it is a
    // warning, and with encode at 0 and CPU at 6 nothing is said.
    if (u.engines.encode >= kEngineInUse) {
      out.push_back(new_gpu_issue(
          "encoder", IssueLevel::good, Audience::creating,
          app.name + " is using the " + std::string(words.name),
          "Video is encoded on the graphics card, which is fast and leaves the processor free."));
    } else if (cpu >= kEncodingCpu) {
      out.push_back(with_fix(
          new_gpu_issue("encoder", IssueLevel::warn, Audience::creating,
                        app.name + " is encoding video on your processor",
                        "It's using " + pct(cpu) +
                            "% of your processor and none of the graphics card's built-in video "
                            "encoder (" +
                            std::string(words.name) + "), which is many times faster."),
          encoder_fix(app_exe_stem(app), words)));
    }
  }
}

// ---- check 11: decoder ------------------------------------------------------------

void decoder(const CheckContext& c, std::vector<GpuIssue>& out) {
  for (const logic::AppGroup& app : c.in.groups) {
    const bool player = app_in_list(app, video_player_apps());
    // The player flag is kept because browsers take part only in the good verdict. Heavy CPU use
    // in a browser can come from scripts or page layout, so it is no proof of software decoding,
    // and the warning below asks for a player.
    if (!player && !app_in_list(app, browser_apps())) continue;
    const logic::GroupGpuUsage u = usage_of(c, app);
    const float cpu = app_avg_cpu(c.in.stats, app);
    if (u.engines.decode >= kEngineInUse) {
      out.push_back(new_gpu_issue("decoder", IssueLevel::good, Audience::creating,
                                  app.name + " plays video on the graphics card",
                                  "Hardware decoding keeps playback smooth and saves battery."));
    } else if (player && cpu >= kDecodingCpu) {
      out.push_back(with_fix(
          new_gpu_issue("decoder", IssueLevel::warn, Audience::creating,
                        app.name + " is decoding video on your processor",
                        "It's using " + pct(cpu) +
                            "% of your processor. The graphics card can play video for a fraction "
                            "of the power, which also matters on battery."),
          decoder_fix(app_exe_stem(app))));
    }
  }
}

// ---- check 12: render_vram --------------------------------------------------------

void render_vram(const CheckContext& c, std::vector<GpuIssue>& out) {
  for (const logic::AppGroup& app : c.in.groups) {
    if (!app_in_list(app, creative_apps())) continue;
    const logic::GroupGpuUsage u = usage_of(c, app);
    // Prefers the card the app is running on. When its luid matches no adapter, the main card
    // stands in, and with neither the app is skipped.
    const GpuAdapter* chip = adapter_by_luid(c.in.info.adapters, u.luid);
    if (!chip) chip = c.main;
    if (!chip) continue;
    const logic::AdapterUsage* use = find_adapter_usage(c.in.sample.adapters, chip->luid);
    if (!use) continue;
    // The fill level is that of the whole card, not of this app, since memory held by others can
    // make a render fail too. A size of 0 has to be ruled out first, or 0 >= 0 would report a full
    // card. Integrated chips are left out of the warning and can only reach the good verdict.
    if (chip->vram != 0 && !chip->integrated &&
        static_cast<double>(use->dedicated) >= static_cast<double>(chip->vram) * kRenderVramShare) {
      out.push_back(with_fix(
          new_gpu_issue("render_vram", IssueLevel::warn, Audience::creating,
                        "Graphics memory is nearly full while " + app.name + " is open",
                        core::format_bytes(use->dedicated) + " of " +
                            core::format_bytes(chip->vram) +
                            " is in use. Running out during a render or export is a common cause "
                            "of crashes and failed exports."),
          "Close games, browsers and local AI models before you render or export. Lowering preview "
          "quality or texture sizes in the project helps too."));
    } else if (u.gpu >= kEngineInUse || u.vram != 0) {
      // Unlike the warning, this needs a sign of use by the app itself. One that is merely open,
      // with no load and no graphics memory, adds nothing to the list.
      out.push_back(new_gpu_issue(
          "render_vram", IssueLevel::good, Audience::creating,
          app.name + " is using the " + adapter_text(*chip),
          pct(u.gpu) + "% busy, " + core::format_bytes(u.vram) + " of graphics memory."));
    }
  }
}

// ---- check 13: model_offload --------------------------------------------------------

// " (about {x}B or smaller fits)" for the main card, or empty.
std::string fit_hint(const GpuAdapter* main) {
  if (!main) return {};
  // The figure is rounded down so the hint doesn't promise too much: 13.7 becomes "about 13B". A
  // result between 0 and 1 is shown as 1, because "0B" would make no sense. Zero, negative and NaN
  // values all fail the q > 0 test and give no hint.
  const double q = model_fit(main->vram).max_q4;
  if (!(q > 0)) return {};
  double x = std::floor(q);
  if (q < 10 && x == 0) x = 1;
  return " (about " + whole_number_text(x) + "B or smaller fits)";
}

void model_offload(const CheckContext& c, std::vector<GpuIssue>& out) {
  for (const LocalModel& m : c.in.models) {
    // Without a size there is no share to work out, and the division below would be by zero.
    if (m.size == 0) continue;
    // Capped at 100 in case the memory in use is reported as larger than the model. With 6 GB of 8
    // GB loaded the share is 75, which leads to the warning.
    const double share =
        std::min(100.0, static_cast<double>(m.size_vram) / static_cast<double>(m.size) * 100.0);
    if (share >= kFullyLoaded) {
      out.push_back(new_gpu_issue("model_offload", IssueLevel::good, Audience::ai,
                                  m.name + " fits entirely in graphics memory",
                                  "It runs at full speed."));
      continue;
    }
    out.push_back(with_fix(
        new_gpu_issue("model_offload", IssueLevel::warn, Audience::ai,
                      m.name + " is only " + pct(share) + "% on your graphics card",
                      "The rest runs on the processor, which makes answers several times slower."),
        "Use a smaller model or a 4-bit version" + fit_hint(c.main) +
            ", or close other apps holding graphics memory and load it again."));
  }
}

// ---- checks 14 to 16: cuda, wsl_gpu, docker_gpu ------------------------------------------

void cuda(const CheckContext& c, std::vector<GpuIssue>& out) {
  const std::string& version = c.in.info.setup.cuda;
  // An empty version means no verdict at all, not a warning.
  if (version.empty()) return;
  out.push_back(new_gpu_issue("cuda", IssueLevel::good, Audience::ai,
                              "CUDA " + version + " is available",
                              "PyTorch, Ollama, LM Studio and ComfyUI can use your NVIDIA card."));
}

void wsl_gpu(const CheckContext& c, std::vector<GpuIssue>& out) {
  const GraphicsSetup& s = c.in.info.setup;
  if (!s.wsl) return;
  // The order of the branches matters. An NVIDIA card that WSL can see but without CUDA gets the
  // warning, not the good verdict at the end, which is left for other vendors. If none applies,
  // the check stays silent.
  if (s.wsl_cuda) {
    out.push_back(new_gpu_issue("wsl_gpu", IssueLevel::good, Audience::ai,
                                "WSL can use your graphics card", "CUDA works inside WSL."));
  } else if (c.vendor == GpuVendor::nvidia) {
    // The "url:" prefix tells the receiver of the action what kind it is, and the label must be
    // set along with it.
    out.push_back(with_action(
        with_fix(new_gpu_issue("wsl_gpu", IssueLevel::warn, Audience::ai, "WSL can't use CUDA yet",
                               "Linux AI tools in WSL will fall back to the processor."),
                 "Install the latest NVIDIA driver on Windows (not inside WSL), then run wsl "
                 "--shutdown."),
        "url:" + std::string(driver_download_url(GpuVendor::nvidia)), "Get the latest driver"));
  } else if (s.wsl_gpu) {
    out.push_back(new_gpu_issue("wsl_gpu", IssueLevel::good, Audience::ai,
                                "WSL can use your graphics card", ""));
  }
}

void docker_gpu(const CheckContext& c, std::vector<GpuIssue>& out) {
  const GraphicsSetup& s = c.in.info.setup;
  if (!s.docker) return;
  // There is no separate probe of Docker's own access: the answer is inferred from CUDA in WSL,
  // which the containers go through. Without it only NVIDIA owners get a note, at info level.
  if (s.wsl_cuda) {
    out.push_back(new_gpu_issue(
        "docker_gpu", IssueLevel::good, Audience::ai, "Docker can use your NVIDIA card",
        "Start containers with --gpus all. This needs Docker Desktop's WSL 2 "
        "engine, which is the default."));
  } else if (c.vendor == GpuVendor::nvidia) {
    out.push_back(new_gpu_issue("docker_gpu", IssueLevel::info, Audience::ai,
                                "Docker can't reach your graphics card yet",
                                "Docker Desktop shares the GPU through WSL 2, which needs CUDA in "
                                "WSL first."));
  }
}

}  // namespace

void add_creating_checks(const CheckContext& c, std::vector<GpuIssue>& out) {
  // The list fixes the order in which verdicts are added, and the later sort keeps that order
  // among equal levels. A new check needs the same signature as the others, or the type of the
  // braced list can't be deduced.
  for (auto check : {encoder, decoder, render_vram, model_offload, cuda, wsl_gpu, docker_gpu}) {
    check(c, out);
  }
}

}  // namespace trovik::gpu
