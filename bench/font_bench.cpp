// q472-font-bench [pixels per point]
//   builds the window's font atlas from the built-in fonts as the window does, with
//   no window, and prints how long it took and what it holds as "key=value" lines.
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "window/framework/fonts.h"

using namespace q472;

int main(int argc, char** argv) {
  const float ppp = argc > 1 ? std::strtof(argv[1], nullptr) : 1.0f;
  ImGui::CreateContext();
  fw::FontDefinitions defs = fw::default_font_definitions();
  fw::arrange_families(defs, fw::register_fonts(defs, fw::builtin_fonts()));
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const auto t0 = std::chrono::steady_clock::now();
  const fw::FontSet set = fw::build_fonts(atlas, defs, ppp);
  const auto t1 = std::chrono::steady_clock::now();
  // The window uploads the atlas as it is baked, one byte a texel.
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
  int glyphs = 0;
  for (const ImFont* f : atlas.Fonts) glyphs += f->Glyphs.Size;
  std::cout << "build_seconds=" << std::chrono::duration<double>(t1 - t0).count() << "\natlas=" << w << "x" << h
            << "\ntexture_bytes=" << static_cast<long long>(w) * h << "\nfonts=" << atlas.Fonts.Size
            << "\nglyphs=" << glyphs << "\n";
  ImGui::DestroyContext();
  return set.default_font ? 0 : 1;
}
