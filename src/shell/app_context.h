// The application context: the fixed description of the program that the
// desktop shell needs before it opens a window. Built once at start-up and
// never changed.
#pragma once

#include <string>
#include <vector>

namespace trovik::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // a path of the page table
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign key file; empty when the build has none
};

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string description;
  WindowConfig main_window;
  std::string content_security_policy;
  UpdaterConfig updater;
};

// Cannot fail except by running out of memory.
AppContext build_app_context();

}  // namespace trovik::shell
