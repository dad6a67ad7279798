/*
 * Pins down how a process is sorted into a kind from its name, path, command line and id, and how
 * the text helpers behind that decision treat odd input. The tests are tables of input and
 * expected answer, with the input printed on most failures. The order of the classifier's checks
 * matters as much as the checks themselves: a game folder outranks an agent's name, and an agent's
 * command line outranks the interpreter that runs it.
 */
#include "logic/classify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace trovik::logic {
namespace {

struct KindCase {
  const char* name;
  const char* exe;
  const char* cmd;
  uint32_t pid;
  AppKind kind;
};

TEST(Classify, OrderedTests) {
  using enum AppKind;
  // Several rows come in pairs that differ in one input. With no path, id 999 is system and id
  // 1000 is app; node with an agent package is agent and with server.js is dev; the Windows folder
  // counts on C: but not on D:.
  const KindCase cases[] = {
      // Games by folder, whatever the program; excluded words fall through.
      {"python.exe", R"(D:\SteamLibrary\steamapps\common\Foo\python.exe)", "", 5000, game},
      {"Game.exe", R"(D:\SteamLibrary\steamapps\common\Foo\Game.exe)", "", 5000, game},
      {"UnityCrashHandler64.exe", R"(D:\SteamLibrary\steamapps\common\Foo\UnityCrashHandler64.exe)",
       "", 5000, app},
      {"EasyAntiCheat_EOS.exe", R"(D:\SteamLibrary\steamapps\common\Foo\EasyAntiCheat_EOS.exe)", "",
       5000, app},
      {"Launcher.exe", R"(C:\Program Files\Epic Games\X\Launcher.exe)", "", 5000, app},
      {"x.exe", "C:/Riot Games/League/x.exe", "", 5000, game},
      // Agents by name anywhere, and interpreters running agent packages.
      {"claude.exe", R"(C:\anywhere\claude.exe)", "", 5000, agent},
      {"node.exe", "", R"(node C:\npm\node_modules\@anthropic-ai\claude-code\cli.js)", 5000, agent},
      {"node.exe", "", "node server.js", 5000, dev},
      {"bun.exe", "", "bun x @openai/codex", 5000, agent},
      // Local AI.
      {"Ollama app.exe", "", "", 5000, ai},
      {"python.exe", "", R"(python ComfyUI\main.py)", 5000, ai},
      {"python.exe", "", "python manage.py runserver", 5000, dev},
      {"py.exe", "", R"(py ComfyUI\main.py)", 5000, dev},
      // Developer tools and services.
      {"Docker Desktop.exe", "", "", 5000, dev},
      {"vmmem", "", "", 5000, dev},
      // Windows by name, by missing path with a low id, by folder.
      {"System", "", "", 4, system},
      {"Registry", "", "", 5000, system},
      {"Memory Compression", "", "", 5000, system},
      {"Secure System", "", "", 5000, system},
      {"mystery", "", "", 800, system},
      {"mystery", "", "", 999, system},
      {"mystery", "", "", 1000, app},
      {"mystery", "", "", 5000, app},
      {"foo.exe", "C:/Windows/System32/foo.exe", "", 5000, system},
      {"foo.exe", R"(D:\Windows\foo.exe)", "", 5000, app},
      {"foo.exe", R"(\SystemRoot\System32\foo.exe)", "", 5000, system},
      {"foo.exe", R"(\??\C:\WINDOWS\system32\foo.exe)", "", 5000, system},
      {"notepad.exe", R"(C:\Tools\notepad.exe)", "", 5000, app},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_process(c.name, c.exe, c.cmd, c.pid), c.kind)
        << c.name << " | " << c.exe << " | " << c.cmd << " | " << c.pid;
    // The agent test must agree with the classifier on every row, or a process could be shown as
    // one kind and folded as another. It takes the stem, not the raw name, so the name goes
    // through exe_stem first.
    EXPECT_EQ(is_agent_process(exe_stem(c.name), c.exe, c.cmd), c.kind == agent)
        << c.name << " | " << c.exe;
  }
  // An agent's name inside a game library is a game.
  EXPECT_EQ(classify_process("claude.exe", R"(C:\Riot Games\claude.exe)", "", 5000), game);
  // Both functions have to apply the game folder rule; here the agent test rejects a name it
  // accepts in other folders.
  EXPECT_FALSE(is_agent_process("claude", R"(C:\Riot Games\claude.exe)", ""));
}

