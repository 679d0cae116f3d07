#pragma once
// The library screen's frame (library_screen.cpp): the header, news, product panel,
// version choice and access-code row, and the pure rules behind them. Its action area
// and its overlays have headers of their own. Window thread only; the pure rules may
// run anywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "products/product_list.h"
#include "window/framework/kit.h"
#include "window/screens/library_common.h"

namespace q472 {

// [SECTION] pure rules
// "Version {}", the size text and "installed {}", each only when it applies, joined by " · ".
std::string size_text(std::uint64_t bytes);
std::string details_line(const Product& product, const std::optional<std::string>& installed);
// A re-ask period from library.<key>: any JSON number, else the default.
double library_period(const LauncherConfig& config, std::string_view key, double fallback);
// The launcher's own number from a configuration text: its integer self_version, else 1.
std::int64_t self_version_of(std::string_view config_text);

// [SECTION] widgets
// The version choice's popup rows.
void version_menu(const std::vector<Product>& products, const std::string& selected_game, std::string& selected_id);
// The access-code row: its label and one-line field.
void code_row(const LauncherConfig& config, Colour dim, std::string& access_code);

}  // namespace q472
