#include "window/run_window.h"

#include <memory>

#include "window/app.h"
#include "window/framework.h"

tl::expected<void, std::string> run_window(const std::string& app_name, const WindowOptions& options) {
  // The fonts bake and the built-in images decode while the window and its GL driver
  // start; the app's construction then takes both.
  auto images = std::make_shared<PreparedImages>();
  fw::EarlyStart early;
  early.fonts = launcher_font_definitions();
  early.begin = [images](float pixels_per_point) { images->start(pixels_per_point); };
  return fw::run(app_name, options, [images](fw::Context& ctx) { return create_app(ctx, images.get()); }, early);
}
