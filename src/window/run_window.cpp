#include "window/run_window.h"

#include "window/app.h"
#include "window/framework.h"

tl::expected<void, std::string> run_window(const std::string& app_name, const WindowOptions& options) {
  return fw::run(app_name, options, [](fw::Context& ctx) { return create_app(ctx); });
}
