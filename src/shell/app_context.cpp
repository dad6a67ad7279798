/*
 * Fills in one AppContext from literals, the content security policy constant and the build's
 * values for version, update endpoint and update key. The result owns its strings, and the
 * updater's endpoint list holds a single entry.
 */
#include "shell/app_context.h"

#include "shell/csp.h"

namespace trovik::shell {

AppContext build_app_context() {
  return AppContext{
      .identifier = "com.trovik.desktop",
      .product_name = "Trovik",
      .version = TROVIK_VERSION,
      .package_name = "trovik",
      .description = "Finds what slows your PC down and helps fix it.",
      .main_window = {.label = "main",
                      .title = "Trovik",
                      .page = "/index.html",
                      .width = 1240,
                      .height = 820,
                      .min_width = 900,
                      .min_height = 600,
                      .centered = true},
      .content_security_policy = std::string(kContentSecurityPolicy),
      .updater = {.endpoints = {TROVIK_UPDATE_ENDPOINT}, .pubkey = TROVIK_UPDATE_PUBKEY},
  };
}

}  // namespace trovik::shell
