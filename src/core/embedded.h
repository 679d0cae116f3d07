#pragma once
// Documents and assets built into the executable at build time.
// Any thread may call these; the bytes live for the whole process.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace q472 {

// Names are "launcher.json", "pixel_art.json", "game_ui.json", "products.json",
// "deploy_key" and every file under assets/ by its path ("assets/textures/logo_512.png").
std::optional<std::span<const unsigned char>> embedded_file(std::string_view name);
std::vector<std::string> embedded_names();

inline std::string_view embedded_text(std::string_view name) {
  auto f = embedded_file(name);
  if (!f) return {};
  return {reinterpret_cast<const char*>(f->data()), f->size()};
}

}  // namespace q472
