/*
 * Checks the texts shown for programs: the friendly name of a known stem, the name displayed for
 * an executable, the notes on well-known processes and the raising of a first letter.
 * friendly_app_name expects a bare lower-case stem, and display_name does the trimming that turns
 * a raw process name into something it can look up.
 */
#include "logic/names.h"

#include <gtest/gtest.h>

#include "logic/upper_case.h"

namespace trovik::logic {
namespace {

TEST(Names, FriendlyNames) {
  EXPECT_EQ(friendly_app_name("py"), "Python");
  EXPECT_EQ(friendly_app_name("python"), "Python");
  EXPECT_EQ(friendly_app_name("pythonw"), "Python");
  EXPECT_EQ(friendly_app_name("opera_gx"), "Opera");
  EXPECT_EQ(friendly_app_name("msedgewebview2"),
            "Edge WebView (used by Widgets, Teams, Outlook\xE2\x80\xA6)");
  EXPECT_EQ(friendly_app_name("chrome.exe"), std::nullopt);  // not in stem form
  EXPECT_EQ(friendly_app_name("Chrome"), std::nullopt);
  EXPECT_EQ(friendly_app_name(""), std::nullopt);
}

TEST(Names, DisplayName) {
  // Only ".exe" and ".EXE" are cut, so the mixed-case "Tool.Exe" stays whole. A repeated ".exe"
  // goes entirely, but one uncovered by cutting ".EXE" stays. Spaces around the name do not hinder
  // the lookup, and a name without a friendly form keeps its case.
  const std::pair<const char*, const char*> cases[] = {
      {"Code.exe", "Visual Studio Code"},
      {"MyTool.exe", "MyTool"},
      {"TOOL.EXE", "TOOL"},
      {"a.exe.exe", "a"},
      {"Tool.Exe", "Tool.Exe"},
      {"x.exe.EXE", "x.exe"},
      {" svchost.exe ", "Windows services (svchost)"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(display_name(name), shown) << name;
}

TEST(Names, ProcessNotes) {
  // The assertion ends the test before the arrow below could reach into a missing note.
  ASSERT_TRUE(process_note("msmpeng"));
  EXPECT_TRUE(process_note("msmpeng")->transient);
  ASSERT_TRUE(process_note("msedge"));
  EXPECT_FALSE(process_note("msedge")->transient);
  EXPECT_EQ(process_note("msedge")->what, process_note("chrome")->what);
  EXPECT_FALSE(process_note("svchost"));  // a friendly name but no note
  EXPECT_EQ(process_note("vmmemwsl")->tip,
            "Run `wsl --shutdown` when you're done, or cap it with a memory= line in "
            "%USERPROFILE%\\.wslconfig.");
  EXPECT_EQ(process_note("searchindexer")->tip,
            "It usually settles within an hour. To limit it: Settings \xE2\x86\x92 Privacy & "
            "security \xE2\x86\x92 Searching Windows \xE2\x86\x92 choose Classic and fewer "
            "folders.");
}

TEST(Names, UpperFirst) {
  // Some literals are split because a hex escape takes in as many hex digits as follow: without
  // the break, the "d" of "diteur" or the "a" of "abc" would become part of the escape. Upper case
  // may be longer than the input, so the result cannot be written over it in place.
  const std::pair<const char*, const char*> cases[] = {
      {"my tool", "My tool"},
      {"\xC3\xA9"
       "diteur",
       "\xC3\x89"
       "diteur"},  // é
      {"\xC3\x9F"
       "x",
       "SSx"},                                   // ß has a two-letter upper case
      {"\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\xB2"},  // Greek alpha, only the first
      {"\xEF\xAC\x80"
       "x",
       "FFx"},                   // the ff ligature
      {"\xC7\x86", "\xC7\x84"},  // dž
      {"9lives", "9lives"},
      {"\xFF"
       "abc",
       "\xFF"
       "abc"},  // ill-formed lead kept
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(upper_first(in), out) << in;
}

}  // namespace
}  // namespace trovik::logic
