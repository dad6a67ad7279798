/*
 * Checks how a per-user folder is chosen from environment variables and how a base and a sub-path
 * are joined. The lookups run over a map, so the machine's own variables play no part. The folder
 * cases build their below-home results with path_below, whose joins the last test checks against
 * literal paths.
 */
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::platform {
namespace {

EnvLookup table_env(std::map<std::string, std::string> vars) {
  // The lambda owns the map, so the lookup outlives this call; an unset name gives nullopt, while
  // a variable set to "" gives an empty string.
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(XdgUserFolder, TheVariableWhenFullElseBelowHomeElseNone) {
  const std::string home = kWindowsPaths ? "C:\\Users\\ana" : "/home/ana";
  const std::string full = kWindowsPaths ? "D:\\cfg" : "/srv/cfg";
  struct Case {
    std::map<std::string, std::string> vars;
    std::string folder;
  };
  // A relative or empty variable counts as unset, and a home that is empty or relative gives ""
  // rather than a relative folder.
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", full}, {"USERPROFILE", home}}, full},
      {{{"XDG_CONFIG_HOME", full}}, full},
      {{{"XDG_CONFIG_HOME", "cfg"}, {"USERPROFILE", home}}, path_below(home, ".config")},
      {{{"XDG_CONFIG_HOME", ""}, {"USERPROFILE", home}}, path_below(home, ".config")},
      {{{"USERPROFILE", home}}, path_below(home, ".config")},
      {{{"XDG_CONFIG_HOME", "cfg"}}, ""},
      {{{"USERPROFILE", ""}}, ""},
      {{{"USERPROFILE", "relative/home"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xdg_user_folder(table_env(c.vars), "XDG_CONFIG_HOME", ".config"), c.folder)
        << c.vars.size() << " " << c.folder;
  }
}

TEST(PathBelow, OneSeparatorBetweenBaseAndSub) {
  struct Case {
    std::string base;
    std::string_view sub;
    std::string path;
  };
  // Off Windows, backslashes in the sub-path become slashes: "/" with ".local\\share" gives
  // "/.local/share", with no doubled separator after the root.
  const std::vector<Case> cases =
      kWindowsPaths ? std::vector<Case>{{"C:\\Users\\ana", "AppData\\Local",
                                         "C:\\Users\\ana\\AppData\\Local"},
                                        {"C:\\", "Windows", "C:\\Windows"},
                                        {"C:\\Users\\ana\\", ".config", "C:\\Users\\ana\\.config"}}
                    : std::vector<Case>{{"/home/ana", ".local\\share", "/home/ana/.local/share"},
                                        {"/", ".local\\share", "/.local/share"},
                                        {"/home/ana/", ".config", "/home/ana/.config"}};
  for (const Case& c : cases) EXPECT_EQ(path_below(c.base, c.sub), c.path) << c.base;
}

}  // namespace
}  // namespace trovik::platform
