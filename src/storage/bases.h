// The folders the storage rows and the cleanup targets start from, read from
// the user's variables once, with Windows' defaults where one is unset.
#pragma once

#include <string>
#include <string_view>

#include "platform/path_text.h"
#include "storage/protect.h"

namespace trovik::storage {

enum class Base { home, local, temp, windows, sysdrive, x86 };

struct Bases {
  std::string home, local, temp, windows, programdata, sysdrive, x86, config, cache;

  explicit Bases(const EnvLookup& env) {
    home = env("USERPROFILE").value_or("");
    local = env("LOCALAPPDATA").value_or(platform::path_below(home, "AppData\\Local"));
    temp = env("TEMP").value_or(platform::path_below(local, "Temp"));
    windows = env("SystemRoot").value_or("C:\\Windows");
    programdata = env("ProgramData").value_or("C:\\ProgramData");
    sysdrive = env("SystemDrive").value_or("C:");
    x86 = env("ProgramFiles(x86)").value_or("C:\\Program Files (x86)");
    config = platform::xdg_user_folder(env, "XDG_CONFIG_HOME", ".config");
    cache = platform::xdg_user_folder(env, "XDG_CACHE_HOME", ".cache");
  }

  const std::string& of(Base b) const {
    switch (b) {
      case Base::home: return home;
      case Base::local: return local;
      case Base::temp: return temp;
      case Base::windows: return windows;
      case Base::sysdrive: return sysdrive;
      case Base::x86: return x86;
    }
    return home;
  }
};

}  // namespace trovik::storage
