/*
 * Two fixed tables, searched by exact stem, give a process a readable name and a short piece of
 * advice. The tables are independent, so a stem may stand in one and not in the other:
 * "llama-server" has a note but no friendly name, "opera_gx" a name but no note. display_name
 * takes a raw process or file name and passes it through exe_stem before the look-up, while
 * process_note compares its argument as given, so its caller must pass a stem. The tables are
 * compile-time constants, and the functions share no state that changes.
 */
#include "logic/names.h"

#include <algorithm>
#include <array>
#include <utility>

#include "logic/classify.h"

namespace trovik::logic {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Exe stem -> friendly name. Several stems share one name.
constexpr std::array<Pair, 88> kFriendlyNames = {{
    {"dotnet", ".NET"},
    {"acrobat", "Adobe Acrobat"},
    {"acrord32", "Adobe Acrobat"},
    {"afterfx", "After Effects"},
    {"blender", "Blender"},
    {"brave", "Brave"},
    {"brave browser", "Brave"},
    {"claude", "Claude"},
    {"codex", "Codex CLI"},
    {"cursor", "Cursor"},
    {"resolve", "DaVinci Resolve"},
    {"dwm", "Desktop Window Manager"},
    {"discord", "Discord"},
    {"docker desktop", "Docker Desktop"},
    {"com.docker.backend", "Docker Desktop backend"},
    {"msedgewebview2", "Edge WebView (used by Widgets, Teams, Outlook\u2026)"},
    {"epicgameslauncher", "Epic Games Launcher"},
    {"excel", "Excel"},
    {"explorer", "File Explorer & taskbar"},
    {"firefox", "Firefox"},
    {"chrome", "Google Chrome"},
    {"handbrake", "HandBrake"},
    {"java", "Java"},
    {"javaw", "Java"},
    {"lively", "Lively Wallpaper"},
    {"lm studio", "LM Studio"},
    {"adobe media encoder", "Media Encoder"},
    {"msmpeng", "Microsoft Defender Antivirus"},
    {"mpdefendercoreservice", "Microsoft Defender core service"},
    {"msedge", "Microsoft Edge"},
    {"teams", "Microsoft Teams"},
    {"ms-teams", "Microsoft Teams"},
    {"node", "Node.js"},
    {"nvidia app", "NVIDIA App"},
    {"nvcontainer", "NVIDIA Container"},
    {"nvidia overlay", "NVIDIA Overlay"},
    {"obs", "OBS Studio"},
    {"obs64", "OBS Studio"},
    {"obs32", "OBS Studio"},
    {"ollama", "Ollama"},
    {"ollama app", "Ollama"},
    {"ollama_llama_server", "Ollama"},
    {"onedrive", "OneDrive"},
    {"opera", "Opera"},
    {"opera_gx", "Opera"},
    {"olk", "Outlook"},
    {"outlook", "Outlook"},
    {"phoneexperiencehost", "Phone Link"},
    {"photoshop", "Photoshop"},
    {"powerpnt", "PowerPoint"},
    {"adobe premiere pro", "Premiere Pro"},
    {"spoolsv", "Print spooler"},
    {"py", "Python"},
    {"python", "Python"},
    {"pythonw", "Python"},
    {"slack", "Slack"},
    {"spotify", "Spotify"},
    {"steam", "Steam"},
    {"steamwebhelper", "Steam (web helper)"},
    {"vmmem", "Virtual machine memory (WSL / Docker)"},
    {"devenv", "Visual Studio"},
    {"code", "Visual Studio Code"},
    {"vivaldi", "Vivaldi"},
    {"vlc", "VLC"},
    {"wallpaper32", "Wallpaper Engine"},
    {"wallpaper64", "Wallpaper Engine"},
    {"audiodg", "Windows audio engine"},
    {"compattelrunner", "Windows compatibility telemetry"},
    {"system", "Windows kernel & drivers"},
    {"memory compression", "Windows memory compression"},
    {"trustedinstaller", "Windows Modules Installer"},
    {"searchhost", "Windows Search box"},
    {"searchindexer", "Windows Search indexer"},
    {"searchfilterhost", "Windows Search indexer"},
    {"searchprotocolhost", "Windows Search indexer"},
    {"svchost", "Windows services (svchost)"},
    {"lsass", "Windows sign-in security"},
    {"wuauclt", "Windows Update"},
    {"usocoreworker", "Windows Update"},
    {"mousocoreworker", "Windows Update"},
    {"tiworker", "Windows Update (installing)"},
    {"widgets", "Windows Widgets"},
    {"wmiprvse", "WMI provider host"},
    {"winword", "Word"},
    {"vmmemwsl", "WSL virtual machine"},
    {"gamebar", "Xbox Game Bar"},
    {"gamebarftserver", "Xbox Game Bar"},
    {"zoom", "Zoom"},
}};

// The notes are filled by position: what, tip, transient. Neighbouring literals are joined with
// nothing between them, so a piece that continues on the next line ends in its own space; without
// it two words would run together.
constexpr ProcessNote kNoteDwm = {
    "Draws everything on screen. High use usually means many displays, high refresh rates, "
    "animated wallpapers, or a graphics driver problem.",
    "Update your graphics driver and close animated wallpaper or overlay apps.", false};
constexpr ProcessNote kNoteBrowser = {
    "Browsers run a separate process for every tab and extension; one busy tab or extension can "
    "hog the CPU.",
    "Open the browser's own task manager (Shift+Esc in Chrome/Edge) to find the tab or "
    "extension, then close it.",
    false};
// This is display text: nothing here expands %USERPROFILE%, and the doubled backslash yields a
// single one in the shown path.
constexpr ProcessNote kNoteVm = {
    "This is the WSL 2 / Docker virtual machine. It holds on to RAM it used earlier, even when "
    "idle.",
    "Run `wsl --shutdown` when you're done, or cap it with a memory= line in "
    "%USERPROFILE%\\.wslconfig.",
    false};
constexpr ProcessNote kNoteDefender = {
    "Defender is scanning files. It spikes after downloads, installs, or when tools write "
    "thousands of small files (node_modules, builds, game updates).",
    "Let the scan finish. If you're a developer, add your code folders as exclusions in Windows "
    "Security \u2192 Virus & threat protection \u2192 Exclusions.",
    true};
constexpr ProcessNote kNoteKernel = {
    "Kernel and driver work. Sustained high use usually points to a misbehaving driver or a "
    "failing disk.",
    "Update chipset, storage, network and graphics drivers. If it persists, check the disk's "
    "health.",
    false};
constexpr ProcessNote kNoteLocalAi = {
    "A local AI model is loaded. Models keep gigabytes of RAM/VRAM until they're unloaded.",
    "Unload the model when you're done (`ollama stop <model>`), or quit the app.", false};
constexpr ProcessNote kNoteUpdate = {
    "Windows Update is installing or preparing updates.",
    "Let it finish, then restart. Check Settings \u2192 Windows Update for anything waiting on a "
    "restart.",
    true};
constexpr ProcessNote kNoteWmi = {
    "Another program is asking Windows for system information over and over (monitoring tools, "
    "RGB/fan utilities, some antivirus).",
    "Close hardware/RGB/monitoring utilities one at a time to find the one polling WMI.", false};
constexpr ProcessNote kNoteOneDrive = {
    "OneDrive is syncing files.",
    "Let it finish, or pause syncing from the OneDrive icon in the taskbar.", true};
constexpr ProcessNote kNoteSearch = {
    "Windows is indexing your files for search. Heavy after big copies or a new drive.",
    "It usually settles within an hour. To limit it: Settings \u2192 Privacy & security \u2192 "
    "Searching Windows \u2192 choose Classic and fewer folders.",
    true};
constexpr ProcessNote kNoteWebView = {
    "An embedded browser used by Widgets, Teams, Outlook and many other apps.",
    "Close the app hosting it (often Widgets or Teams). You can turn Widgets off in taskbar "
    "settings.",
    false};
constexpr ProcessNote kNoteCompat = {
    "A scheduled Windows compatibility check. Runs occasionally and stops on its own.",
    "Nothing to do; it finishes in a few minutes.", true};
// transient stays false although the load can fall again: by this text it falls once RAM is free,
// which the tip asks the user to bring about.
constexpr ProcessNote kNoteMemoryCompression = {
    "Windows is compressing memory because RAM is nearly full.",
    "Close memory-heavy apps; this falls as soon as there's free RAM.", false};

// Ties a stem to a note by pointer, so that several stems share one text: six browser stems lead
// to kNoteBrowser, and an edit there changes the advice for all six.
struct NoteEntry {
  std::string_view stem;
  // Must not be null, as process_note dereferences it unchecked. The notes are constants at
  // namespace scope, so their addresses may stand in a constexpr table and stay valid for the
  // whole run.
  const ProcessNote* note;
};

// The size is written by hand and must equal the number of rows. A row too many fails to compile,
// but a size left too large compiles and fills the tail with entries whose stem is empty and whose
// note is null; process_note("") would then match one and dereference null. With 30 rows in 30
// places an empty stem finds nothing. The rows need no order, since the look-up tries them one by
// one.
constexpr std::array<NoteEntry, 30> kProcessNotes = {{
    {"dwm", &kNoteDwm},
    {"brave", &kNoteBrowser},
    {"opera", &kNoteBrowser},
    {"chrome", &kNoteBrowser},
    {"msedge", &kNoteBrowser},
    {"firefox", &kNoteBrowser},
    {"vivaldi", &kNoteBrowser},
    {"vmmem", &kNoteVm},
    {"vmmemwsl", &kNoteVm},
    {"nissrv", &kNoteDefender},
    {"msmpeng", &kNoteDefender},
    {"mpdefendercoreservice", &kNoteDefender},
    {"system", &kNoteKernel},
    {"ollama", &kNoteLocalAi},
    {"lm studio", &kNoteLocalAi},
    {"llama-server", &kNoteLocalAi},
    {"ollama_llama_server", &kNoteLocalAi},
    {"wuauclt", &kNoteUpdate},
    {"tiworker", &kNoteUpdate},
    {"usocoreworker", &kNoteUpdate},
    {"mousocoreworker", &kNoteUpdate},
    {"trustedinstaller", &kNoteUpdate},
    {"wmiprvse", &kNoteWmi},
    {"onedrive", &kNoteOneDrive},
    {"searchindexer", &kNoteSearch},
    {"searchfilterhost", &kNoteSearch},
    {"searchprotocolhost", &kNoteSearch},
    {"msedgewebview2", &kNoteWebView},
    {"compattelrunner", &kNoteCompat},
    {"memory compression", &kNoteMemoryCompression},
}};

}  // namespace

