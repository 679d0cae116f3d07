#include "window/framework/background_loop.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/memory.h"
#include "platform/plain_file.h"

namespace q472 {

namespace fs = std::filesystem;

std::optional<fs::path> next_jpeg_file(fs::directory_iterator& it) {
  std::error_code ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path p = it->path();
    // A name whose only dot leads it (".jpg") has no extension.
    const std::string ext = p.filename().extension().string();
    if (ext == ".jpg" || ext == ".jpeg") {
      it.increment(ec);
      if (ec) it = fs::directory_iterator();
      return p;
    }
  }
  return std::nullopt;
}

std::vector<fs::path> loop_frame_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  while (auto p = next_jpeg_file(it)) out.push_back(std::move(*p));
  return out;
}

std::vector<std::vector<fs::path>> find_loop_frames(const fs::path& install_folder,
                                                    const std::vector<std::string>& names) {
  std::vector<std::vector<fs::path>> loops;
  for (const std::string& name : names) {
    auto files = loop_frame_files(install_folder / "assets" / "launcher" / name);
    if (files.size() < 2) continue;
    // Names compare by code value, so f10 sorts before f2.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    loops.push_back(std::move(files));
  }
  return loops;
}

std::vector<std::string> loop_names(const LauncherConfig& config) {
  const Json* loops = config_at(config, {"loops"});
  if (!loops || !loops->is_array()) return {"loop"};
  std::vector<std::string> out;
  for (const Json& item : *loops)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

double loop_fps(const LauncherConfig& config) {
  const auto fps = config_number(config, {"loop_fps"});
  if (!fps) return 24.0;
  return std::max(*fps, 1.0);
}

bool loop_rotate(const LauncherConfig& config) { return config_flag(config, {"loop_rotate"}); }

std::size_t choose_loop(std::size_t count, bool rotate, std::int64_t unix_seconds) {
  if (count == 0 || !rotate) return 0;
  const auto s = static_cast<std::uint64_t>(std::max<std::int64_t>(unix_seconds, 0));
  return static_cast<std::size_t>(s % count);
}

namespace {
// A frame is the first thing drawn, over the window's black: a see-through pixel (a
// picture with alpha under a JPEG's name) takes the colour it shows there. Every frame
// is then opaque, and the window thread draws it without blending or a look at its pixels.
// The same in either byte order: alpha is the fourth byte of both.
void flatten_over_black(fw::RgbaImage& image) {
  if (fw::is_opaque(image)) return;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const unsigned alpha = image.pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c)
      image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * alpha + 127) / 255);
    image.pixels[i + 3] = 255;
  }
}

// A JPEG decodes opaque, straight into the window's byte order. Anything else (a picture
// in another format under a frame's name, a JPEG that libjpeg-turbo does not take) goes
// through the general decoder, which judges it on its own.
std::optional<fw::RgbaImage> decode_frame(const std::vector<unsigned char>& bytes) {
  if (auto jpeg = decode_jpeg_bgra(bytes)) return jpeg;
  auto image = decode_image(bytes);
  if (!image) return std::nullopt;
  swap_red_blue(*image);
  flatten_over_black(*image);
  return image;
}

// A frame's JPEG; far larger than any picture of the largest side a frame may have.
constexpr std::uint64_t kFrameFileLimit = 64ull << 20;

std::optional<std::vector<unsigned char>> read_whole(const fs::path& p) {
  // A folder or a pipe named like a frame, or a failing disk: left out like any
  // unreadable file.
  auto bytes = read_plain_file(p, kFrameFileLimit);
  if (!bytes) return std::nullopt;
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}
}  // namespace

void loop_decoder(std::vector<std::vector<unsigned char>> frames, Sender<fw::RgbaImage> sender) {
  try {
    if (frames.empty()) return;
    for (;;) {
      bool any = false;
      for (const auto& bytes : frames) {
        auto img = decode_frame(bytes);
        if (!img) continue;
        any = true;
        if (!sender.send(std::move(*img))) return;
      }
      // A loop none of whose frames decodes would spin for ever without sending.
      if (!any) return;
    }
  } catch (...) {
    // The loop stops; the window keeps its last frame.
  }
}

BackgroundLoop setup_background_loop(const fs::path& install_folder, const LauncherConfig& config) {
  BackgroundLoop bl;
  const auto loops = find_loop_frames(install_folder, loop_names(config));
  if (loops.empty()) return bl;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const auto& chosen = loops[choose_loop(loops.size(), loop_rotate(config), now)];
  bl.fps = loop_fps(config);
  std::vector<std::vector<unsigned char>> bytes;
  for (const auto& p : chosen)
    if (auto b = read_whole(p)) bytes.push_back(std::move(*b));
  auto [tx, rx] = make_channel<fw::RgbaImage>(kLoopChannelCapacity);
  bl.frames.emplace(std::move(rx));
  // A frame the size of the window is decoded and freed many times a second.
  reuse_big_blocks();
  try {
    std::thread(loop_decoder, std::move(bytes), std::move(tx)).detach();
  } catch (...) {
    // Without a thread there is no loop to show; the key art stays.
    bl.frames.reset();
  }
  return bl;
}

}  // namespace q472
