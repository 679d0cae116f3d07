// The rules behind the setup and uninstall screens: the picker's start folder, what a
// picked folder becomes, the trimmed folder text and the delayed removal's command.
#include <gtest/gtest.h>

#include "core/text.h"
#include "window/screens/setup_screen.h"

using namespace q472;

namespace {
namespace fs = std::filesystem;

// Start folders by case: the parent of the typed text, with a trailing slash ignored; "." when the
// text is empty or only "/"; none for a single relative name.
TEST(PickerStartFolder, ParentOfTheTextAsTyped) {
  // None: the picker's own choice.
  const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
      {"/Games/Q472", fs::path("/Games")},
      {"/Games/Q472/", fs::path("/Games")},
      {"/Q472", fs::path("/")},
      {"", fs::path(".")},
      {"/", fs::path(".")},
      {"Q472", std::nullopt},
      {"Games/Q472", fs::path("Games")},
      // Not trimmed: the blanks stay part of the names.
      {" /Games/Q472 ", fs::path(" /Games")},
  };
  // The text is printed between quotes so that blanks at its ends show in a failure.
  for (const auto& [text, want] : cases) EXPECT_EQ(picker_start_folder(text), want) << "'" << text << "'";
}

// The name counts as already there only when it is the whole last component in the same letter
// case, so "MyQ472" and "q472" still get it appended.
TEST(PickedInstallFolder, TheInstallNameIsAddedUnlessTheFolderEndsWithIt) {
  // Each case: the picked folder, the install name, the expected folder.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/Q472", "Q472", "/Q472"},
      {"/Games", "Q472", "/Games/Q472"},
      // Letter case counts.
      {"/Games/q472", "Q472", "/Games/q472/Q472"},
      {"/Games/Q472/", "Q472", "/Games/Q472/"},
      {"/Games/MyQ472", "Q472", "/Games/MyQ472/Q472"},
      {"/", "Q472", "/Q472"},
      {"/Games", "Other Name", "/Games/Other Name"},
      // An empty name adds nothing.
      {"/Games", "", "/Games"},
  };
  // Compared as paths, so "/Games/Q472/" must come back with its trailing slash.
  for (const auto& [picked, name, want] : cases)
    EXPECT_EQ(picked_install_folder(fs::path(picked), name), fs::path(want)) << picked << " + " << name;
}

// Only the ends are trimmed; blanks inside the text stay.
TEST(TrimWhite, BothEndsOnlyUnicodeWhiteSpaceIncluded) {
  EXPECT_EQ(trim_whitespace("  C:\\Games\\Q472  "), "C:\\Games\\Q472");
  EXPECT_EQ(trim_whitespace("\t/Games/My Q472\n"), "/Games/My Q472");
  // No-break space, ideographic space and em space count as white space too.
  EXPECT_EQ(trim_whitespace("\u00a0\u3000/Games\u2003"), "/Games");
  EXPECT_EQ(trim_whitespace("   "), "");
  EXPECT_EQ(trim_whitespace(""), "");
  // A non-space letter outside ASCII must survive whole.
  EXPECT_EQ(trim_whitespace("\u00e9"), "\u00e9");
}

// Only a string size_note goes between the parentheses; a missing or numeric one leaves them
// empty.
TEST(SetupFolderLabel, SizeNoteInParenthesesWithTheLigatureBreak) {
  EXPECT_EQ(setup_folder_label(Json::object()), "The game () goes in this folder:");
  EXPECT_EQ(setup_folder_label(Json{{"size_note", 12}}), "The game () goes in this folder:");
  EXPECT_EQ(setup_folder_label(Json{{"size_note", "1.8 GB"}}), "The game (1.8 GB) goes in this folder:");
  // A zero-width non-joiner goes between "f" and "i", so the two letters are not drawn joined.
  EXPECT_EQ(setup_folder_label(Json{{"size_note", "3 files"}}), "The game (3 f\u200Ciles) goes in this folder:");
}

// Three pings take about two seconds before rmdir runs, and the folder goes between double quotes.
TEST(Removal, CommandTextAndProcess) {
  EXPECT_EQ(removal_command("/home/p/Games/Q472"),
            "ping -n 3 127.0.0.1 >NUL & rmdir /S /Q \"/home/p/Games/Q472\"");
  const ProcessSpec spec = removal_process("/home/p/Games/Q472", "/home/p");
  EXPECT_EQ(spec.program, fs::path("cmd"));
  EXPECT_TRUE(spec.search_path);
  EXPECT_EQ(spec.args, std::vector<std::string>{"/C"});
  EXPECT_EQ(spec.raw, "ping -n 3 127.0.0.1 >NUL & rmdir /S /Q \"/home/p/Games/Q472\"");
  EXPECT_EQ(spec.creation_flags, 0x08000008u);
  // The launcher's own working folder...
  EXPECT_EQ(spec.cwd, fs::path());
  // ...unless it lies in the folder that goes: a folder that is some program's working
  // folder is kept by Windows.
  EXPECT_EQ(removal_process("/home/p/Games/Q472", "/home/p/Games/Q472").cwd, fs::path("/home/p/Games"));
  // A working folder inside the removed folder moves to its parent too.
  EXPECT_EQ(removal_process("/home/p/Games/Q472", "/home/p/Games/Q472/.q472").cwd, fs::path("/home/p/Games"));
  // "Q4720" only shares the text prefix and is not inside "Q472", so the working folder stays
  // empty.
  EXPECT_EQ(removal_process("/home/p/Games/Q472", "/home/p/Games/Q4720").cwd, fs::path());
}

// None means the removal may go ahead; each reason starts with the folder text, so an empty text
// gives ": not a full path".
TEST(Removal, RefusedForFoldersTheCommandWouldReadOtherwise) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/home/p/Games/Q472", std::nullopt},
      {"/home/p/100% Games/Q472", "/home/p/100% Games/Q472: the name holds %, which Windows would read as a variable"},
      {"/home/%USERNAME%/Q472", "/home/%USERNAME%/Q472: the name holds %, which Windows would read as a variable"},
      {"Q472", "Q472: not a full path"},
      {"", ": not a full path"},
      {"/", "/: the root of a drive"},
      {"/home/..", "/home/..: the root of a drive"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(removal_refusal(text), want) << text;
}

}  // namespace
