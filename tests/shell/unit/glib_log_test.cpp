#include <gtest/gtest.h>

#include "common/test_support.h"
#include "core/log.h"
#include "shell/linux/parts.h"

namespace trovik::shell {
namespace {

using test::DataFolder;
using test::read_file;

// The messages of GLib and of the libraries built on it (GTK, the
// accessibility bridge) reach the log and never the terminal; debug messages
// stay dropped unless G_MESSAGES_DEBUG asks for them.
TEST(GlibMessages, GoToTheLogNotTheTerminal) {
  DataFolder folder;
  core::open_log();
  log_glib_messages();
  testing::internal::CaptureStderr();
  g_log("dbind", G_LOG_LEVEL_WARNING, "Couldn't register with accessibility bus: %s",
        "Did not receive a reply");
  g_log("Gtk", G_LOG_LEVEL_MESSAGE, "Failed to load module \"x\"");
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "gtk_widget_show: assertion failed");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "a debug line");
  const std::string terminal = testing::internal::GetCapturedStderr();
  core::close_log();
  EXPECT_EQ(terminal, "");
  const std::string log = read_file(folder.logs() / "trovik.log");
  EXPECT_NE(log.find("INFO dbind: Couldn't register with accessibility bus: Did not receive a "
                     "reply\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO Gtk: Failed to load module \"x\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR Gtk: gtk_widget_show: assertion failed\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("a debug line"), std::string::npos) << log;
}

}  // namespace
}  // namespace trovik::shell
