#pragma once
// Libraries that only the window and pictures need are opened on their first call, so
// that the modes without a window (a sync, a product's install) neither load nor map
// them: mapped, they held 1.8 MiB of a 24 MiB sync. Linux only; the Windows build
// links them in whole.
#include <optional>
#include <string>

namespace q472 {

inline constexpr const char* kFontconfig = "libfontconfig.so.1";
inline constexpr const char* kJpeg = "libjpeg.so.62";
inline constexpr const char* kStb = "libstb.so.0";
inline constexpr const char* kGlfw = "libglfw.so.3";
inline constexpr const char* kOpenGL = "libOpenGL.so.0";
inline constexpr const char* kFribidi = "libfribidi.so.0";

// Why `soname` cannot be opened; none when it can. Where a missing library is a case
// to report (the window's start), this is asked before any of its calls.
std::optional<std::string> library_missing(const char* soname);

// The address of `name` in `soname`, opened on first use. One that cannot be found
// ends the program with a line that names it: nothing can go on without the call.
void* lazy_symbol(const char* soname, const char* name);

}  // namespace q472

// Defines the C function `name` of `soname`, with the header's own declaration (which
// the compiler holds this to), as a call through the address found on its first use.
// Weak: a program that builds the library's own code in (a fuzz target of the image
// decoder) keeps that.
#define Q472_LAZY_CALL(soname, ret, name, params, args)                                                     \
  extern "C" __attribute__((weak)) ret name params {                                                        \
    static const auto real = reinterpret_cast<decltype(&::name)>(::q472::lazy_symbol(::q472::soname, #name)); \
    return real args;                                                                                        \
  }
