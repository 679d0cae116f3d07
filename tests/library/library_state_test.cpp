/*
 * Tests the launcher library's state. config_with wraps a JSON library object into a whole config,
 * and LibraryState::from_config builds the starting state from a config plus optional UI data
 * text, which supplies the agreement. open_library then fills the rows, and set_product_list keeps
 * or moves the selection as lists change. Fetched lists arrive through the list_result slot, and
 * take_list_result moves only its newest outcome into the state.
 */
#include <gtest/gtest.h>

#include "library/library_state.h"

using namespace q472;

namespace {

// The argument is spliced in as the value of "library", so it must itself be a JSON value: "{}"
// gives {"install_name":"Q472","library":{}}.
LauncherConfig config_with(const char* library) {
  auto c = LauncherConfig::parse(std::string(R"({"install_name":"Q472","library":)") + library + "}");
  return c;
}

// Fields other than id, game and platform keep their defaults.
Product row(const std::string& id, const std::string& game = "q472") {
  Product p;
  p.id = id;
  p.game = game;
  p.platform = "windows";
  return p;
}

// Only string values count, the empty string included; a number such as 7, or a key that is
// absent, gives back the key itself.
TEST(LibraryWord, StringsOnlyElseTheKey) {
  const auto c = config_with(R"({"words":{"ready":"Ready","none":"","code":7,"need_code":"Type it for {name}"}})");
  EXPECT_EQ(library_word(c, "ready"), "Ready");
  EXPECT_EQ(library_word(c, "none"), "");
  EXPECT_EQ(library_word(c, "code"), "code");
  EXPECT_EQ(library_word(c, "missing"), "missing");
  EXPECT_EQ(library_word(c, "need_code"), "Type it for {name}");
  EXPECT_EQ(library_word(LauncherConfig(), "list"), "list");
  EXPECT_EQ(library_word(load_config(), "list"), "The download list could not be read:");
}

TEST(Agreement, SectionsAndTheBuiltInText) {
  const auto element = R"({"lines":["a",3,"b",null]})";
  // Non-string lines (3, null) are dropped and a missing title reads as empty; a "lines" that is
  // not an array gives no lines, and a non-object gives an empty section.
  const auto s = read_agreement_section(element);
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_agreement_section(R"({"title":"T","lines":"x"})"), (AgreementSection{"T", {}}));
  EXPECT_EQ(read_agreement_section("[1]"), AgreementSection{});

  // UI text without "agreement", or text that does not parse, gives no agreement; with no UI text
  // at all the built-in one is used.
  const auto none = LibraryState::from_config(load_config(), R"({"other":1})");
  EXPECT_EQ(none.agreement_title, "");
  EXPECT_TRUE(none.agreement_sections.empty());
  const auto broken = LibraryState::from_config(load_config(), "{not json");
  EXPECT_TRUE(broken.agreement_sections.empty());

  const auto built_in = LibraryState::from_config(load_config());
  EXPECT_FALSE(built_in.agreement_title.empty());
  EXPECT_GE(built_in.agreement_sections.size(), 2u);
}

// The agreement is what a JSON value of the UI data holds: the later of a repeated key,
// values of another type as absent, and nothing from a text such a value refuses.
TEST(Agreement, ReadsWhatAJsonValueOfTheUiDataHolds) {
  // Covers a section that is not an object, repeated keys, a value of the wrong type, trailing
  // text and a top-level array.
  const char* cases[] = {
      R"({"agreement":{"title":"T","sections":[{"title":"A","lines":["x"]},7,[1],{"lines":[{"a":1},"y"]}]}})",
      R"({"agreement":{"title":"T","sections":[{"title":"A"}]},"agreement":5})",
      R"({"agreement":{"title":"T","title":null,"sections":[{}],"sections":{"a":[]}}})",
      R"({"agreement":{"sections":[{"title":"A","title":"B","lines":["x"],"lines":["y","z"]}]}})",
      R"({"agreement":[{"title":"T"}]})",
      R"({"agreement":{"title":"T"}} x)",
      R"([{"agreement":{"title":"T"}}])",
  };
  for (const char* text : cases) {
    std::string expected_title;
    std::vector<AgreementSection> expected;
    // The parse is called with exceptions off, so text the library refuses comes back discarded
    // and expects nothing at all.
    const Json ui = Json::parse(text, nullptr, false);
    if (!ui.is_discarded() && ui.is_object()) {
      if (auto a = ui.find("agreement"); a != ui.end() && a->is_object()) {
        if (auto t = a->find("title"); t != a->end() && t->is_string()) expected_title = t->get<std::string>();
        if (auto secs = a->find("sections"); secs != a->end() && secs->is_array()) {
          for (const auto& e : *secs) {
            AgreementSection section;
            if (e.is_object()) {
              if (auto t = e.find("title"); t != e.end() && t->is_string()) section.title = t->get<std::string>();
              if (auto l = e.find("lines"); l != e.end() && l->is_array())
                for (const auto& line : *l)
                  if (line.is_string()) section.lines.push_back(line.get<std::string>());
            }
            // Every array element adds a section, even a non-object, so the first case expects
            // four sections: A with "x", two empty ones, and one holding only "y".
            expected.push_back(section);
          }
        }
      }
    }
    const auto s = LibraryState::from_config(LauncherConfig(), text);
    EXPECT_EQ(s.agreement_title, expected_title) << text;
    EXPECT_EQ(s.agreement_sections, expected) << text;
  }
}

