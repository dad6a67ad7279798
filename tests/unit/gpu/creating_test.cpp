// Checks 10 to 16 and the model fit.
#include <gtest/gtest.h>

#include "gpu/checks.h"
#include "gpu/models.h"
#include "gpu_scene.h"

namespace trovik::gpu {
namespace {

using test::GpuScene;
using test::kCardLuid;
using test::kGiB;
using test::kMiB;
using test::with_issue_id;

// The value goes in the fourth field of GpuEngineUsage here and in the fifth in decode below. The
// initializers are positional, so reordering that struct's fields would quietly feed these tests
// the wrong engine.
logic::GpuEngineUsage encode(float v) { return {0, 0, 0, v, 0}; }
logic::GpuEngineUsage decode(float v) { return {0, 0, 0, 0, v}; }

// A PC whose main card is of that vendor.
GpuScene pc(GpuVendor vendor, uint64_t vram = 8 * kGiB) {
  // Adapter and usage share kCardLuid, and the tests pass the same LUID to GpuScene::proc, which
  // is how a process is tied to this card. Tests that need no adapter, a built-in chip or no usage
  // figures build their own GpuScene instead.
  GpuScene s;
  s.adapter("Card", vendor, vram, false, kCardLuid);
  s.usage(kCardLuid, 2 * kGiB, 0, 20);
  return s;
}

std::string summary(const GpuIssue& i) {
  // Joins four fields with " | ", so an issue without a fix ends in a bare " | " and the expected
  // strings must keep that trailing space. Audience and action are left out, so tests that care
  // about them check them separately.
  return std::string(to_text(i.level)) + " | " + i.title + " | " + i.detail + " | " + i.fix;
}

// Each row builds a fresh scene with one app and varies the card vendor, the executable, the
// encoder load and the processor load. The app is called "OBS" in all rows while only the exe path
// changes, which is why the Shotcut row expects a title starting with "OBS is using".
TEST(CreatingChecks, Encoder) {
  const std::string obs_nvidia =
      "Settings → Output → Video Encoder → NVIDIA NVENC H.264 (or HEVC/AV1), for both Streaming "
      "and Recording.";
  struct Case {
    const char* what;
    GpuVendor vendor;
    const char* exe;
    float encode;
    float cpu;
    // nullptr means an issue must appear but its full text is not compared; the fixes table below
    // then checks just its advice.
    const char* expected;  // "" for no issue
  };
  // Named string rather than a temporary because the first case keeps its c_str() pointer; it has
  // to stay alive and unchanged until the loop is done.
  const std::string warn_obs =
      "warn | OBS is encoding video on your processor | It's using 40% of your processor and none "
      "of the graphics card's built-in video encoder (NVENC), which is many times faster. | " +
      obs_nvidia;
  // The two FFmpeg rows pin the processor threshold: 14 gives no issue, 15 gives one. The "on the
  // encoder" rows show that encoder load decides the outcome: OBS at 1 and Shotcut at 5 are "good"
  // although the processor is at 40 and 30.
  const Case cases[] = {
      {"OBS on the processor", GpuVendor::nvidia, "C:\\obs\\obs64.exe", 0, 40, warn_obs.c_str()},
      {"OBS on AMD", GpuVendor::amd, "C:\\obs\\obs64.exe", 0, 40,
       "warn | OBS is encoding video on your processor | It's using 40% of your processor and none "
       "of the graphics card's built-in video encoder (AMD hardware encoder (AMF)), which is many "
       "times faster. | Settings → Output → Video Encoder → AMD HW H.264 (or HEVC/AV1), for both "
       "Streaming and Recording."},
      {"OBS on the encoder", GpuVendor::intel, "C:\\obs\\obs64.exe", 1, 40,
       "good | OBS is using the Intel Quick Sync | Video is encoded on the graphics card, which is "
       "fast and leaves the processor free. | "},
      {"FFmpeg below 15 %", GpuVendor::nvidia, "C:\\bin\\ffmpeg.exe", 0, 14, ""},
      {"FFmpeg at 15 %", GpuVendor::nvidia, "C:\\bin\\ffmpeg.exe", 0, 15, nullptr},
      {"Resolve", GpuVendor::intel, "C:\\DaVinci\\Resolve.exe", 0, 30, nullptr},
      {"HandBrake", GpuVendor::amd, "C:\\HandBrake\\HandBrake.exe", 0, 30, nullptr},
      {"Premiere", GpuVendor::nvidia, "C:\\Adobe\\Adobe Premiere Pro.exe", 0, 30, nullptr},
      {"Shotcut on the processor", GpuVendor::other, "C:\\Shotcut\\shotcut.exe", 0, 30, nullptr},
      {"Shotcut on the encoder", GpuVendor::other, "C:\\Shotcut\\shotcut.exe", 5, 30,
       "good | OBS is using the hardware video encoder | Video is encoded on the graphics card, "
       "which is fast and leaves the processor free. | "},
  };
  // Advice for the nullptr rows, matched on the exact text of Case::what. Renaming a case without
  // renaming it here makes the loop skip its advice check without failing.
  const std::pair<const char*, const char*> fixes[] = {
      {"FFmpeg at 15 %", "Use -c:v h264_nvenc instead of libx264."},
      {"Resolve", "Deliver page → Video → Encoder → Intel QSV instead of Native."},
      {"HandBrake", "Video tab → Video Encoder → pick a \"(AMD VCE)\" encoder."},
      {"Premiere", "In the Export settings, set Encoding to Hardware Encoding."},
      {"Shotcut on the processor",
       "Look for a \"hardware encoding\" option in its export or recording settings."},
  };
  for (const Case& c : cases) {
    GpuScene s = pc(c.vendor);
    s.app("obs", "OBS", logic::AppKind::app, c.exe,
          {GpuScene::proc(kCardLuid, 1, 0, encode(c.encode))});
    // Processor load is kept apart from the GPU process list, under the same key that was given to
    // app().
    s.stats["obs"].cpu = c.cpu;
    auto issues = with_issue_id(s.issues(), "encoder");
    // The null test must come first, since dereferencing expected is only valid for rows that have
    // a string.
    if (c.expected && !*c.expected) {
      EXPECT_TRUE(issues.empty()) << c.what;
      continue;
    }
    // ASSERT rather than EXPECT, because issues[0] is read next. A failure leaves the whole test,
    // so later rows do not run.
    ASSERT_EQ(issues.size(), 1u) << c.what;
    EXPECT_EQ(to_text(issues[0].audience), "creating");
    EXPECT_FALSE(issues[0].action.has_value());
    if (c.expected) {
      EXPECT_EQ(summary(issues[0]), c.expected) << c.what;
    }
    for (auto [what, fix] : fixes) {
      if (std::string(what) == c.what) {
        EXPECT_EQ(issues[0].fix, fix) << c.what;
      }
    }
  }
}

// Same pattern as the encoder test, with the load on the decode engine. Chrome at 90 with no
// decoder use yields nothing, so a browser is not warned about, yet it does get the "good" issue
// once decoding shows up.
TEST(CreatingChecks, Decoder) {
  struct Case {
    const char* exe;
    float decode;
    float cpu;
    const char* level;  // "" for none
    // nullptr on the rows that expect no issue, where the loop moves on before reading it; "good"
    // rows expect an empty fix.
    const char* fix;
  };
  // VLC is reported at 12 and not at 9.9, so the threshold lies between them. The last row has
  // decoder load 1 and processor load 50 and is still "good": decoder use outweighs a busy
  // processor. The wmplayer row covers the general advice for a player without its own menu path.
  const Case cases[] = {
      {"C:\\Chrome\\chrome.exe", 0, 90, "", nullptr},
      {"C:\\Chrome\\chrome.exe", 2, 90, "good", ""},
      {"C:\\VLC\\vlc.exe", 0, 12, "warn",
       "In VLC: Tools → Preferences → Input / Codecs → Hardware-accelerated decoding → Automatic."},
      {"C:\\VLC\\vlc.exe", 0, 9.9f, "", nullptr},
      {"C:\\mpv\\mpv.exe", 0, 12, "warn", "Add hwdec=auto to mpv.conf."},
      {"C:\\MPC\\mpc-hc64.exe", 0, 12, "warn",
       "In MPC: Options → Internal Filters → Video Decoder → Hardware Acceleration → D3D11."},
      {"C:\\Pot\\PotPlayerMini64.exe", 0, 12, "warn",
       "In PotPlayer: Preferences → Filter Control → Video Decoder → Built-in Video Codec → use "
       "DXVA."},
      {"C:\\WMP\\wmplayer.exe", 0, 12, "warn",
       "Turn on hardware-accelerated decoding in the player's settings."},
      {"C:\\VLC\\vlc.exe", 1, 50, "good", ""},
  };
  for (const Case& c : cases) {
    GpuScene s = pc(GpuVendor::nvidia);
    s.app("player", "Player", logic::AppKind::app, c.exe,
          {GpuScene::proc(kCardLuid, 1, 0, decode(c.decode))});
    s.stats["player"].cpu = c.cpu;
    auto issues = with_issue_id(s.issues(), "decoder");
    if (!*c.level) {
      EXPECT_TRUE(issues.empty()) << c.exe << " " << c.cpu;
      continue;
    }
    ASSERT_EQ(issues.size(), 1u) << c.exe;
    EXPECT_EQ(to_text(issues[0].level), c.level) << c.exe;
    EXPECT_EQ(issues[0].fix, c.fix) << c.exe;
    if (std::string(c.level) == "good") {
      EXPECT_EQ(issues[0].title, "Player plays video on the graphics card");
      EXPECT_EQ(issues[0].detail, "Hardware decoding keeps playback smooth and saves battery.");
    } else {
      EXPECT_EQ(issues[0].title, "Player is decoding video on your processor");
      // The 12% is fixed text, so a new "warn" row has to use a processor load of 12 or this
      // comparison must be built from c.cpu.
      EXPECT_EQ(issues[0].detail,
                "It's using 12% of your processor. The graphics card can play video for a fraction "
                "of the power, which also matters on battery.");
    }
  }
}

TEST(CreatingChecks, RenderMemory) {
  {
    GpuScene s = pc(GpuVendor::nvidia);
    // Replaces the usage set by pc(), whose single adapter is at index 0. 7782 of 8192 MiB is
    // 94.995 %, and 7782 / 1024 = 7.5996 gives the "7.6 GB" in the text below.
    s.sample.adapters[0].dedicated = 7782 * kMiB;  // 95 %
    s.app("blender", "Blender", logic::AppKind::app, "C:\\Blender\\blender.exe",
          {GpuScene::proc(kCardLuid, 30, 3 * kGiB)});
    auto issues = with_issue_id(s.issues(), "render_vram");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(
        summary(issues[0]),
        "warn | Graphics memory is nearly full while Blender is open | 7.6 GB of 8.0 GB is in "
        "use. Running out during a render or export is a common cause of crashes and failed "
        "exports. | Close games, browsers and local AI models before you render or export. "
        "Lowering preview quality or texture sizes in the project helps too.");
  }
  {
    // On a built-in chip it is never "warn"; with some use it is "good".
    GpuScene s;
    s.adapter("Intel(R) UHD Graphics", GpuVendor::intel, 512 * kMiB, true, kCardLuid);
    // All 512 MiB are in use, a fuller card than the one that warned above, so the "good" result
    // comes from the chip being built in and not from free memory.
    s.usage(kCardLuid, 512 * kMiB, 0, 20);
    // The load of 12.5 must print as "12% busy", not 13. The expected title also shows the adapter
    // name losing its "(R)".
    s.app("blender", "Blender", logic::AppKind::app, "C:\\Blender\\blender.exe",
          {GpuScene::proc(kCardLuid, 12.5f, 100 * kMiB)});
    auto issues = with_issue_id(s.issues(), "render_vram");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(summary(issues[0]),
              "good | Blender is using the Intel UHD Graphics | 12% busy, 100 MB of graphics "
              "memory. | ");
  }
  {
    // No use at all: nothing. A process without an adapter falls back to the main card.
    GpuScene s = pc(GpuVendor::amd);
    s.app("blender", "Blender", logic::AppKind::app, "C:\\Blender\\blender.exe");
    EXPECT_TRUE(with_issue_id(s.issues(), "render_vram").empty());
    s.app("maya", "Maya", logic::AppKind::app, "C:\\Maya\\maya.exe", {GpuScene::proc("", 2, 0)});
    // Blender is still open in this scene, so a single result also proves that it stays silent
    // while Maya is reported.
    auto issues = with_issue_id(s.issues(), "render_vram");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].title, "Maya is using the Card");
  }
  {
    // The encoders table alone does not count, and without counters there is nothing to say.
    GpuScene s;
    // Unlike pc(), there is no usage() call, so the card has no counters. Both apps are given
    // heavy use, 50 and 1 GiB, to show that their own figures are not enough.
    s.adapter("Card", GpuVendor::nvidia, 8 * kGiB, false, kCardLuid);
    s.app("obs", "OBS", logic::AppKind::app, "C:\\obs\\obs64.exe",
          {GpuScene::proc(kCardLuid, 50, kGiB)});
    s.app("blender", "Blender", logic::AppKind::app, "C:\\blender.exe",
          {GpuScene::proc(kCardLuid, 50, kGiB)});
    EXPECT_TRUE(with_issue_id(s.issues(), "render_vram").empty());
  }
}

