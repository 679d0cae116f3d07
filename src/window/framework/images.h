#pragma once
// Built-in images as pixels: decoding them and scaling them down. Pure pixel work with
// no window behind it; any thread.
#include <span>

#include "core/image.h"

namespace q472 {

// Decodes any image format the decoder knows into straight RGBA; bytes that do not
// decode give a 1 x 1 transparent black image.
RgbaImage decode_or_blank(std::span<const unsigned char> bytes);

// Scales an image down (triangle filter) so that neither side exceeds max_side.
RgbaImage fit_texture_side(RgbaImage image, int max_side);

struct PixelSize {
  int width = 0, height = 0;
};
// Scales an image down (each pixel the mean of the area it stands for) to the least
// size that still covers `cover` with the image's own shape; one no larger stays as is.
RgbaImage fit_cover(RgbaImage image, PixelSize cover);

// decode_or_blank followed by fit_cover, with a JPEG decoded straight at the least of
// the decoder's eighths that still covers: a key art of 2560 x 1440 for a window of
// 1280 x 720 never exists at its full size in memory.
RgbaImage decode_covering(std::span<const unsigned char> bytes, PixelSize cover);

}  // namespace q472
