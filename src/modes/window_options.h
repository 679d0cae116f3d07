#pragma once
// The options the window framework opens the window with, built from the configuration.
#include <optional>
#include <string>

#include "config/config.h"

namespace q472 {

struct WindowOptions {
  float width = 1280;
  float height = 720;
  float min_width = 1024;
  float min_height = 576;
  std::optional<bool> resizable;       // none: the framework's default
  std::optional<bool> maximize_button; // none: the framework's default
  bool centred = false;
  std::string title = "Q472";
  std::string app_id = "q472-launcher";
  bool decorations = true;
};

WindowOptions window_options(const LauncherConfig& config);

}  // namespace q472