TEST(CreatingChecks, ModelOffload) {
  // Decimal gigabytes for model sizes, while card memory is in binary kGiB. With a size of 10 *
  // gb, each 100,000,000 bytes in graphics memory is one percent.
  const uint64_t gb = 1000000000;
  struct Case {
    uint64_t card_vram;  // 0: no main adapter
    uint64_t size;
    uint64_t in_vram;
    const char* expected;
  };
  // 9.9 of 10 GB, or 99 %, counts as fitting entirely, while 9.7 gives "only 97%". The last row
  // reports twice the model's size in graphics memory and must still read as a full fit. The three
  // nullptr rows hold 10 % and differ in card memory, which changes the advice.
  const Case cases[] = {
      {8 * kGiB, 10 * gb, 9900000000,
       "good | m fits entirely in graphics memory | It runs at full speed. | "},
      {8 * kGiB, 10 * gb, 9700000000,
       "warn | m is only 97% on your graphics card | The rest runs on the processor, which makes "
       "answers several times slower. | Use a smaller model or a 4-bit version (about 10B or "
       "smaller fits), or close other apps holding graphics memory and load it again."},
      {2 * kGiB, 10 * gb, gb, nullptr},
      {1536 * kMiB, 10 * gb, gb, nullptr},
      {0, 10 * gb, gb, nullptr},
      {8 * kGiB, 10 * gb, 20 * gb,
       "good | m fits entirely in graphics memory | It runs at full speed. | "},
  };
  // Runs parallel to cases by index, so a row added, removed or moved there needs the same change
  // here. The size hint follows model_fit: 8 GiB gives 10.8 and reads "about 10B", 2 GiB gives 0.8
  // and reads "about 1B", and 1536 MiB gives 0, which drops the hint, as does having no card.
  const char* fixes[] = {
      nullptr,
      nullptr,
      "Use a smaller model or a 4-bit version (about 1B or smaller fits), or close other apps "
      "holding graphics memory and load it again.",
      "Use a smaller model or a 4-bit version, or close other apps holding graphics memory and "
      "load it again.",
      "Use a smaller model or a 4-bit version, or close other apps holding graphics memory and "
      "load it again.",
      nullptr};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    GpuScene s = c.card_vram ? pc(GpuVendor::nvidia, c.card_vram) : GpuScene{};
    // The second model has size 0, which leaves no share to work out. It must add no issue, so the
    // count below stays at one.
    s.models = {{"m", c.size, c.in_vram}, {"skipped", 0, 5}};
    auto issues = with_issue_id(s.issues(), "model_offload");
    ASSERT_EQ(issues.size(), 1u) << i;
    EXPECT_EQ(to_text(issues[0].audience), "ai");
    if (c.expected) {
      EXPECT_EQ(summary(issues[0]), c.expected) << i;
    }
    if (fixes[i]) {
      EXPECT_EQ(issues[0].fix, fixes[i]) << i;
    }
  }
}

