// The built-in images and texture_from_image: sizes, filtering, damaged bytes and the
// scale-down to the renderer's limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/embedded.h"
#include "frame_fixture.h"
#include "window/framework/textures.h"

using namespace q472;

using namespace window_test;

TEST(Textures, SixteenBuiltInImagesAtTheirSizesAndFilters) {
  auto ctx = make_context();
  const Textures t = load_textures(*ctx);
  struct Row {
    const fw::TextureHandle& tex;
    const char* name;
    int w, h;
  };
  const Row rows[] = {
      {t.key, "key", 2560, 1440},       {t.logo, "logo", 512, 512},         {t.play_n, "play_n", 160, 44},
      {t.play_h, "play_h", 160, 44},    {t.play_p, "play_p", 160, 44},      {t.play_d, "play_d", 160, 44},
      {t.card, "card", 48, 48},         {t.gear, "gear", 22, 22},           {t.panel, "panel", 72, 72},
      {t.account, "account", 48, 18},   {t.bar, "bar", 32, 12},             {t.fill, "fill", 8, 4},
      {t.win_min, "win_min", 22, 22},   {t.win_min_h, "win_min_h", 22, 22}, {t.win_close, "win_close", 22, 22},
      {t.win_close_h, "win_close_h", 22, 22},
  };
  ASSERT_EQ(ctx->textures_made.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    const Row& r = rows[i];
    ASSERT_TRUE(r.tex) << r.name;
    EXPECT_EQ(ctx->textures_made[i], r.tex) << "load order " << r.name;
    EXPECT_EQ(r.tex->name, r.name);
    EXPECT_EQ(r.tex->width, r.w) << r.name;
    EXPECT_EQ(r.tex->height, r.h) << r.name;
    EXPECT_EQ(r.tex->options.filter, i == 0 ? fw::Filter::Linear : fw::Filter::Nearest) << r.name;
  }
}

TEST(Textures, LogoByPixelsPerPoint) {
  EXPECT_STREQ(logo_file_for(1.0f), "assets/textures/logo_512.png");
  EXPECT_STREQ(logo_file_for(1.25f), "assets/textures/logo_512.png");
  EXPECT_STREQ(logo_file_for(1.26f), "assets/textures/logo_1024.png");
  auto ctx = make_context(ImVec2(1280, 720), 1.26f);
  EXPECT_EQ(load_textures(*ctx).logo->width, 1024);
}

TEST(Textures, BuiltInPngsAreEightBitRgba) {
  for (const std::string& name : embedded_names()) {
    if (name.rfind("assets/textures/", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".png") continue;
    auto bytes = *embedded_file(name);
    ASSERT_GT(bytes.size(), 26u) << name;
    EXPECT_EQ(bytes[24], 8) << name << ": bit depth";
    EXPECT_EQ(bytes[25], 6) << name << ": colour type RGBA";
  }
}

TEST(Textures, DamagedBytesGiveATransparentPixel) {
  auto ctx = make_context();
  const std::string junk = "\x89PNG but not really";
  const std::span bytes(reinterpret_cast<const unsigned char*>(junk.data()), junk.size());
  auto tex = texture_from_image(*ctx, "card", decode_or_blank(bytes), {fw::Filter::Nearest});
  EXPECT_EQ(tex->name, "card");
  EXPECT_EQ(tex->width, 1);
  EXPECT_EQ(tex->height, 1);
  const fw::RgbaImage img = decode_or_blank({});
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Textures, KeyArtScaledToTheRendererLimit) {
  auto bytes = *embedded_file("assets/textures/key.jpg");
  {
    auto ctx = make_context(ImVec2(1280, 720), 1.0f, 2048);
    auto tex = texture_from_image(*ctx, "key", decode_or_blank(bytes), {});
    EXPECT_EQ(tex->width, 2048);
    EXPECT_EQ(tex->height, 1152);
  }
  {
    auto ctx = make_context(ImVec2(1280, 720), 1.0f, 8192);
    auto tex = texture_from_image(*ctx, "key", decode_or_blank(bytes), {});
    EXPECT_EQ(tex->width, 2560);
    EXPECT_EQ(tex->height, 1440);
  }
  // Unchanged pixels when no scaling is needed; a scaled flat image keeps its colour.
  fw::RgbaImage flat{300, 100, std::vector<std::uint8_t>(300 * 100 * 4, 200)};
  const fw::RgbaImage same = fit_texture_side(flat, 300);
  EXPECT_EQ(same.pixels, flat.pixels);
  const fw::RgbaImage small = fit_texture_side(flat, 150);
  EXPECT_EQ(small.width, 150);
  EXPECT_EQ(small.height, 50);
  for (auto b : small.pixels) ASSERT_EQ(b, 200);
}

TEST(Textures, ScaledDownToCoverTheSizeTheyAreDrawnAt) {
  struct Case {
    int w, h;
    PixelSize cover;
    int want_w, want_h;
  };
  const Case cases[] = {
      {2560, 1440, {1280, 720}, 1280, 720},  // the key art in a fixed window at 1 pixel per point
      {2560, 1440, {2560, 1440}, 2560, 1440},
      {2560, 1440, {3000, 2000}, 2560, 1440},  // never scaled up
      {300, 100, {60, 10}, 60, 20},            // the shape kept, the larger share covered
      {300, 100, {200, 50}, 200, 67},          // rounded up, never short of the cover
      {300, 100, {0, 0}, 300, 100},
  };
  for (const Case& c : cases) {
    fw::RgbaImage flat{c.w, c.h, std::vector<std::uint8_t>(static_cast<std::size_t>(c.w) * c.h * 4, 200)};
    const fw::RgbaImage out = fit_cover(flat, c.cover);
    EXPECT_EQ(out.width, c.want_w) << c.w << "x" << c.h << " over " << c.cover.width << "x" << c.cover.height;
    EXPECT_EQ(out.height, c.want_h) << c.w << "x" << c.h << " over " << c.cover.width << "x" << c.cover.height;
    ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(out.width) * out.height * 4);
    for (auto b : out.pixels) ASSERT_EQ(b, 200) << "a flat image keeps its colour";
  }
  // Halved, each pixel is the mean of the four it stands for: a checkerboard turns grey,
  // a 2 x 2 block of one colour stays that colour.
  fw::RgbaImage checker{4, 2, {}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t v = x < 2 ? ((x + y) % 2 ? 255 : 0) : 90;
      checker.pixels.insert(checker.pixels.end(), {v, v, v, 255});
    }
  const fw::RgbaImage half = fit_cover(checker, {2, 1});
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{128, 128, 128, 255, 90, 90, 90, 255}));
}

