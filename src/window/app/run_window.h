#pragma once
// Opens the launcher's window and runs it until it closes. Main thread only.
#include <string>
#include <tl/expected.hpp>

#include "modes/window_options.h"

namespace q472 {

tl::expected<void, std::string> run_window(const std::string& app_name, const WindowOptions& options);

}  // namespace q472