// Drives the setup flags directly and compares every wsl_gpu and docker_gpu issue for a row at
// once, so an unexpected extra one fails as well as a missing one.
TEST(CreatingChecks, CudaWslAndDocker) {
  struct Case {
    const char* what;
    GpuVendor vendor;
    bool wsl, wsl_gpu, wsl_cuda, docker;
    // Each entry reads "id level title|detail|action", with "-" when there is no action. An empty
    // detail shows as "||", as in the AMD row. The fix text is not part of it.
    std::vector<std::string> expected;
  };
  const std::string driver = "url:https://www.nvidia.com/en-us/drivers/";
  // The CUDA row uses an AMD card on purpose or not, but still expects the CUDA texts: the
  // wsl_cuda flag decides, not the vendor. Without CUDA the vendor matters, as AMD gets "good" and
  // NVIDIA a "warn" with the driver link. Docker without WSL on Intel yields nothing.
  const Case cases[] = {
      {"nothing installed", GpuVendor::nvidia, false, false, false, false, {}},
      {"WSL with CUDA",
       GpuVendor::amd,
       true,
       true,
       true,
       true,
       {"wsl_gpu good WSL can use your graphics card|CUDA works inside WSL.|-",
        "docker_gpu good Docker can use your NVIDIA card|Start containers with --gpus all. This "
        "needs Docker Desktop's WSL 2 engine, which is the default.|-"}},
      {"WSL on AMD",
       GpuVendor::amd,
       true,
       true,
       false,
       false,
       {"wsl_gpu good WSL can use your graphics card||-"}},
      {"WSL on NVIDIA without CUDA",
       GpuVendor::nvidia,
       true,
       true,
       false,
       true,
       {"wsl_gpu warn WSL can't use CUDA yet|Linux AI tools in WSL will fall back to the "
        "processor.|" +
            driver,
        "docker_gpu info Docker can't reach your graphics card yet|Docker Desktop shares the GPU "
        "through WSL 2, which needs CUDA in WSL first.|-"}},
      {"WSL without graphics", GpuVendor::intel, true, false, false, false, {}},
      {"Docker on Intel", GpuVendor::intel, false, false, false, true, {}},
  };
  for (const Case& c : cases) {
    GpuScene s = pc(c.vendor);
    s.info.setup.wsl = c.wsl;
    s.info.setup.wsl_gpu = c.wsl_gpu;
    s.info.setup.wsl_cuda = c.wsl_cuda;
    s.info.setup.docker = c.docker;
    std::vector<std::string> got;
    for (const GpuIssue& i : s.issues()) {
      if (i.id != "wsl_gpu" && i.id != "docker_gpu") continue;
      got.push_back(std::string(i.id) + " " + std::string(to_text(i.level)) + " " + i.title + "|" +
                    i.detail + "|" + i.action.value_or("-"));
      EXPECT_EQ(to_text(i.audience), "ai");
    }
    // Puts wsl_gpu before docker_gpu so the result does not depend on the order the checks ran in.
    // Comparing the two bools with > makes true sort first.
    std::sort(got.begin(), got.end(), [](const std::string& a, const std::string& b) {
      return a.starts_with("wsl") > b.starts_with("wsl");
    });
    EXPECT_EQ(got, c.expected) << c.what;
  }
  GpuScene s = pc(GpuVendor::nvidia);
  // An NVIDIA card alone is not enough; the same scene reports CUDA only after the version string
  // is set, and that string is repeated in the title.
  EXPECT_TRUE(with_issue_id(s.issues(), "cuda").empty());
  s.info.setup.cuda = "12.6";
  auto cuda = with_issue_id(s.issues(), "cuda");
  ASSERT_EQ(cuda.size(), 1u);
  EXPECT_EQ(summary(cuda[0]),
            "good | CUDA 12.6 is available | PyTorch, Ollama, LM Studio and ComfyUI can use your "
            "NVIDIA card. | ");
}

