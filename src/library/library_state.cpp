/*
 * Holds the library screen's state and fills it from the config and the game's UI text. The
 * agreement is read through field tables that pass over wrongly typed values. The product list is
 * fetched on a worker thread whose outcome lands in list_result, and take_list_result collects it
 * later on the screen's side. open_library starts that fetch, then shows the built-in list until
 * the fetched one is taken and replaces it through set_product_list.
 */
#include "library/library_state.h"

#include <fmt/format.h>

#include "core/worker.h"
#include "records/field_table.h"

namespace q472 {

// With no library.words.list in the config, key "list" gives "list" itself.
std::string library_word(const LauncherConfig& config, std::string_view key) {
  if (auto word = config_text(config, {"library", "words", key})) return *word;
  return std::string(key);
}

namespace {

using field_table::Reading;

// Of the game's UI data only the agreement is read: its title and its sections. Each
// value of another type counts as absent; a section that is not an object is an
// untitled one without lines, and a line that is not a string is passed over.
struct Agreement {
  std::string title;
  std::vector<AgreementSection> sections;
};

struct GameUi {
  Agreement agreement;
};

// Returns false only when read_scalar fails; a scalar of a kind other than String is consumed and
// dropped.
bool add_line(Reading& rd, std::vector<std::string>& lines) {
  if (!field_table::read_scalar(rd)) return false;
  if (rd.v.kind == StrictValue::Kind::String) lines.push_back(rd.v.text);
  return true;
}

const std::array<field_table::Field<AgreementSection>, 2> kSectionFields = {{
    {"title", [](Reading& rd, AgreementSection& s) { return field_table::read_text_or_empty(rd, s.title); }},
    {"lines", [](Reading& rd, AgreementSection& s) { return field_table::read_forgiving_list(rd, s.lines, add_line); }},
}};

bool add_section(Reading& rd, std::vector<AgreementSection>& sections) {
  // The section is appended empty before it is read, so the record reader fills it in place within
  // the list.
  sections.emplace_back();
  return field_table::read_forgiving_record(rd, sections.back(), kSectionFields);
}

const std::array<field_table::Field<Agreement>, 2> kAgreementFields = {{
    {"title", [](Reading& rd, Agreement& a) { return field_table::read_text_or_empty(rd, a.title); }},
    {"sections",
     [](Reading& rd, Agreement& a) { return field_table::read_forgiving_list(rd, a.sections, add_section); }},
}};

const std::array<field_table::Field<GameUi>, 1> kGameUiFields = {{
    {"agreement",
     [](Reading& rd, GameUi& ui) { return field_table::read_forgiving_record(rd, ui.agreement, kAgreementFields); }},
}};

}  // namespace

AgreementSection read_agreement_section(std::string_view element) {
  return field_table::read_forgiving_document(element, kSectionFields);
}

LibraryState LibraryState::from_config(const LauncherConfig& config, std::string_view game_ui_text) {
  LibraryState s;
  // The agreement is the only part of the UI text kept; everything else in the state comes from
  // the config.
  GameUi ui = field_table::read_forgiving_document(game_ui_text, kGameUiFields);
  s.agreement_title = std::move(ui.agreement.title);
  s.agreement_sections = std::move(ui.agreement.sections);
  s.list_url = config_text(config, {"library", "list_url"}).value_or("");
  s.host = config_text(config, {"library", "host"}).value_or(default_library_host());
  s.settings = library_settings(config);
  s.root = install_root(config);
  return s;
}

void run_products_list_worker(ListSlot& result, const std::function<ListOutcome()>& fetch) {
  // Only the newest outcome counts: an untaken earlier one is dropped.
  run_worker(
      [&] {
        std::optional<ListOutcome> outcome = fetch();
        result.update([&](std::optional<ListOutcome>& slot) { slot = std::move(outcome); });
      },
      [&](const std::string& text) { result.replace(ListOutcome(tl::unexpected(text))); });
}

// Everything is taken by value, so the thread keeps its own URL, host and client apart from the
// LibraryState that started it.
void products_list_thread(std::string list_url, std::string host, HttpAgent client, ListSlot result) {
  run_products_list_worker(result, [&]() -> ListOutcome {
    auto text = fetch_text(client, list_url, host);
    if (!text) return tl::unexpected(text.error());
    return parse_products(*text);
  });
}

void LibraryState::start_list_fetch(const HttpAgent& client, double now) {
  // last_ask and focus_regained are reset even with no URL, so an empty list_url counts as asked
  // without starting a fetch or setting busy.
  last_ask = now;
  focus_regained = false;
  if (list_url.empty()) return;
  busy = true;
  // Without a thread the reason goes into the slot as the fetch's error: the screen
  // takes it like any other outcome, shows it and asks again later.
  ListSlot own = list_result;
  start_worker([own](const std::string& why) mutable { own.replace(ListOutcome(tl::unexpected(why))); },
               products_list_thread, list_url, host, client, list_result);
}

void LibraryState::set_product_list(ProductList list) {
  // The cached installed-state read is marked stale because the product rows changed.
  installed_read.valid = false;
  products = std::move(list.products);
  launcher_row = std::move(list.launcher);
  // The selection stays when its id is still listed; otherwise the first product is chosen. With
  // [a, b] and b selected, b stays; a list without b selects a; an empty list clears both fields.
  for (const auto& p : products) {
    if (p.id == selected_id) return;
  }
  if (!products.empty()) {
    selected_game = products.front().game;
    selected_id = products.front().id;
  } else {
    selected_game.clear();
    selected_id.clear();
  }
}

bool LibraryState::take_list_result(const LauncherConfig& config) {
  auto taken = list_result.take();
  if (!taken) return false;
  busy = false;
  // An error outcome becomes the library word for "list" followed by the error; a success clears
  // the message and replaces the products.
  if (!*taken) {
    list_message = fmt::format("{} {}", library_word(config, "list"), taken->error());
  } else {
    list_message.clear();
    set_product_list(std::move(**taken));
  }
  return true;
}

void open_library(LibraryState& state, const HttpAgent& client, std::string_view builtin_products) {
  // The fetch starts first, at time 0, and the built-in list shows meanwhile; built-in text that
  // fails to parse sets an empty list, which clears the selection.
  state.start_list_fetch(client, 0.0);
  ProductList builtin;
  if (auto parsed = parse_products(builtin_products)) builtin.products = std::move(parsed->products);
  state.set_product_list(std::move(builtin));
}

}  // namespace q472