// The key art decoded straight at the size it covers looks like the full decode scaled
// down; bytes that are no JPEG take the general decoder, damaged ones give the blank.
TEST(Textures, KeyArtDecodedAtTheSizeItCovers) {
  const auto bytes = *embedded_file("assets/textures/key.jpg");
  const fw::RgbaImage direct = decode_covering(bytes, {1280, 720});
  const fw::RgbaImage scaled = fit_cover(decode_or_blank(bytes), {1280, 720});
  ASSERT_EQ(direct.width, 1280);
  ASSERT_EQ(direct.height, 720);
  ASSERT_EQ(direct.pixels.size(), scaled.pixels.size());
  long long diff = 0;
  for (std::size_t i = 0; i < direct.pixels.size(); ++i) diff += std::abs(direct.pixels[i] - scaled.pixels[i]);
  EXPECT_LT(static_cast<double>(diff) / static_cast<double>(direct.pixels.size()), 3.0);
  for (std::size_t i = 3; i < direct.pixels.size(); i += 4) ASSERT_EQ(direct.pixels[i], 255);

  // Not a quarter of the cover: a size between the decoder's eighths is finished by area.
  EXPECT_EQ(decode_covering(bytes, {1000, 500}).width, 1000);
  const auto png = *embedded_file("assets/textures/logo_512.png");
  EXPECT_EQ(decode_covering(png, {256, 256}).width, 256);
  std::vector<unsigned char> damaged(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
  const fw::RgbaImage blank = decode_covering(damaged, {1280, 720});
  EXPECT_EQ(blank.width * blank.height, 1);
}

TEST(Textures, KeyArtAtTheFixedWindowsSizeWhetherDecodedAheadOrNot) {
  auto ctx = make_context();
  PreparedImages prepared;
  prepared.start(1.0f, PixelSize{1280, 720});
  EXPECT_EQ(load_textures(*ctx, &prepared).key->width, 1280);
  EXPECT_EQ(ctx->textures_made.front()->height, 720);

  // Not decoded ahead (taken away here, as when no thread could start): the same size.
  PreparedImages taken;
  taken.start(1.0f, PixelSize{1600, 900});
  ASSERT_TRUE(taken.take("assets/textures/key.jpg"));
  auto ctx2 = make_context();
  const Textures t = load_textures(*ctx2, &taken);
  EXPECT_EQ(t.key->width, 1600);
  EXPECT_EQ(t.key->height, 900);
}

TEST(Textures, ImagesDecodedAheadMakeTheSameTexturesAndAreTakenOnce) {
  auto ctx = make_context();
  PreparedImages prepared;
  prepared.start(1.0f);
  const Textures t = load_textures(*ctx, &prepared);
  ASSERT_EQ(ctx->textures_made.size(), 16u);
  EXPECT_EQ(t.key->name, "key");
  EXPECT_EQ(t.key->width, 2560);
  EXPECT_EQ(t.key->height, 1440);
  EXPECT_EQ(t.key->options.filter, fw::Filter::Linear);
  EXPECT_EQ(t.win_close_h->width, 22);
  EXPECT_FALSE(prepared.take("assets/textures/key.jpg")) << "each image is handed out once";

  // Decoded ahead for another display: the logo it lacks is decoded when it is loaded.
  auto ctx2 = make_context(ImVec2(1280, 720), 1.0f);
  PreparedImages other;
  other.start(2.0f);
  EXPECT_EQ(load_textures(*ctx2, &other).logo->width, 512);
  EXPECT_TRUE(other.take("assets/textures/logo_1024.png"));
}

// The key art is drawn without blending (it hides what lies under it); an image with
// any see-through pixel keeps blending, and a replaced image is judged anew.
TEST(Textures, OnlyFullyOpaqueImagesDrawWithoutBlending) {
  auto ctx = make_context();
  const Textures t = load_textures(*ctx);
  EXPECT_TRUE(t.key->opaque);
  EXPECT_FALSE(t.win_close->opaque);

  RgbaImage image{2, 1, std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}};
  EXPECT_TRUE(fw::is_opaque(image));
  const fw::TextureHandle tex = ctx->load_texture("pair", image, {});
  image.pixels[7] = 254;
  EXPECT_FALSE(fw::is_opaque(image));
  ctx->replace_texture(tex, image, {});
  EXPECT_FALSE(tex->opaque);
  EXPECT_FALSE(fw::is_opaque(RgbaImage{2, 1, {}}));

  // An opaque image turns blending off around its own draw only.
  ctx->frame(0.0, [&] {
    ImDrawList* painter = ImGui::GetBackgroundDrawList();
    const auto callbacks = [&] {
      int n = 0;
      for (const ImDrawCmd& cmd : painter->CmdBuffer) n += cmd.UserCallback != nullptr;
      return n;
    };
    fw::add_cover_image(painter, *tex, ImVec2(0, 0), ImVec2(2, 1), ImVec2(0, 0), ImVec2(1, 1));
    EXPECT_EQ(callbacks(), 0);
    fw::add_cover_image(painter, *t.key, ImVec2(0, 0), ImVec2(2, 1), ImVec2(0, 0), ImVec2(1, 1));
    EXPECT_EQ(callbacks(), 2);
    ImDrawCallback last = nullptr;
    for (const ImDrawCmd& cmd : painter->CmdBuffer)
      if (cmd.UserCallback) last = cmd.UserCallback;
    EXPECT_EQ(last, ImDrawCallback_ResetRenderState);
  });
}

