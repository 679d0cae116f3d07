#pragma once
// Decoded images: straight-alpha 8-bit RGBA. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace q472 {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

// The largest side an image may have. A few dozen bytes of PNG can claim 20,000 ×
// 20,000 pixels, which would cost gigabytes and most of a minute to decode; no image
// this launcher shows comes near the limit.
inline constexpr int kMaxImageSide = 8192;

// Decodes a PNG or JPEG (anything stb_image reads) into RGBA; none when it does not
// decode or when a side is larger than `max_side` (judged from the header, before any
// pixel is decoded).
std::optional<RgbaImage> decode_image(std::span<const unsigned char> bytes, int max_side = kMaxImageSide);

// A JPEG decoded by libjpeg-turbo (several times faster than stb_image) with each
// pixel's bytes in blue, green, red, alpha order, every alpha full; none when the bytes
// are no JPEG, when a side is larger than `max_side`, or when the data is damaged (the
// library would fill what is missing with grey).
std::optional<RgbaImage> decode_jpeg_bgra(std::span<const unsigned char> bytes, int max_side = kMaxImageSide);

// A JPEG decoded into RGBA at the smallest scale of n/8 whose size still covers
// `cover_width` x `cover_height` (the full size when none is smaller); none as for
// decode_jpeg_bgra.
std::optional<RgbaImage> decode_jpeg_covering(std::span<const unsigned char> bytes, int cover_width,
                                              int cover_height);

// Swaps each pixel's first and third bytes: RGBA becomes BGRA and back.
void swap_red_blue(RgbaImage& image);

// Pixel art is often stored scaled up by a whole factor. The largest power of two k
// such that the image is made of k x k squares of one colour each (1 when it is not),
// and the image with one pixel a square. Drawn with the nearest filter, the smaller
// image gives the same pixels at any size: the texel under a point is the same.
int square_side(const RgbaImage& image);
RgbaImage one_pixel_a_square(const RgbaImage& image, int side);

}  // namespace q472
