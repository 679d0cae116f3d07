// The drawing kit: palette, ligature break, text placement, bands, nine-slice frames
// and the big button's faces.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "frame_fixture.h"
#include "core/embedded.h"
#include "window/framework/fallback_font.h"
#include "window/framework/images.h"
#include "window/framework/kit.h"

using namespace q472;

using namespace window_test;

namespace {
Json palette(Json value) { return Json{{"ui_palette", {{"C", std::move(value)}}}}; }
}  // namespace

TEST(Palette, ColourTexts) {
  struct Case {
    Json value;
    ImU32 expected;
  };
  const Case cases[] = {
      {"#e0b452", IM_COL32(224, 180, 82, 255)},
      {"e0b452", IM_COL32(224, 180, 82, 255)},
      {"##e0b452", IM_COL32(224, 180, 82, 255)},
      {"#E0B452", IM_COL32(224, 180, 82, 255)},
      {"#000", IM_COL32(0, 255, 255, 255)},
      {"#fff", IM_COL32(255, 255, 255, 255)},
      {"#zz8040", IM_COL32(255, 128, 64, 255)},
      {"#+a+b+c", IM_COL32(10, 11, 12, 255)},
      {"#102030ff", IM_COL32(16, 32, 48, 255)},
      {"#1é2030", IM_COL32(255, 255, 3, 255)},  // pairs off character boundaries
      {"", IM_COL32(255, 255, 255, 255)},
      {12, IM_COL32(255, 0, 255, 255)},
      {Json::array({1, 2}), IM_COL32(255, 0, 255, 255)},
  };
  for (const Case& c : cases) EXPECT_EQ(palette_colour(palette(c.value), "C"), c.expected) << c.value.dump();
}

TEST(Palette, MissingNamesAndData) {
  const Json data = palette("#e0b452");
  EXPECT_EQ(palette_colour(data, "NOPE"), IM_COL32(255, 0, 255, 255));
  EXPECT_EQ(palette_colour(Json(), "C"), IM_COL32(255, 0, 255, 255));
  EXPECT_EQ(palette_colour(data, "~3/x"), IM_COL32(255, 0, 255, 255));
}

TEST(Palette, BuiltInThemeColours) {
  const Json data = Json::parse(std::string(embedded_text("pixel_art.json")));
  const ThemeColours c = theme_colours(data);
  EXPECT_EQ(c.gold, IM_COL32(0xe0, 0xb4, 0x52, 255));
  EXPECT_EQ(c.text, IM_COL32(0xdd, 0xd2, 0xbc, 255));
  EXPECT_EQ(c.text_dim, IM_COL32(0x9a, 0x8e, 0x7c, 255));
  EXPECT_EQ(c.bg_deep, IM_COL32(0x0a, 0x08, 0x0c, 255));
  EXPECT_EQ(c.red, IM_COL32(214, 96, 70, 255));
}

