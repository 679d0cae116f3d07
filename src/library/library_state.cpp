#include "library/library_state.h"

#include <fmt/format.h>

#include "core/worker.h"

std::string library_word(const LauncherConfig& config, std::string_view key) {
  if (auto word = config_text(config, {"library", "words", key})) return *word;
  return std::string(key);
}

AgreementSection read_agreement_section(const Json& element) {
  AgreementSection section;
  if (!element.is_object()) return section;
  if (auto t = element.find("title"); t != element.end() && t->is_string()) section.title = t->get<std::string>();
  if (auto l = element.find("lines"); l != element.end() && l->is_array()) {
    for (const auto& line : *l) {
      if (line.is_string()) section.lines.push_back(line.get<std::string>());
    }
  }
  return section;
}

LibraryState LibraryState::from_config(const LauncherConfig& config, std::string_view game_ui_text) {
  LibraryState s;
  Json ui = Json::parse(game_ui_text.begin(), game_ui_text.end(), nullptr, false);
  if (ui.is_discarded()) ui = nullptr;
  if (ui.is_object()) {
    if (auto a = ui.find("agreement"); a != ui.end() && a->is_object()) {
      if (auto t = a->find("title"); t != a->end() && t->is_string()) s.agreement_title = t->get<std::string>();
      if (auto secs = a->find("sections"); secs != a->end() && secs->is_array()) {
        for (const auto& e : *secs) s.agreement_sections.push_back(read_agreement_section(e));
      }
    }
  }
  s.list_url = config_text(config, {"library", "list_url"}).value_or("");
  s.host = config_text(config, {"library", "host"}).value_or(default_library_host());
  s.settings = library_settings(config);
  s.root = install_root(config);
  return s;
}

void products_list_thread(std::string list_url, std::string host, HttpAgent client, ListSlot result) {
  // Only the newest outcome counts: an untaken earlier one is dropped.
  run_worker(
      [&] {
        std::optional<ListOutcome> outcome;
        auto text = fetch_text(client, list_url, host);
        if (!text) {
          outcome = tl::unexpected(text.error());
        } else {
          outcome = parse_products(*text);
        }
        result.update([&](std::optional<ListOutcome>& slot) { slot = std::move(outcome); });
      },
      [&](const std::string& text) { result.replace(ListOutcome(tl::unexpected(text))); });
}

void LibraryState::start_list_fetch(const HttpAgent& client, double now) {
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
  installed_read.valid = false;
  products = std::move(list.products);
  launcher_row = std::move(list.launcher);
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
  if (!*taken) {
    list_message = fmt::format("{} {}", library_word(config, "list"), taken->error());
  } else {
    list_message.clear();
    set_product_list(std::move(**taken));
  }
  return true;
}

void open_library(LibraryState& state, const HttpAgent& client, std::string_view builtin_products) {
  state.start_list_fetch(client, 0.0);
  ProductList builtin;
  if (auto parsed = parse_products(builtin_products)) builtin.products = std::move(parsed->products);
  state.set_product_list(std::move(builtin));
}
