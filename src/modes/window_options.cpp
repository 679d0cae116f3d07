/*
 * Builds the window's opening options from the configuration, keeping each WindowOptions default
 * where a key is absent or of another type.
 */
#include "modes/window_options.h"

namespace q472 {

WindowOptions window_options(const LauncherConfig& c) {
  WindowOptions o;
  if (const Json* w = config_at(c, {"window"}); w && w->is_array()) {
    // Each size element is read on its own: ["x", 900] keeps width 1280 and sets height 900.
    if (w->size() >= 1 && (*w)[0].is_number()) o.width = (*w)[0].get<float>();
    if (w->size() >= 2 && (*w)[1].is_number()) o.height = (*w)[1].get<float>();
  }
  // Without window_fixed, both stay unset, so the framework's defaults apply.
  if (config_flag(c, {"window_fixed"})) {
    o.resizable = false;
    o.maximize_button = false;
  }
  o.centred = config_flag(c, {"window_centred"});
  o.title = config_text(c, {"title"}).value_or("Q472");
  o.app_id = config_text(c, {"app_id"}).value_or("q472-launcher");
  o.decorations = !config_flag(c, {"borderless"});
  return o;
}

}  // namespace q472
