#pragma once
// What the library screen keeps between frames, and the product-list refresh.
//
// The state is touched on the window thread only. Its workers reach it through the
// slots: the list thread fills list_result, the launcher-update thread fills
// self_update_result, each product job writes the progress of its ProductJob.
// The window takes or copies a slot's value and never waits for a worker.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/embedded.h"
#include "core/progress.h"
#include "core/slot.h"
#include "products/library_self_update.h"
#include "products/product_list.h"
#include "net/http.h"

namespace q472 {

struct AgreementSection {
  std::string title;  // "" = untitled
  std::vector<std::string> lines;
  bool operator==(const AgreementSection&) const = default;
};

// The window's handle on one product job. Replaced, never reset: a new job puts a
// fresh progress and stop flag in and sets running again.
struct ProductJob {
  SharedProgress progress;
  Flag stop = make_flag(false);
  bool running = false;
  std::string action;  // the button's label that started it: what runs, while it runs
};

using ListOutcome = tl::expected<ProductList, std::string>;
using ListSlot = Slot<std::optional<ListOutcome>>;

struct LibraryState {
  std::string host;
  LibrarySettings settings;
  std::filesystem::path root;
  std::vector<Product> products;
  std::string list_message;
  std::string selected_game;
  std::string selected_id;
  std::string access_code;  // in memory only, never written anywhere
  std::string status_message;
  std::string agreement_title;
  std::vector<AgreementSection> agreement_sections;
  std::string list_url;
  std::optional<SelfRow> launcher_row;
  ListSlot list_result;
  std::map<std::string, ProductJob> jobs;
  SelfUpdateSlot self_update_result;
  double last_ask = 0;
  std::int64_t last_tried_version = 0;
  bool agreement_open = false;
  bool settings_open = false;
  bool busy = false;
  bool focus_regained = false;
  bool was_focused = true;
  bool updating = false;
  // The selected product's installed version as last read from its folder's record.
  // A frame only looks at the record's size and time; the record is read and parsed
  // again when they, the selection, the list, a job or an uninstall change.
  struct InstalledRead {
    std::filesystem::path folder;
    std::optional<std::pair<std::uint64_t, std::filesystem::file_time_type>> record;
    std::optional<std::string> version;
    bool valid = false;
  } installed_read;

  // Construction steps 1 to 4: the agreement from the game's UI data, the list
  // address and host, the settings and install root, everything else empty.
  static LibraryState from_config(const LauncherConfig& config,
                                  std::string_view game_ui_text = embedded_text("game_ui.json"));

  // Records the time of asking; starts the list thread when there is a list address.
  void start_list_fetch(const HttpAgent& client, double now);
  // Replaces the rows and the launcher row; keeps the selection when its id is listed.
  void set_product_list(ProductList list);
  // Takes the list thread's outcome, if any: clears busy; a list goes to
  // set_product_list, an error becomes the list message. True when one was taken.
  bool take_list_result(const LauncherConfig& config);
};

// Construction steps 5 and 6, run by the window right after from_config: the first
// fetch at time 0, then the built-in list (its launcher row discarded).
void open_library(LibraryState& state, const HttpAgent& client,
                  std::string_view builtin_products = embedded_text("products.json"));

// The thread body that fetches and reads the product list into the slot.
void products_list_thread(std::string list_url, std::string host, HttpAgent client, ListSlot result);
// products_list_thread around its work: `fetch` gives the fetched and read list or the
// reason it failed, and that, or what it throws, ends in the slot.
void run_products_list_worker(ListSlot& result, const std::function<ListOutcome()>& fetch);

// library.words.<key> when it is a JSON string, else the key itself.
std::string library_word(const LauncherConfig& config, std::string_view key);

// One element of the agreement's sections, as JSON text: an object's string title and
// the strings of its lines array; anything else gives an untitled section without lines.
AgreementSection read_agreement_section(std::string_view element);

}  // namespace q472
