#pragma once
// The launcher's install icon: the built-in logo as a one-image ICO file.
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/image.h"

namespace q472 {

// Scales to fit into max_side x max_side with the aspect ratio kept, each side
// rounded and at least 1, sampling the nearest source pixel. An image whose size
// does not change comes back as it is.
RgbaImage fit_nearest(const RgbaImage& image, int max_side);

// An ICO file holding the one image, stored as PNG. None when the image is larger
// than 256 on a side (an ICO entry cannot say more) or the PNG cannot be made.
std::optional<std::string> ico_file(const RgbaImage& image);

// The whole road: decode, fit into 256 x 256, ICO.
std::optional<std::string> icon_from_png(std::span<const unsigned char> png);

}  // namespace q472