// The one test that compares the ids of the full issue list, in order. It shows that the decoder
// and CUDA checks still run when the only adapter is the basic display one, and that no other
// check reports anything.
TEST(CreatingChecks, RunAfterTheOthersWithoutARealAdapter) {
  GpuScene s;
  s.adapter("Microsoft Basic Display Adapter", GpuVendor::other, 0, true);
  s.info.setup.cuda = "12.0";
  s.app("vlc", "VLC", logic::AppKind::app, "C:\\VLC\\vlc.exe");
  // Above the decoder threshold, and VLC has no GPU process here, so the decoder check has
  // something to report.
  s.stats["vlc"].cpu = 20;
  std::vector<std::string> ids;
  for (const GpuIssue& i : s.issues()) ids.emplace_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"decoder", "cuda"}));
}

TEST(ModelFit, Table) {
  ModelFit eight = model_fit(8 * kGiB);
  EXPECT_EQ(eight.vram, 8 * kGiB);
  // The expected limits agree with (GiB - 1.5) / 0.6 rounded to one decimal: 6.5 / 0.6 = 10.83
  // gives 10.8, 0.5 / 0.6 = 0.83 gives 0.8, and 22.5 / 0.6 = 37.5. At 1.5 GiB the result reaches
  // 0.
  EXPECT_DOUBLE_EQ(eight.max_q4, 10.8);
  std::vector<std::string> rows;
  // Flattens each row to its label plus y or n for q4, q8 and fp16, in that order, so one
  // comparison covers the whole table and its row order.
  for (const ModelFitRow& r : eight.rows) {
    rows.push_back(std::string(r.label) + " " + (r.q4 ? "y" : "n") + (r.q8 ? "y" : "n") +
                   (r.fp16 ? "y" : "n"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1B yyy", "3\u20134B yyn", "7\u20138B ynn",
                                            "12\u201314B nnn", "24\u201332B nnn", "70B nnn"}));
  ModelFit none = model_fit(0);
  EXPECT_EQ(none.max_q4, 0);
  // With no graphics memory, even the smallest model must not be marked as fitting in any format.
  for (const ModelFitRow& r : none.rows) EXPECT_FALSE(r.q4 || r.q8 || r.fp16);
  EXPECT_DOUBLE_EQ(model_fit(2 * kGiB).max_q4, 0.8);
  EXPECT_DOUBLE_EQ(model_fit(1536 * kMiB).max_q4, 0);
  EXPECT_DOUBLE_EQ(model_fit(24 * kGiB).max_q4, 37.5);
  // Pins the JSON form, including key names, their alphabetical order and params written as 1.0.
  // At 2 GiB the limit is 0.8, below 1, so even q4 is false for the 1B row.
  EXPECT_EQ(dump_compact(model_fit_to_value(model_fit(2 * kGiB))["rows"][0]),
            R"({"fp16":false,"label":"1B","params":1.0,"q4":false,"q8":false})");
}

}  // namespace
}  // namespace trovik::gpu
