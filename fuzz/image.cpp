// The image decoders (the general one and the loop frames' JPEG one) on any bytes, with
// a small side limit so each input stays quick.
// The decoder itself is compiled into this target (its definitions take the place of
// the shared library's), so that the fuzzer sees which of its branches an input takes.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "core/image.h"
#include "fuzz_check.h"

using namespace q472;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  for (const auto& img : {decode_image({data, size}, 512), decode_jpeg_bgra({data, size}, 512)}) {
    if (!img) continue;
    FUZZ_CHECK(img->width > 0 && img->height > 0 && img->width <= 512 && img->height <= 512);
    FUZZ_CHECK(img->pixels.size() == static_cast<std::size_t>(img->width) * img->height * 4);
  }
  return 0;
}