// Pixel art scaled up by a whole factor is stored one texel a square: the built-in logo
// at both sizes, and what is not made of squares stays as it is.
TEST(Textures, PixelArtIsStoredOneTexelASquare) {
  auto solid = [](int w, int h, int side) {
    fw::RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
          img.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<std::uint8_t>(x / side * 7 + y / side * 13 + c);
    return img;
  };
  struct Case {
    fw::RgbaImage image;
    int side;
  };
  fw::RgbaImage one_off = solid(16, 16, 4);
  one_off.pixels[(5 * 16 + 6) * 4] ^= 1;  // one pixel inside a square differs
  const Case cases[] = {{solid(16, 16, 4), 4}, {solid(24, 8, 8), 8}, {solid(12, 12, 3), 1}, {solid(18, 12, 6), 2},
                        {one_off, 1},          {solid(1, 1, 1), 1},  {fw::RgbaImage{}, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(square_side(c.image), c.side) << c.image.width << "x" << c.image.height;
    const fw::RgbaImage small = one_pixel_a_square(c.image, c.side);
    ASSERT_EQ(small.width * c.side, c.image.width);
    // Scaled back up, the small image is the picture again.
    for (int y = 0; y < c.image.height; ++y)
      for (int x = 0; x < c.image.width; ++x)
        ASSERT_EQ(0, std::memcmp(&c.image.pixels[(static_cast<std::size_t>(y) * c.image.width + x) * 4],
                                 &small.pixels[(static_cast<std::size_t>(y / c.side) * small.width + x / c.side) * 4], 4));
  }
  // The logo keeps its picture's size for the layout, and is stored at 64 x 64 squares.
  for (float ppp : {1.0f, 2.0f}) {
    auto ctx = make_context(ImVec2(1280, 720), ppp);
    const Textures t = load_textures(*ctx);
    EXPECT_EQ(t.logo->width, ppp > 1.5f ? 1024 : 512);
    EXPECT_EQ(t.logo->stored_width, 64);
    EXPECT_EQ(t.logo->stored_height, 64);
    EXPECT_EQ(t.key->stored_width, t.key->width) << "a picture drawn smoothly is stored whole";
  }
}
