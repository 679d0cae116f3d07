/*
 * Runs the library without a window for one product. It reports each step as a "[Library]" line on
 * stdout and returns 1 at the first failure, 0 otherwise. It fetches and parses the product list,
 * finds the product by id, takes the product folder's lock and installs or updates the product.
 * Then, unless --no-play is given, it starts the game, and with --library-uninstall it removes the
 * product again.
 */
#include "library/library_auto.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "core/text.h"
#include "platform/os.h"
#include "products/product_folder.h"
#include "products/product_job.h"
#include "products/product_list.h"
#include "products/work_folders.h"

namespace q472 {

namespace {

void say(const std::string& text) {
  const std::string line = fmt::format("[Library] {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed after each line so the output appears in order even when stdout is a pipe or file.
  std::fflush(stdout);
}

// A name with version "1.2" gives "name 1.2"; an empty version gives the name alone.
std::string label(const Product& p) { return p.version.empty() ? p.name : fmt::format("{} {}", p.name, p.version); }

}  // namespace

int library_auto(const LauncherConfig& config, const std::string& product_id) {
  const HttpAgent client(download_settings(config).parallel, http_stall_limit(config), http_document_limit(config));
  const std::string list_url = config_text(config, {"library", "list_url"}).value_or("");
  const std::string host = config_text(config, {"library", "host"}).value_or(default_library_host());

  // and_then parses only when the fetch succeeded; either error ends the run with 1.
  auto list = fetch_text(client, list_url, host).and_then(parse_products);
  if (!list) {
    say(fmt::format("the list: {}", list.error()));
    return 1;
  }
  std::vector<std::string> labels;
  for (const auto& p : list->products) labels.push_back(label(p));
  say(fmt::format("the list: {} product(s) here: {}", list->products.size(), fmt::join(labels, ", ")));

  const Product* row = nullptr;
  // The first product with the exact id is taken; row points into list, which lives until the
  // function returns.
  for (const auto& p : list->products) {
    if (p.id == product_id) {
      row = &p;
      break;
    }
  }
  if (row == nullptr) {
    say(fmt::format("no {} in the list", product_id));
    return 1;
  }

  const std::filesystem::path folder = install_root(config) / "products" / utf8_path(row->id);
  // One launcher at a time on a product: a second one stops here, before it touches
  // anything, and this one holds the lock through the uninstall.
  const auto lock = lock_product_now(folder);
  if (!lock) {
    say(lock.error());
    return 1;
  }
  // An absent --code= gives an empty access code.
  const std::string code = arg_value("--code=").value_or("");
  SharedProgress progress;
  install_or_update(client, *row, folder, code, library_settings(config), progress, make_flag(false));
  // The install reports only through progress; the copy taken afterwards holds the outcome and the
  // byte count.
  const Progress result = progress.copy();
  if (result.error) {
    say(fmt::format("{} not installed: {}", label(*row), *result.error));
    return 1;
  }
  say(fmt::format("{} installed in {}: {} byte(s), version {}", label(*row), path_text(folder), result.bytes_done,
                  installed_version(folder).value_or("")));

  if (!has_arg("--no-play")) {
    // --game-args= is split at white space, so no single game argument can contain a blank.
    const auto words = split_whitespace(arg_value("--game-args=").value_or(""));
    if (auto played = play_product(folder, row->exe, config, words); !played) {
      say(played.error());
      return 1;
    }
    say(fmt::format("Play: {} started", path_text(game_exe_path(folder, row->exe, config))));
  }
  // The uninstall also runs after play when both are asked for, still under the lock taken above.
  if (has_arg("--library-uninstall")) {
    if (auto gone = uninstall_product(folder); !gone) {
      say(fmt::format("not uninstalled: {}", gone.error()));
      return 1;
    }
    say(fmt::format("uninstalled: {} gone", path_text(folder)));
  }
  return 0;
}

}  // namespace q472