// The text every answer and the state file carry, which the page's filters
// and the stored culprits compare.
TEST(Classify, KindTexts) {
  using enum AppKind;
  const std::pair<AppKind, std::string_view> cases[] = {
      {game, "game"}, {agent, "agent"}, {ai, "ai"}, {dev, "dev"}, {system, "system"}, {app, "app"}};
  // Comparing in a loop over the enum values ties each one to its exact lower-case spelling.
  for (const auto& [kind, text] : cases) EXPECT_EQ(to_text(kind), text);
}

TEST(Classify, ExeStem) {
  // Surrounding blanks, tabs included, go before the suffix is looked for; otherwise the trailing
  // tab would hide .EXE.
  EXPECT_EQ(exe_stem("  Chrome.EXE\t"), "chrome");
  EXPECT_EQ(exe_stem(".exe"), "");
  // One suffix is removed, not a run of them.
  EXPECT_EQ(exe_stem("setup.exe.exe"), "setup.exe");
  EXPECT_EQ(exe_stem("Tool.Exe"), "tool");
  // The three leading bytes are U+3000, the ideographic space, so trimming covers Unicode blanks
  // and not just ASCII ones.
  EXPECT_EQ(exe_stem("\xE3\x80\x80Ollama app.exe"), "ollama app");
  // The literal is split because D is a hex digit and would otherwise be read as part of the \x89
  // escape.
  EXPECT_EQ(exe_stem("\xC3\x89"
                     "DIT.exe"),
            "\xC3\x89"
            "dit");  // only A to Z are lowered
}

TEST(Classify, PathHelpers) {
  // A trailing separator is dropped before the last part is taken, so a folder path yields the
  // folder's name.
  EXPECT_EQ(path_file_name(R"(C:\Games\Foo\)"), "Foo");
  EXPECT_EQ(path_file_name("foo.exe"), "foo.exe");
  EXPECT_EQ(path_file_name("/"), "");
  EXPECT_EQ(path_file_name("C:/a/b.exe"), "b.exe");
  EXPECT_EQ(parent_dir(R"(C:\Tools\app.exe)"), R"(C:\Tools)");
  EXPECT_EQ(parent_dir(R"(C:\app.exe)"), "C:");
  EXPECT_EQ(parent_dir("app.exe"), "");
  // Unlike path_file_name, parent_dir cuts at the last separator as it stands, so a trailing one
  // yields the same folder and not its parent.
  EXPECT_EQ(parent_dir(R"(C:\Tools\)"), R"(C:\Tools)");
  EXPECT_FALSE(is_game_path(""));
  EXPECT_FALSE(is_windows_path(""));
}

TEST(Classify, AgentFromCommandLine) {
  // Matching ignores letter case and accepts either slash, as the second and third rows show.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js", "Claude Code"},
      {R"(node C:\x\node_modules\@anthropic-ai\claude-code\cli.js)", "Claude Code"},
      {"node @OpenAI/Codex", "Codex CLI"},
      {"npx @google/gemini-cli", "Gemini CLI"},
      {"python -m aider", "Aider"},
      {"python braiders.py", "Aider"},  // a plain substring search
      {"opencode run", "opencode"},
      {"node server.js", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [cmd, agent] : cases) EXPECT_EQ(agent_from_cmdline(cmd), agent) << cmd;
}

TEST(Classify, ProjectFromWorkingFolder) {
  // No project is reported for a home folder, a drive root or a system folder, since none of these
  // tells one project from another. The result keeps the folder's letter case: D:\Work\Shop gives
  // Shop.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(C:\Users\ana\code\shop\)", "shop"},
      {R"(C:\Windows\System32)", std::nullopt},
      {R"(C:\Windows\System32\)", "System32"},  // the test sees the trailing separator
      {R"(D:\Work\Shop)", "Shop"},
      {R"(  D:\Work\Shop  )", "Shop"},
      {R"(C:\)", std::nullopt},
      {"/", std::nullopt},
      {R"(C:\Program Files (x86)\Tool)", std::nullopt},
      {R"(C:\Users\ana\AppData\Local\Programs\x)", std::nullopt},
      {R"(C:\Users\ana)", std::nullopt},
      {R"(C:\Users\ana\)", std::nullopt},
      {"/home/ana", std::nullopt},
      {"/home/ana/src/trovik", "trovik"},
      {"C:", "C:"},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // The optional is compared as a whole, so an empty project name would not pass for a missing
  // one.
  for (const auto& [cwd, project] : cases) EXPECT_EQ(project_from_cwd(cwd), project) << cwd;
}

}  // namespace
}  // namespace trovik::logic
