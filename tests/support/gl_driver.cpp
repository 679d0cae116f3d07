/*
 * Under AddressSanitizer only, gives child processes an LD_PRELOAD of whichever GL driver
 * libraries exist on disk, with ASan's link-order check turned off, and keeps those libraries
 * loaded in this process. Without the sanitizer, both do nothing.
 */
#include "support/gl_driver.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace testing_support {

namespace {
// Under Xvfb the GLX vendor library loads the software rasteriser.
std::vector<std::string> driver_libraries() {
  std::vector<std::string> found;
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    if (std::filesystem::exists(lib)) found.emplace_back(lib);
  }
  return found;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
}  // namespace

std::vector<std::string> gl_driver_env() {
  if (!kAddressSanitizer) return {};
  std::string preload;
  // Paths are joined with single spaces, so when both files exist the value is the two paths
  // separated by one space.
  for (const auto& lib : driver_libraries()) preload += (preload.empty() ? "" : " ") + lib;
  // With no library found, the child environment is left unchanged.
  if (preload.empty()) return {};
  const char* options = std::getenv("ASAN_OPTIONS");
  // An existing ASAN_OPTIONS is kept and extended; if unset, the value starts with a colon.
  return {"LD_PRELOAD=" + preload,
          std::string("ASAN_OPTIONS=") + (options ? options : "") + ":verify_asan_link_order=0"};
}

std::vector<std::string> with_gl_driver(std::vector<std::string> env) {
  for (auto& e : gl_driver_env()) env.push_back(std::move(e));
  return env;
}

void keep_gl_driver_loaded() {
  if (!kAddressSanitizer) return;
  // RTLD_NODELETE keeps each library mapped after any later dlclose; a failed dlopen is ignored.
  for (const auto& lib : driver_libraries()) (void)::dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

}  // namespace testing_support
