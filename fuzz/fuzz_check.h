/*
 * Shared by the fuzz targets: a check macro that names the condition that failed, and a view of
 * the fuzz input as text.
 */
#pragma once
// A fuzz target's own checks: a broken property aborts, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Prints the file, the line and the condition's source text, then aborts; do-while(0) lets the
// macro stand as one statement after an if.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

// Views the input bytes as characters without copying them; zero bytes remain part of the text.
inline std::string_view fuzz_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
