#pragma once
// Decoded images: straight-alpha 8-bit RGBA. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

// Decodes a PNG or JPEG (anything stb_image reads) into RGBA; none when it does not decode.
std::optional<RgbaImage> decode_image(std::span<const unsigned char> bytes);
