/*
 * Checks how the shell's event handlers answer closes, tray clicks, second starts, startup and
 * exit, judged by what they ask of the shell. A fake shell writes each request into one list of
 * strings, and the tests call a handler directly and compare that list, so order and number count
 * as well as content. The startup and exit work is handed in as callbacks that write into the same
 * list, which puts their steps in sequence with the shell's own.
 */
#include "shell/events.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/shell.h"

namespace trovik::shell {
namespace {

// Records every request the handlers make of the shell.
class FakeShell : public ShellApp {
 public:
  std::vector<std::string> calls;
  // What has_main_window() answers; false plays a shell without a main window, which setup_app()
  // must not ask to hide.
  bool window = true;
  // Makes create_tray() fail after it has recorded its call, so a test sees the attempt as well as
  // the error.
  bool tray_fails = false;

  bool has_main_window() override { return window; }
  void set_always_on_top(bool on) override { calls.push_back(on ? "on_top" : "not_on_top"); }
  // The argument isn't recorded: on and off look the same in the list.
  void set_fullscreen(bool) override { calls.push_back("fullscreen"); }
  void maximize() override { calls.push_back("maximize"); }
  void unmaximize() override { calls.push_back("unmaximize"); }
  void show_main_window() override { calls.push_back("show"); }
  void notify(const std::string& title, const std::string& body) override {
    calls.push_back("notify " + title + "|" + body);
  }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void hide_main_window() override { calls.push_back("hide"); }
  Result<void> create_tray() override {
    calls.push_back("tray");
    if (tray_fails) return err("no tray");
    return {};
  }
};

using Calls = std::vector<std::string>;

class CloseRequest : public ::testing::Test {
 protected:
  // The flag is shared by the whole process and outlives a test, so without this the first close
  // might come with the notice already shown.
  void SetUp() override { tray_notice_shown = false; }
  FakeShell app;
  // Starts with its defaults, where close_action is "minimize".
  Shared<store::Settings> settings;
};

TEST_F(CloseRequest, MinimizeHidesAndShowsTheNoticeOncePerRun) {
  // False keeps the window from closing, as it was hidden instead. The second call adds only a
  // hide, so the list ends up with three entries, not four.
  EXPECT_FALSE(on_close_requested(app, settings));
  EXPECT_FALSE(on_close_requested(app, settings));
  EXPECT_EQ(app.calls, (Calls{"hide",
                              "notify Trovik is still watching|It's in the tray next to the clock. "
                              "Right-click the icon to quit.",
                              "hide"}));
  // A new run starts with the notice not shown.
  tray_notice_shown = false;
  app.calls.clear();
  EXPECT_FALSE(on_close_requested(app, settings));
  EXPECT_EQ(app.calls.size(), 2u);
}

TEST_F(CloseRequest, AnyOtherActionLetsTheWindowClose) {
  // The action is compared exactly: a capital letter or a trailing space makes it another action
  // than "minimize".
  for (const char* action : {"quit", "", "Minimize", "minimize "}) {
    settings.lock()->close_action = action;
    EXPECT_TRUE(on_close_requested(app, settings)) << action;
  }
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(CloseRequest, PoisonedSettingsLetTheWindowClose) {
  try {
    // The exception leaves this block while the guard is held, and that is what marks the settings
    // as poisoned.
    auto guard = settings.lock();
    throw std::runtime_error("a holder panicked");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(settings.poisoned());
  // The value is still readable and still "minimize", so the close below goes through because of
  // the poisoning and not because of the action.
  EXPECT_EQ(settings.lock()->close_action, "minimize");
  EXPECT_TRUE(on_close_requested(app, settings));
  EXPECT_TRUE(app.calls.empty());
}

TEST(StartFailure, OneSentenceWithWhatToDoAndTheLog) {
  struct Case {
    std::string_view message;
    std::string_view told;
  };
  // The message goes in brackets without its "error while starting Trovik: " prefix. A display
  // that can't be opened gets its own advice, others get the general one, and an empty message
  // leaves no empty brackets behind.
  const Case cases[] = {
      {"error while starting Trovik: cannot open the display",
       "Trovik could not start (cannot open the display): run it inside a graphical session, or "
       "under xvfb-run -a to try it without one; its log is /d/Trovik/logs/trovik.log."},
      {"failed to spawn thread",
       "Trovik could not start (failed to spawn thread): try starting it again; its log is "
       "/d/Trovik/logs/trovik.log."},
      {"", "Trovik could not start: try starting it again; its log is /d/Trovik/logs/trovik.log."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start_failure_text(c.message, "/d/Trovik/logs/trovik.log"), c.told);
  }
}

TEST(TrayMenu, OpenShowsQuitExitsOthersAreIgnored) {
  struct Case {
    const char* id;
    Calls calls;
  };
  const Case cases[] = {
      {"open", {"show"}}, {"quit", {"exit 0"}}, {"Open", {}}, {"", {}}, {"main", {}}};
  for (const auto& c : cases) {
    FakeShell app;
    on_tray_menu(app, c.id);
    EXPECT_EQ(app.calls, c.calls) << c.id;
  }
  // Stops the test here if the size is wrong, since the lines below index both entries.
  ASSERT_EQ(kTrayMenu.size(), 2u);
  EXPECT_EQ(kTrayMenu[0].text, "Open Trovik");
  EXPECT_EQ(kTrayMenu[1].text, "Quit");
}

TEST(TrayIcon, OnlyALeftClickOnReleaseShowsTheWindow) {
  using K = TrayEvent::Kind;
  struct Case {
    TrayEvent event;
    bool shows;
  };
  // Each case after the first changes just one field of it: the state, the button or the kind.
  const Case cases[] = {
      {{K::click, MouseButton::left, ButtonState::up}, true},
      {{K::click, MouseButton::left, ButtonState::down}, false},
      {{K::click, MouseButton::right, ButtonState::up}, false},
      {{K::click, MouseButton::middle, ButtonState::up}, false},
      {{K::double_click, MouseButton::left, ButtonState::up}, false},
      {{K::enter, MouseButton::left, ButtonState::up}, false},
      {{K::move, MouseButton::left, ButtonState::up}, false},
      {{K::leave, MouseButton::left, ButtonState::up}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    FakeShell app;
    on_tray_icon(app, cases[i].event);
    EXPECT_EQ(app.calls, cases[i].shows ? Calls{"show"} : Calls{}) << i;
  }
}

TEST(SecondInstance, ShowsTheWindowWhateverItCarries) {
  FakeShell app;
  // The same --minimized that hides the window in a first start has no effect here.
  on_second_instance(app, {"/usr/bin/trovik", "--minimized"}, "/home");
  EXPECT_EQ(app.calls, Calls{"show"});
}

struct Setup : ::testing::Test {
  FakeShell app;
  ProgramWork work{
      .apply_window_settings = [this](core::AppHandle&) { app.calls.push_back("window settings"); },
      .start_monitor = [this](core::AppHandle&) -> Result<void> {
        app.calls.push_back("monitor");
        return {};
      },
      .on_exit = [this] { app.calls.push_back("exit work"); },
  };
};

TEST_F(Setup, RunsItsStepsInOrderAndHidesOnlyForMinimized) {
  struct Case {
    std::vector<std::string> args;
    bool hides;
  };
  // The flag counts wherever it stands in the arguments, but only when spelled exactly so.
  const Case cases[] = {
      {{"trovik"}, false},
      {{"trovik", "--minimized"}, true},
      {{"trovik", "--admin-startup", "--minimized"}, true},
      {{"trovik", "--minimized=1"}, false},
      {{"trovik", "--Minimized"}, false},
  };
  for (const auto& c : cases) {
    app.calls.clear();
    ASSERT_TRUE(setup_app(app, c.args, work));
    // The hide comes last, so a start that fails at an earlier step has not hidden the window.
    Calls expected{"window settings", "monitor", "tray"};
    if (c.hides) expected.push_back("hide");
    EXPECT_EQ(app.calls, expected) << c.args.back();
  }
}

TEST_F(Setup, NoWindowNothingToHide) {
  app.window = false;
  ASSERT_TRUE(setup_app(app, {"trovik", "--minimized"}, work));
  EXPECT_EQ(app.calls, (Calls{"window settings", "monitor", "tray"}));
}

TEST_F(Setup, FailuresOfTheTrayOrTheMonitorThreadFailTheStart) {
  app.tray_fails = true;
  auto tray = setup_app(app, {"trovik", "--minimized"}, work);
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error(), "no tray");
  // With --minimized a hide would follow the tray; its absence shows that the start stopped at the
  // failure.
  EXPECT_EQ(app.calls.back(), "tray");

  app.tray_fails = false;
  app.calls.clear();
  work.start_monitor = [](core::AppHandle&) -> Result<void> {
    return err("failed to spawn thread");
  };
  auto monitor = setup_app(app, {"trovik"}, work);
  ASSERT_FALSE(monitor);
  EXPECT_EQ(monitor.error(), "failed to spawn thread");
  // The replaced callback records nothing, so this also shows that no tray is made once the
  // monitor has failed.
  EXPECT_EQ(app.calls, Calls{"window settings"});
}

TEST_F(Setup, ExitEventRunsTheExitWork) {
  on_exit_event(work);
  EXPECT_EQ(app.calls, Calls{"exit work"});
}

}  // namespace
}  // namespace trovik::shell
