// Folder names in other scripts on the setup screen of the real window, at 1 and 2
// pixels per point: letters from the system's fonts beside the built-in pixel font's,
// compared region by region in screenshots of the folder field.
#include <gtest/gtest.h>

#include <vector>

#include "install/install.h"
#include "screen_setup/setup_window.h"
#include "support/test_support.h"

using namespace q472;
using namespace setup_window_test;
using install_test::StandinEnv;
using namespace testing_support;

namespace {

// The grey levels (0 to 255) of a region of a screenshot.
struct Grey {
  int width = 0, height = 0;
  std::vector<int> level;
  int at(int x, int y) const { return level[static_cast<std::size_t>(y * width + x)]; }
};

Grey grey_region(const fs::path& convert, const fs::path& png, int x, int y, int w, int h) {
  Grey g{w, h, std::vector<int>(static_cast<std::size_t>(w * h), 0)};
  for_each_pixel(convert, png, x, y, w, h, [&](int column, int row, int r, int gr, int b) {
    g.level[static_cast<std::size_t>(row * w + column)] = (r * 2126 + gr * 7152 + b * 722) / 10000;
  });
  return g;
}

// A word of the field: its columns, the rows its letters reach, and how bright it is
// on average over that box.
struct Word {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  double mean = 0;
  int height() const { return y1 - y0 + 1; }
};

constexpr int kInk = 90;  // the field's fill is near black, its text light

// The runs of columns with text in them, split where `gap` or more columns hold none.
std::vector<Word> words(const Grey& g, int gap) {
  std::vector<Word> out;
  int last_ink = -1000;
  for (int x = 0; x < g.width; ++x) {
    bool ink = false;
    for (int y = 0; y < g.height && !ink; ++y) ink = g.at(x, y) > kInk;
    if (!ink) continue;
    if (x - last_ink > gap) out.push_back(Word{x, x, g.height, -1, 0});
    out.back().x1 = x;
    last_ink = x;
  }
  for (Word& w : out) {
    long sum = 0;
    for (int y = 0; y < g.height; ++y)
      for (int x = w.x0; x <= w.x1; ++x)
        if (g.at(x, y) > kInk) {
          w.y0 = std::min(w.y0, y);
          w.y1 = std::max(w.y1, y);
        }
    for (int y = w.y0; y <= w.y1; ++y)
      for (int x = w.x0; x <= w.x1; ++x) sum += g.at(x, y);
    w.mean = static_cast<double>(sum) / ((w.x1 - w.x0 + 1) * w.height());
  }
  return out;
}

class ScriptsWindow : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!tools.all() || !tools.compare) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ImageMagick";
    display.emplace(tools, env.root / "xvfb.log", scale);
    ASSERT_FALSE(display->name().empty()) << read_file(env.root / "xvfb.log");
  }
  // The setup screen for a folder, once the system's letters are baked; its screenshot.
  fs::path shoot(const std::string& folder, const std::string& name) {
    const fs::path log = env.root / (name + ".log");
    Child launcher(launcher_variant("test"), {"--mode=setup", "--dir=" + (env.root / folder).string()},
                   child_env(env, *display), log);
    Session s{tools, *display, {}, scale};
    if (!s.wait_painted(launcher, env.root.path())) {
      ADD_FAILURE() << "no window: " << read_file(log);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return s.shot(name + "-" + std::to_string(scale) + "x.png");
  }
  // The folder field inside its frame: right of "Change…" in the panel's third row.
  int fx() const { return 200 * scale; }
  int fy() const { return 367 * scale; }
  int fw() const { return 262 * scale; }
  int fh() const { return 19 * scale; }

  const int scale = GetParam();
  Tools tools;
  StandinEnv env;
  std::optional<Display> display;
};

// The same four capitals in Latin, Greek and Cyrillic: the pixel font draws the Latin
// ones, fonts of the system the others. They must read as one text: as tall and, over
// their boxes, as bright within a fifth.
TEST_P(ScriptsWindow, GreekAndCyrillicMatchThePixelFontsHeightAndBrightness) {
  const fs::path png = shoot("KOMA   ΚΟΜΑ   КОМА   KOMA", "scripts-koma");
  ASSERT_FALSE(png.empty());
  const auto found = words(grey_region(*tools.convert, png, fx(), fy(), fw(), fh()), 8 * scale);
  ASSERT_GE(found.size(), 4u) << "see " << png;
  const Word& greek = found[found.size() - 3];
  const Word& cyrillic = found[found.size() - 2];
  const Word& latin = found.back();
  for (const auto& [script, w] : {std::pair{"Greek", greek}, std::pair{"Cyrillic", cyrillic}}) {
    SCOPED_TRACE(script);
    EXPECT_NEAR(w.height(), latin.height(), scale) << "see " << png;
    EXPECT_NEAR(w.y1, latin.y1, scale) << "not on the Latin letters' baseline; see " << png;
    EXPECT_NEAR(w.mean, latin.mean, 0.2 * latin.mean) << "see " << png;
  }
}

// An Arabic folder name is drawn right to left with its letters joined: it looks just
// as the same word given in its joined forms.
TEST_P(ScriptsWindow, ArabicIsDrawnRightToLeftAndJoined) {
  const fs::path logical = shoot("عربي", "scripts-arabic");
  // Initial ain, final ra, initial ba, final ya in the order they are read: the shapes the
  // joined word shows, which the bidirectional order puts right to left as it does the word.
  const fs::path joined = shoot("\uFECB\uFEAE\uFE91\uFEF2", "scripts-arabic-joined");
  const fs::path apart = shoot("\uFEC9\uFEAD\uFE8F\uFEF1", "scripts-arabic-apart");
  ASSERT_FALSE(logical.empty() || joined.empty() || apart.empty());
  auto differing = [&](const fs::path& a, const fs::path& b) {
    auto diff = run_program(*tools.compare,
                            {tools.compare->string(), "-metric", "AE", "-fuzz", "10%", "-extract",
                             std::to_string(fw()) + "x" + std::to_string(fh()) + "+" + std::to_string(fx()) + "+" +
                                 std::to_string(fy()),
                             a.string(), b.string(), "null:"});
    return std::atof(diff.err.c_str());
  };
  EXPECT_LE(differing(logical, joined), 4.0 * scale * scale) << "see " << logical << " and " << joined;
  // The letters standing apart look otherwise: the comparison tells joined from not.
  EXPECT_GT(differing(logical, apart), 40.0 * scale * scale) << "see " << logical << " and " << apart;
}

INSTANTIATE_TEST_SUITE_P(Scales, ScriptsWindow, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "x"; });

}  // namespace