// Scans from the front and stops at the first match, so a second row with the same stem would
// never be reached. The returned view points into a string literal and stays valid after the
// caller's stem is gone.
std::optional<std::string_view> friendly_app_name(std::string_view stem) {
  auto it = std::find_if(kFriendlyNames.begin(), kFriendlyNames.end(),
                         [&](const Pair& p) { return p.first == stem; });
  if (it == kFriendlyNames.end()) return std::nullopt;
  return it->second;
}

// The order of the two suffix loops shows in mixed endings: "tool.EXE.exe" loses ".exe", then
// ".EXE", and becomes "tool", while "tool.exe.EXE" passes the first loop untouched, loses ".EXE"
// in the second and stays "tool.exe". Other spellings such as ".Exe" are kept.
std::string display_name(std::string_view name) {
  // Only the look-up uses the stem. The fallback cuts the name as it was passed in, so an unknown
  // program keeps its own spelling whatever exe_stem makes of it.
  if (auto friendly = friendly_app_name(exe_stem(name))) return std::string(*friendly);
  while (name.ends_with(".exe")) name.remove_suffix(4);
  while (name.ends_with(".EXE")) name.remove_suffix(4);
  // The loops only narrowed a view of the caller's text; the copy made here lets the result
  // outlive it. A name that is nothing but suffixes ends up empty.
  return std::string(name);
}

// Having no note is a normal result, returned as an empty optional.
std::optional<ProcessNote> process_note(std::string_view stem) {
  auto it = std::find_if(kProcessNotes.begin(), kProcessNotes.end(),
                         [&](const NoteEntry& e) { return e.stem == stem; });
  if (it == kProcessNotes.end()) return std::nullopt;
  // Copies the small struct, so a caller may change its copy without touching the shared note; the
  // views inside still point at the literals.
  return *it->note;
}

}  // namespace trovik::logic
