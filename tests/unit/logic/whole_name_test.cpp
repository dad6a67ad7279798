#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>

#include "fakes.h"
#include "logic/system_info.h"

namespace trovik::logic {
namespace {

// The kernel's name of a process, its path and command line, and the name
// the program shows for it.
struct NameCase {
  const char* name;
  const char* exe;
  const char* cmd;
  const char* shown;
};

TEST(WholeProcessName, ComesFromThePathOrTheCommandLineWhenTheNameWasCut) {
  const NameCase cases[] = {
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
  for (const NameCase& c : cases) {
    EXPECT_EQ(whole_process_name(c.name, c.exe, c.cmd), c.shown) << c.name;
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

// A program run from a file in memory is named as it was started, by its
// command line's first word; the kernel's name for it is the memory file's.
TEST(WholeProcessName, AProgramRunFromMemoryIsNamedByItsCommandLine) {
  const NameCase cases[] = {
      {"memfd:sealed-to", "/memfd:sealed-tool", "/opt/tools/my-sealed-tool 30", "my-sealed-tool"},
      // Another user's process: no path, the kernel's name says it.
      {"memfd:sealed-to", "", "runner --serve", "runner"},
      // Run through its descriptor: the kernel names it by the number.
      {"3", "/memfd:payload", "\"/opt/My Tools/agent\" -v", "agent"},
      // Nothing to name it by: the name stays.
      {"memfd:sealed-to", "/memfd:sealed-tool", "", "memfd:sealed-to"},
      {"python3", "/usr/bin/python3.11", "/usr/bin/python3 memfd:x.py", "python3"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(program_name_of_memory_file(c.name, c.exe, c.cmd), c.shown) << c.cmd;
  }
}

#ifndef _WIN32
// A real program run from a sealed memory file, as some launchers run what
// they unpack.
TEST(WholeProcessName, TheProcessTableNamesAProgramRunFromASealedMemoryFile) {
  std::ifstream in("/bin/sleep", std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(program.empty());
  int fd = ::memfd_create("sealed-tool", MFD_ALLOW_SEALING);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, program.data(), program.size()), static_cast<ssize_t>(program.size()));
  ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char arg0[] = "/opt/tools/my-sealed-tool";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ::fexecve(fd, argv, environ);
    ::_exit(127);
  }
  ::close(fd);
  SystemInfo system;
  system.source = os_system_source();
  std::string name;
  std::string exe;
  // The child has run its program once its command line is the new one; a
  // loaded machine may take seconds to get there.
  for (int i = 0; i < 2000 && name != "my-sealed-tool"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    system.processes.clear();
    refresh_process_table(system, 1000);
    for (const ProcessRecord& p : system.processes) {
      if (p.entry.pid == static_cast<uint32_t>(child))
        std::tie(name, exe) = std::pair(p.entry.name, p.exe);
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(name, "my-sealed-tool");
  // Its program file is in memory: the page shows no path for it.
  EXPECT_TRUE(exe.starts_with("/memfd:sealed-tool")) << exe;
  EXPECT_EQ(program_file_path(exe), "");
}
#endif

}  // namespace
}  // namespace trovik::logic
