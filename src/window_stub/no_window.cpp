/*
 * A build without a window: run_window always fails with a fixed message.
 */
#include "window/app/run_window.h"

namespace q472 {

tl::expected<void, std::string> run_window(const std::string&, const WindowOptions&) {
  return tl::unexpected(std::string("this build has no window"));
}

}  // namespace q472
