#pragma once
// What the library screen's parts share: the frame's selection, the product's title,
// the access code as sent, and the labels, font and widget style the screen, its
// action area and its overlays all draw with. Window thread only; the two rules may
// run anywhere.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "products/product_list.h"
#include "window/framework/kit.h"

namespace q472 {

// "{name} {version}", or the name alone when the version is "".
std::string product_title(const Product& product);
// The access code without surrounding white space, as it is sent.
std::string trimmed_code(std::string_view code);

// What one frame found, shared by the action area and the overlays.
struct LibrarySelection {
  const Product* product = nullptr;  // null: no product selected
  std::filesystem::path folder;      // root/products/<id>
  std::optional<std::string> installed;
  bool job_running = false;  // set by the action area
};

// A label in the proportional family at a size and colour, wrapping at the area's edge.
void library_label(std::string_view text, float size, Colour colour);
// Gives the framework's widgets (fields, combo box, buttons, popup rows) the
// screen's dark frames with a gold edge until it goes.
class LibraryWidgetStyle {
  WidgetStyle style_;

 public:
  explicit LibraryWidgetStyle(const ThemeColours& colours);
  ~LibraryWidgetStyle();
  LibraryWidgetStyle(const LibraryWidgetStyle&) = delete;
  LibraryWidgetStyle& operator=(const LibraryWidgetStyle&) = delete;
};

// Makes widgets draw in the proportional family at `size` points until it goes.
class LibraryFont {
 public:
  explicit LibraryFont(float size);
  ~LibraryFont();
  LibraryFont(const LibraryFont&) = delete;
  LibraryFont& operator=(const LibraryFont&) = delete;

 private:
  float previous_scale_ = 1.0f;
  bool pushed_ = false;
};

}  // namespace q472
