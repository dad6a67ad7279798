#include <gtest/gtest.h>

#include <memory>

#include "fakes.h"
#include "logic/system_info.h"

namespace trovik::logic {
namespace {

TEST(WholeProcessName, ComesFromThePathOrTheCommandLineWhenTheNameWasCut) {
  struct Case {
    const char* name;
    const char* exe;
    const char* cmd;
    const char* whole;
  };
  const Case cases[] = {
      {"WebKitWebProces", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "",
       "WebKitWebProcess"},
      // Another user's process: no path, only its command line.
      {"gnome-software-", "", "/usr/bin/gnome-software-service --gapplication-service",
       "gnome-software-service"},
      {"gnome-software-", "", "\"/opt/My Apps/gnome-software-daemon\" -v", "gnome-software-daemon"},
      {"chromium-browse", "/usr/lib/chromium/chromium", "chromium-browser --type=gpu",
       "chromium-browser"},
      // A script started through its interpreter's line: the kernel names it
      // after the script, which the interpreter gets as an argument.
      {"A-very-long-scr", "/usr/bin/python3.11",
       "/usr/bin/python3 -u /home/me/A-very-long-script-name.py --fast",
       "A-very-long-script-name.py"},
      {"deploy-producti", "/usr/bin/bash", "\"/bin/bash\" ./deploy-production.sh prod",
       "deploy-production.sh"},
      // Not cut: shorter, or a path whose file name does not begin with it.
      {"bash", "/usr/bin/bash-static-build", "", "bash"},
      {"python3.11-work", "/usr/bin/python3.11", "python3.11 worker.py", "python3.11-work"},
      {"kworker/u16:2-e", "", "", "kworker/u16:2-e"},
      {"A-very-long-scr", "/usr/bin/python3.11", "python3 other.py A-very-long-scr",
       "A-very-long-scr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole_process_name(c.name, c.exe, c.cmd), c.whole) << c.name;
  }
}

TEST(WholeProcessName, TheProcessTableHoldsTheWholeName) {
  SystemInfo system;
  auto source = std::make_shared<test::FakeSystem>();
  system.source = source;
  source->proc(40).name = "WebKitWebProces";
  source->texts[40].exe = "/usr/lib/webkit2gtk-4.1/WebKitWebProcess";
  source->proc(41).name = "short";
  refresh_process_table(system, 1000);
  ASSERT_EQ(system.processes.size(), 2u);
  EXPECT_EQ(system.processes[0].entry.name, "WebKitWebProcess");
  EXPECT_EQ(system.processes[1].entry.name, "short");
  // The next pass reads no path again, and the name stays whole.
  refresh_process_table(system, 4000);
  EXPECT_EQ(system.processes[0].entry.name, "WebKitWebProcess");
}

}  // namespace
}  // namespace trovik::logic