TEST(Ligatures, BreakTable) {
  const std::string zw = "\u200C";
  const std::pair<std::string, std::string> cases[] = {
      {"file", "f" + zw + "ile"},
      {"ffi", "ff" + zw + "i"},
      {"fifl", "f" + zw + "if" + zw + "l"},
      {"flag fine", "f" + zw + "lag f" + zw + "ine"},
      {"offline", "off" + zw + "line"},
      {"Fi FL f", "Fi FL f"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(break_ligatures(in), out) << in;
}

TEST(Fonts, TheJoinerDrawsNothingAndFamiliesAreArranged) {
  auto ctx = make_context();
  kit_frame(*ctx, 1.0, [&](ImDrawList*) {
    ImFont* font = fw::font_for(fw::kProportional, 16);
    const std::string plain = "offline";
    const std::string broken = break_ligatures(plain);
    ASSERT_NE(broken, plain);
    EXPECT_FLOAT_EQ(font->CalcTextSizeA(16, FLT_MAX, 0, broken.c_str()).x,
                    font->CalcTextSizeA(16, FLT_MAX, 0, plain.c_str()).x);
    // An arrow that neither the pixel font nor Inter has comes from the symbol font.
    EXPECT_NE(font->FindGlyphNoFallback(0x21A0), nullptr);
    EXPECT_NE(fw::font_for("inter", 16), font);
  });
  fw::FontDefinitions defs = launcher_font_definitions();
  const std::vector<std::string> order = {"pixel", fw::kDefaultFont, "inter", "symbols"};
  EXPECT_EQ(defs.families[fw::kProportional], order);
  EXPECT_EQ(defs.families[fw::kMonospace], order);
  EXPECT_EQ(defs.families["inter"], std::vector<std::string>{"inter"});
}

TEST(DrawText, AlignmentsAndShadow) {
  auto ctx = make_context();
  struct Case {
    Align align;
  };
  for (Align align : {Align{2, 2}, Align{0, 0}, Align{1, 1}}) {
    ImRect rect;
    ImDrawData* data = kit_frame(*ctx, 1.0, [&](ImDrawList* p) {
      rect = draw_text(p, ImVec2(600, 300), align, "Ready to play", 20, IM_COL32(224, 180, 82, 255));
    });
    if (align.h == 2) {
      EXPECT_FLOAT_EQ(rect.Max.x, 600);
      EXPECT_FLOAT_EQ(rect.Max.y, 300);
    } else if (align.h == 0) {
      EXPECT_FLOAT_EQ(rect.Min.x, 600);
      EXPECT_FLOAT_EQ(rect.Min.y, 300);
    } else {
      EXPECT_FLOAT_EQ(rect.GetCenter().x, 600);
      EXPECT_FLOAT_EQ(rect.GetCenter().y, 300);
    }
    EXPECT_GT(rect.GetWidth(), 50);
    // The shadow is the same text 1.5 points lower right (glyphs land on whole points).
    std::vector<ImDrawVert> shadow, text;
    for (const auto& s : shapes(data))
      for (const auto& v : s.vertices) {
        if (v.col == IM_COL32(0, 0, 0, 170)) shadow.push_back(v);
        if (v.col == IM_COL32(224, 180, 82, 255)) text.push_back(v);
      }
    ASSERT_FALSE(shadow.empty());
    ASSERT_EQ(shadow.size(), text.size());
    const Box sb = box_of(shadow), tb = box_of(text);
    EXPECT_FLOAT_EQ(sb.x0 - tb.x0, std::floor(rect.Min.x + 1.5f) - std::floor(rect.Min.x));
    EXPECT_FLOAT_EQ(sb.y0 - tb.y0, std::floor(rect.Min.y + 1.5f) - std::floor(rect.Min.y));
    EXPECT_LE(sb.x1, rect.Max.x + 1.5f);
    EXPECT_LE(sb.y1, rect.Max.y + 1.5f);
  }
}

TEST(Shapes, GradientBandAndNineSlice) {
  auto ctx = make_context();
  auto app = make_app(*ctx, Json::object());
  const ImU32 a = IM_COL32(0, 0, 0, 170), b = IM_COL32(0, 0, 0, 0);
  ImDrawData* data = kit_frame(*ctx, 1.0, [&](ImDrawList* p) {
    gradient_band(p, ImRect(ImVec2(0, 0), ImVec2(100, 50)), a, b, true);
    gradient_band(p, ImRect(ImVec2(0, 100), ImVec2(100, 150)), a, b, false);
    gradient_band(p, ImRect(ImVec2(0, 200), ImVec2(100, 250)), a, a, false);
    nine_slice(p, app->textures.panel, ImRect(ImVec2(200, 200), ImVec2(500, 400)), 20, 40, IM_COL32_WHITE);
  });
  auto colour_at = [&](float x, float y) {
    for (const auto& s : shapes(data))
      for (const auto& v : s.vertices)
        if (v.pos.x == x && v.pos.y == y && s.texture != app->textures.panel->id) return v.col;
    return ImU32(1);
  };
  EXPECT_EQ(colour_at(0, 0), a);
  EXPECT_EQ(colour_at(100, 0), b);
  EXPECT_EQ(colour_at(100, 50), b);
  EXPECT_EQ(colour_at(0, 50), a);
  EXPECT_EQ(colour_at(100, 100), a);
  EXPECT_EQ(colour_at(0, 150), b);
  EXPECT_EQ(colour_at(100, 250), a);
  EXPECT_EQ(colour_at(0, 250), a);

  // Nine cells: the corners keep 40 points and the texture's outer 20 of 72 texels.
  const auto vs = vertices_of(data, app->textures.panel);
  ASSERT_EQ(vs.size(), 9u * 6u);
  const ImDrawVert* top_left = nullptr;
  const ImDrawVert* bottom_right = nullptr;
  for (const auto& v : vs) {
    if (v.pos.x == 240 && v.pos.y == 240 && !top_left) top_left = &v;
    if (v.pos.x == 460 && v.pos.y == 360 && !bottom_right) bottom_right = &v;
  }
  ASSERT_TRUE(top_left && bottom_right);
  EXPECT_FLOAT_EQ(top_left->uv.x, 20.0f / 72.0f);
  EXPECT_FLOAT_EQ(top_left->uv.y, 20.0f / 72.0f);
  EXPECT_FLOAT_EQ(bottom_right->uv.x, 1 - 20.0f / 72.0f);
  const Box box = box_of(vs);
  EXPECT_EQ(box.x0, 200);
  EXPECT_EQ(box.y1, 400);
}

namespace {
// Which face a big button drew, by its texture.
std::string face_of(ImDrawData* data, const Textures& t) {
  for (const auto& [name, tex] : {std::pair{"n", &t.play_n}, {"h", &t.play_h}, {"p", &t.play_p}, {"d", &t.play_d}})
    if (!vertices_of(data, *tex).empty()) return name;
  return "";
}
}  // namespace

TEST(BigButton, FacesByStateAndHoverTiming) {
  auto ctx = make_context();
  auto app = make_app(*ctx, Json::object());
  const ImRect rect(ImVec2(500, 500), ImVec2(820, 588));
  const ImVec2 inside(660, 540), outside(100, 100);
  bool clicked = false;
  auto frame = [&](double t, std::optional<ImVec2> at, bool down, bool enabled = true) {
    ctx->set_pointer(at, down);
    ImDrawData* d = kit_frame(*ctx, t, [&](ImDrawList*) { clicked = big_button(app->textures, rect, "PLAY", enabled); });
    return face_of(d, app->textures);
  };
  EXPECT_EQ(frame(1.00, outside, false), "n");
  EXPECT_EQ(frame(1.02, outside, false), "n");
  // The pointer enters: the hover value takes 0.15 s to reach 1, so the face turns
  // once it passes one half, 0.075 s in.
  EXPECT_EQ(frame(1.04, inside, false), "n");
  EXPECT_EQ(frame(1.09, inside, false), "n");
  EXPECT_EQ(frame(1.11, inside, false), "n");
  EXPECT_EQ(frame(1.12, inside, false), "h");
  EXPECT_EQ(frame(1.30, inside, false), "h");
  // Pressed: the pressed face with its label two points lower; the click comes on release.
  EXPECT_EQ(frame(1.32, inside, true), "p");
  EXPECT_FALSE(clicked);
  EXPECT_EQ(frame(1.34, inside, false), "h");
  EXPECT_TRUE(clicked);
  // It leaves: the face goes 0.075 s later.
  EXPECT_EQ(frame(1.40, outside, false), "h");
  EXPECT_EQ(frame(1.47, outside, false), "h");
  EXPECT_EQ(frame(1.49, outside, false), "n");
}

TEST(BigButton, DisabledNeverClicksAndShowsItsFace) {
  auto ctx = make_context();
  auto app = make_app(*ctx, Json::object());
  const ImRect rect(ImVec2(500, 500), ImVec2(820, 588));
  bool clicked = false;
  std::vector<std::string> faces;
  double t = 1.0;
  for (bool down : {false, false, true, true, false, false}) {
    ctx->set_pointer(ImVec2(660, 540), down);
    ImDrawData* d = kit_frame(*ctx, t, [&](ImDrawList*) { clicked |= big_button(app->textures, rect, "PLAY", false); });
    faces.push_back(face_of(d, app->textures));
    t += 0.2;
  }
  EXPECT_FALSE(clicked);
  for (const auto& f : faces) EXPECT_EQ(f, "d");
}

namespace {
struct Rgb {
  double r, g, b;
};
Rgb rgb_of(Colour c) {
  return {double(c & 0xFF), double((c >> 8) & 0xFF), double((c >> 16) & 0xFF)};
}
// A see-through colour as it shows over an opaque one.
Rgb over(Colour top, Rgb under) {
  const double a = double((top >> 24) & 0xFF) / 255.0;
  const Rgb t = rgb_of(top);
  return {t.r * a + under.r * (1 - a), t.g * a + under.g * (1 - a), t.b * a + under.b * (1 - a)};
}
Rgb times(Rgb a, Colour tint) {
  const Rgb t = rgb_of(tint);
  return {a.r * t.r / 255, a.g * t.g / 255, a.b * t.b / 255};
}
// The relative luminance and contrast ratio of the web's accessibility rules.
double luminance(Rgb c) {
  auto lin = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
double contrast(Rgb a, Rgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// Every opaque colour of a built-in texture, multiplied by a tint.
std::vector<Rgb> texture_colours(const std::string& file, Colour tint = IM_COL32_WHITE) {
  const RgbaImage image = decode_or_blank(*embedded_file(file));
  std::set<std::array<int, 3>> seen;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (image.pixels[i + 3] == 255) seen.insert({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]});
  std::vector<Rgb> out;
  for (const auto& c : seen) out.push_back(times({double(c[0]), double(c[1]), double(c[2])}, tint));
  return out;
}
}  // namespace

// The focus mark stands out at 3:1 from every colour of the control it surrounds and
// of what lies around it: its light ring from the dark ones, its dark band from the
// light ones, and the two tones from each other.
TEST(FocusMark, ContrastsWithEveryControlAndItsSurroundings) {
  auto ctx = make_context();
  const Json art = Json::parse(embedded_text("pixel_art.json"));
  const ThemeColours theme = theme_colours(art);
  const Rgb light = rgb_of(kFocusMark), dark = rgb_of(kFocusMarkEdge);
  EXPECT_GE(contrast(light, dark), 3.0);

  const Rgb panel = rgb_of(palette_colour(art, "BG_PANEL"));
  std::vector<Rgb> framework;  // the framework's buttons and fields, over a panel
  kit_frame(*ctx, 1.0, [&](ImDrawList*) {
    WidgetStyle style(theme);
    for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive, ImGuiCol_FrameBg,
                       ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_Border})
      framework.push_back(over(ImGui::GetColorU32(c), panel));
  });
  std::vector<Rgb> surroundings = texture_colours("assets/textures/panel.png");
  for (const char* name : {"BG_DEEP", "BG_PANEL", "SKY", "DUSK", "INK"})
    surroundings.push_back(rgb_of(palette_colour(art, name)));

  const std::vector<std::pair<std::string, std::vector<Rgb>>> looks = {
      {"big button", texture_colours("assets/textures/play_n.png")},
      {"big button, hovered", texture_colours("assets/textures/play_h.png")},
      {"big button, pressed", texture_colours("assets/textures/play_p.png")},
      {"red big button", texture_colours("assets/textures/play_n.png", kDangerTint)},
      {"red big button, hovered", texture_colours("assets/textures/play_h.png", kDangerTint)},
      {"framework's controls", framework},
      {"surroundings", surroundings},
  };
  for (const auto& [look, colours] : looks) {
    ASSERT_FALSE(colours.empty()) << look;
    for (const Rgb& c : colours)
      EXPECT_GE(std::max(contrast(light, c), contrast(dark, c)), 3.0)
          << look << ": (" << c.r << ", " << c.g << ", " << c.b << ")";
  }
}

TEST(Layout, WrappedTextBreaksLigaturesAndWraps) {
  auto ctx = make_context();
  kit_frame(*ctx, 1.0, [&](ImDrawList*) {
    const TextBlock b = layout_wrapped(
        "The first flight of the fine flags will wrap over several lines at this width, surely.",
        fw::kProportional, 15, IM_COL32_WHITE);
    EXPECT_NE(b.text.find("f\u200Cirst"), std::string::npos);
    EXPECT_NE(b.text.find("f\u200Clags"), std::string::npos);
    EXPECT_LE(b.extent.x, 336.0f);
    EXPECT_GT(b.extent.y, 15.0f * 1.5f);
  });
}

// Texts that fit their place: wrapped lines, an ellipsis when cut, and a path that
// keeps its label and loses letters from its middle.
TEST(Fitting, WrapCutAndShortenFromTheMiddle) {
  auto ctx = window_test::make_context();
  ctx->frame(1.0, [&] {
    const FittedLines one = fit_lines("Ready", 17, 400, 3);
    EXPECT_EQ(one.lines, std::vector<std::string>{"Ready"});
    EXPECT_FALSE(one.cut);
    const std::string long_text(60, 'x');
    const std::string words = "Download failed (data/music.bank: the host said 500): try again later please";
    const FittedLines wrapped = fit_lines(words, 17, 200, 5);
    EXPECT_GT(wrapped.lines.size(), 1u);
    EXPECT_FALSE(wrapped.cut);
    const FittedLines cut = fit_lines(words + " " + words + " " + words, 17, 200, 2);
    ASSERT_EQ(cut.lines.size(), 2u);
    EXPECT_TRUE(cut.cut);
    EXPECT_TRUE(cut.lines.back().ends_with("…"));
    for (const auto& l : cut.lines)
      EXPECT_LE(layout_text(l, fw::kProportional, 17, 0, 0, false).extent.x, 200.5f) << l;
  });
  EXPECT_EQ(shorten_middle("abcdef", 4), "ab…ef");
  EXPECT_EQ(shorten_middle("abc", 5), "abc");
  EXPECT_EQ(shorten_middle("αβγδεζ", 3), "αβ…ζ");
  const std::string path = "/home/player/A Very Long Folder/Another Long Folder/Q472";
  const std::string fitted = fit_middle(
      path, [](const std::string& shown) { return "Installed in " + shown; },
      [](const std::string& text) { return text.size() <= 40; });
  EXPECT_TRUE(fitted.starts_with("Installed in /home")) << fitted;
  EXPECT_TRUE(fitted.ends_with("/Q472")) << fitted;
  EXPECT_NE(fitted.find("…"), std::string::npos);
  EXPECT_LE(fitted.size(), 40u);
}

// Texts stay inside their width in every script: Chinese and Japanese lines break
// between any two letters, a Latin word before them keeps its place, and a line of an
// unbroken word is cut inside it only when it alone is wider than the line.
TEST(Fitting, ScriptsWithoutSpacesBreakBetweenAnyTwoLetters) {
  auto ctx = window_test::make_context();
  ctx->frame(1.0, [&] {
    const std::string chinese = "这是一个很长的新闻标题没有任何空格但是必须在卡片里面换行显示出来才对";
    const std::string japanese = "これはとても長いお知らせの本文で、スペースがないのでどこでも改行できます。";
    for (const std::string& text : {chinese, japanese, "Update 1.2: " + japanese}) {
      const TextBlock block = layout_text(text, fw::kProportional, 15, 0, 60);
      EXPECT_LE(block.extent.x, 60.5f) << text;
      EXPECT_GT(block.extent.y, 20.0f) << text;  // wrapped, not cut
      const FittedLines fitted = fit_lines(text, 15, 60, 40);
      EXPECT_FALSE(fitted.cut);
      EXPECT_GT(fitted.lines.size(), 1u);
      for (const auto& l : fitted.lines)
        EXPECT_LE(layout_text(l, fw::kProportional, 15, 0, 0, false).extent.x, 60.5f) << l;
    }
    // Spaces still decide where a Latin text breaks: no word is split.
    const TextBlock latin = layout_text("alpha beta gamma delta epsilon zeta eta theta", fw::kProportional, 15, 0, 120);
    for (const char* word : {"alpha", "beta", "gamma", "delta", "epsilon", "theta"})
      EXPECT_NE(latin.text.find(word), std::string::npos) << latin.text;
  });
}

// Right-to-left runs are drawn in display order; the rest of the line keeps its own.
TEST(Fitting, RightToLeftTextInDisplayOrderWithJoinedLetters) {
  EXPECT_EQ(fw::display_order("Games"), "Games");
  EXPECT_EQ(fw::display_order("Ελληνικά"), "Ελληνικά");
  if (!fw::has_display_order()) GTEST_SKIP() << "built without FriBidi";
  EXPECT_EQ(fw::display_order("אבג"), "גבא");
  EXPECT_EQ(fw::display_order("/home/player/אבג/Q472"), "/home/player/גבא/Q472");
  // Arabic letters take their joined forms (presentation forms, U+FE70 on), in display order.
  const std::vector<char32_t> arabic = fw::code_points(fw::display_order("عربي"));
  ASSERT_EQ(arabic.size(), 4u);
  for (char32_t c : arabic) EXPECT_GE(c, 0xFE70u) << std::hex << static_cast<unsigned>(c);
  EXPECT_EQ(arabic.back(), 0xFECBu);  // the initial ain, drawn rightmost
  // A lam and an alef become one letter; nothing is left where the second was.
  for (char32_t c : fw::code_points(fw::display_order("سلام"))) EXPECT_NE(c, 0xFEFFu);
}

// Letters from fonts after the pixel font are as tall as its own, and a letter the fonts
// lack draws a blank, never "?".
TEST(Fonts, FallbackLettersMatchThePixelFontAndMissingOnesAreBlank) {
  auto ctx = make_context();
  kit_frame(*ctx, 1.0, [&](ImDrawList*) {
    ImFont* font = fw::font_for(fw::kProportional, 16);
    const ImFontGlyph* latin = font->FindGlyphNoFallback('H');
    const ImFontGlyph* greek = font->FindGlyphNoFallback(0x0397);     // capital eta, from Inter
    const ImFontGlyph* cyrillic = font->FindGlyphNoFallback(0x041D);  // capital en, from Inter
    ASSERT_TRUE(latin && greek && cyrillic);
    const float h = latin->Y1 - latin->Y0;
    EXPECT_NEAR(greek->Y1 - greek->Y0, h, 0.15f * h);
    EXPECT_NEAR(cyrillic->Y1 - cyrillic->Y0, h, 0.15f * h);
    // Same baseline: the letters' feet line up.
    EXPECT_NEAR(greek->Y1, latin->Y1, 1.5f);
    EXPECT_EQ(font->FallbackChar, ImWchar(' '));
    EXPECT_FALSE(font->FallbackGlyph->Visible);
  });
}
