// An image's size is read from its header before any pixel is decoded: a small PNG
// that claims 20,000 × 20,000 pixels is refused like damaged bytes, through the
// textures and through the background loop.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "core/channel.h"
#include "core/image.h"
#include "window/framework/background_loop.h"
#include "window/framework/headless.h"
#include "window/framework/textures.h"

using namespace q472;

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put_u32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put_u32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A whole, valid grey PNG of the given size (every row filter 0, every pixel 0),
// compressed as a stream so that a big one never sits in memory unpacked.
std::string grey_png(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no interlace
  chunk(png, "IHDR", ihdr);

  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  const std::string row(width + 1, '\0');
  std::string packed;
  std::vector<unsigned char> out(1 << 16);
  for (std::uint32_t y = 0; y < height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  }
  deflateEnd(&z);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// Made once: 400 MB of rows go through the compressor.
const std::string& huge_png() {
  static const std::string png = grey_png(20000, 20000);
  return png;
}

std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

TEST(ImageSize, SidesOverTheLimitAreRefusedBeforeDecoding) {
  const std::string& huge = huge_png();
  EXPECT_LT(huge.size(), 1'000'000u);  // a small file that claims 1.6 GB of pixels
  EXPECT_FALSE(decode_image(bytes_of(huge)));

  // The limit itself is allowed on either side; one pixel more is not.
  const auto wide = decode_image(bytes_of(grey_png(kMaxImageSide, 2)));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, kMaxImageSide);
  EXPECT_EQ(wide->pixels.size(), std::size_t(kMaxImageSide) * 2 * 4);
  EXPECT_TRUE(decode_image(bytes_of(grey_png(2, kMaxImageSide))));
  EXPECT_FALSE(decode_image(bytes_of(grey_png(kMaxImageSide + 1, 2))));
  EXPECT_FALSE(decode_image(bytes_of(grey_png(2, kMaxImageSide + 1))));
  // A caller that knows a lower limit passes it.
  EXPECT_FALSE(decode_image(bytes_of(grey_png(65, 2)), 64));
}

TEST(ImageSize, AHugeTextureIsATransparentPixelAndAHugeLoopFrameIsSkipped) {
  const std::string& huge = huge_png();
  fw::HeadlessContext ctx(ImVec2(1280, 720), 1.0f, 16384);
  const auto tex = texture_from_image(ctx, "key", decode_or_blank(bytes_of(huge)), {fw::Filter::Linear});
  EXPECT_EQ(tex->name, "key");
  EXPECT_EQ(tex->width, 1);
  EXPECT_EQ(tex->height, 1);

  const std::string small = grey_png(16, 9);
  auto [tx, rx] = make_channel<fw::RgbaImage>(kLoopChannelCapacity);
  std::vector<std::vector<unsigned char>> frames;
  for (const std::string* f : {&huge, &small}) frames.emplace_back(f->begin(), f->end());
  std::thread decoder(loop_decoder, std::move(frames), std::move(tx));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int i = 0; i < 3; ++i) {
    std::optional<fw::RgbaImage> frame;
    while (!(frame = rx.try_receive()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(frame) << "no frame came";
    EXPECT_EQ(frame->width, 16);
    EXPECT_EQ(frame->height, 9);
  }
  { auto gone = std::move(rx); }
  decoder.join();
}