TEST(LibraryStateConstruction, StartsEmptyWithTheConfiguredPlaces) {
  // Trailing slashes come off the blobs URL ("b//" becomes "b"), and blobs_parallel defaults to 8.
  const auto c = config_with(R"({"host":"lib.example","list_url":"https://lib.example/p.json","blobs_url":"https://lib.example/b//"})");
  const auto s = LibraryState::from_config(c, "{}");
  EXPECT_EQ(s.host, "lib.example");
  EXPECT_EQ(s.list_url, "https://lib.example/p.json");
  EXPECT_EQ(s.settings.blobs_url, "https://lib.example/b");
  EXPECT_EQ(s.settings.blobs_parallel, 8u);
  EXPECT_EQ(s.root, install_root(c));
  EXPECT_TRUE(s.products.empty());
  EXPECT_TRUE(s.was_focused);
  EXPECT_FALSE(s.busy || s.updating || s.focus_regained || s.agreement_open || s.settings_open);
  EXPECT_EQ(s.last_tried_version, 0);
  EXPECT_FALSE(s.list_result.copy());

  // An empty library object leaves list_url empty and falls back to default_library_host().
  const auto missing = LibraryState::from_config(config_with("{}"), "{}");
  EXPECT_EQ(missing.list_url, "");
  EXPECT_EQ(missing.host, default_library_host());
}

// Without a list URL, open_library shows the built-in one-row list and selects it without
// fetching: busy stays false and last_ask stays 0.
TEST(LibraryStateConstruction, OpenWithoutListUrlShowsTheBuiltInListAndFetchesNothing) {
  auto s = LibraryState::from_config(config_with("{}"), "{}");
  s.focus_regained = true;
  open_library(s, HttpAgent(1));
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(s.focus_regained);
  EXPECT_EQ(s.last_ask, 0.0);
  ASSERT_EQ(s.products.size(), 1u);
  EXPECT_EQ(s.selected_id, "offline-playtest-windows");
  EXPECT_EQ(s.selected_game, "q472");
  EXPECT_FALSE(s.launcher_row);

  auto unreadable = LibraryState::from_config(config_with("{}"), "{}");
  // A third argument that does not parse leaves no rows and no selection.
  open_library(unreadable, HttpAgent(1), "{broken");
  EXPECT_TRUE(unreadable.products.empty());
  EXPECT_EQ(unreadable.selected_id, "");

  // A later ask records its time and still starts nothing.
  s.busy = false;
  s.start_list_fetch(HttpAgent(1), 12.5);
  EXPECT_EQ(s.last_ask, 12.5);
  EXPECT_FALSE(s.busy);
}

// The selection is kept while its id is still listed; once the id is gone it moves to the first
// row, and an empty list clears it.
TEST(SetProductList, KeepsTheSelectionWhileItsIdIsListed) {
  LibraryState s;
  s.set_product_list({{row("a"), row("b", "other")}, SelfRow{5, "u", 0, ""}});
  EXPECT_EQ(s.selected_id, "a");
  EXPECT_EQ(s.selected_game, "q472");
  ASSERT_TRUE(s.launcher_row);
  s.selected_id = "b";
  s.selected_game = "other";
  // b is still listed, so the selection stays b and its game stays "other" rather than "moved";
  // with no SelfRow, launcher_row becomes empty.
  s.set_product_list({{row("c"), row("b", "moved")}, std::nullopt});
  EXPECT_EQ(s.selected_id, "b");
  EXPECT_EQ(s.selected_game, "other");  // kept even though the row moved to another game
  EXPECT_FALSE(s.launcher_row);
  s.set_product_list({{row("d", "g2")}, std::nullopt});
  EXPECT_EQ(s.selected_id, "d");
  EXPECT_EQ(s.selected_game, "g2");
  s.set_product_list({});
  EXPECT_EQ(s.selected_id, "");
  EXPECT_EQ(s.selected_game, "");
}

// The slot keeps only the last replace, so the success with row x is lost to the failure that
// follows it.
TEST(ListResult, NewestOutcomeWinsAndAFailureLeavesTheRows) {
  LibraryState s;
  s.set_product_list({{row("a")}, SelfRow{1, "", 0, ""}});
  s.busy = true;
  s.list_result.replace(ListOutcome(ProductList{{row("x")}, std::nullopt}));
  s.list_result.replace(ListOutcome(tl::unexpected(std::string("https://h/p: the host said 404"))));
  const auto c = load_config();
  // A failure clears busy and sets the message to the config's "list" word, a space and the error,
  // while keeping the old rows and launcher row.
  EXPECT_TRUE(s.take_list_result(c));
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.list_message, "The download list could not be read: https://h/p: the host said 404");
  ASSERT_EQ(s.products.size(), 1u);
  EXPECT_EQ(s.products[0].id, "a");
  EXPECT_TRUE(s.launcher_row);
  // The slot is emptied by the take, so a second take finds nothing.
  EXPECT_FALSE(s.take_list_result(c));

  s.list_result.replace(ListOutcome(ProductList{{row("y")}, std::nullopt}));
  EXPECT_TRUE(s.take_list_result(c));
  EXPECT_EQ(s.list_message, "");
  EXPECT_EQ(s.selected_id, "y");

  // After break_slot, no take succeeds.
  s.list_result.break_slot();
  EXPECT_FALSE(s.take_list_result(c));
}

}  // namespace
