#include "window/app/run_window.h"

#include <memory>
#include <optional>

#include "window/app/app.h"
#include "platform/memory.h"
#include "window/framework/framework.h"

namespace q472 {

namespace {
// A window that cannot be resized draws its key art at the window's own size.
std::optional<PixelSize> fixed_window_pixels(const WindowOptions& options, float pixels_per_point) {
  if (options.resizable.value_or(true)) return std::nullopt;
  const auto [width, height] = fw::window_pixels(options, pixels_per_point);
  return PixelSize{width, height};
}
}  // namespace

tl::expected<void, std::string> run_window(const std::string& app_name, const WindowOptions& options) {
  // The decoded pictures and the baked atlas are freed once on the GPU: their memory
  // goes back at once instead of staying in the heaps for blocks that never come.
  give_back_big_blocks_at_once();
  // The fonts bake and the built-in images decode while the window and its GL driver
  // start; the first frames show without them, and they join when done.
  auto images = std::make_shared<PreparedImages>();
  fw::EarlyStart early;
  early.fonts = launcher_font_definitions();
  early.begin = [images, options](float pixels_per_point, fw::Wake wake) {
    images->start(pixels_per_point, fixed_window_pixels(options, pixels_per_point), std::move(wake));
  };
  return fw::run(app_name, options, [images](fw::Context& ctx) { return create_app(ctx, images); }, early);
}

}  // namespace q472
