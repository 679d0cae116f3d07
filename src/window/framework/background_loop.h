#pragma once
// The moving background: a loop of JPEG frames under <install folder>/assets/launcher/
// <name>, decoded on a thread of its own and handed to the window over a bounded
// channel. The set-up and the receiver are for the window thread; loop_decoder is a
// thread body.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "config/config.h"
#include "core/channel.h"
#include "window/framework/framework.h"

namespace q472 {

inline constexpr std::size_t kLoopChannelCapacity = 3;

struct BackgroundLoop {
  std::optional<Receiver<fw::RgbaImage>> frames;  // opaque frames in BGRA order; absent: no loop
  fw::TextureHandle texture;                       // absent until the first frame
  double fps = 24.0;
  double next_frame_time = 0.0;  // 0: no frame shown yet
};

// The next entry of a listing whose extension is exactly "jpg" or "jpeg"; entries that
// cannot be read are skipped.
std::optional<std::filesystem::path> next_jpeg_file(std::filesystem::directory_iterator& it);
// The frame files of one folder, in listing order (none when it cannot be listed).
std::vector<std::filesystem::path> loop_frame_files(const std::filesystem::path& folder);
// For each name in order, the sorted frame files of its folder when it holds two or more.
std::vector<std::vector<std::filesystem::path>> find_loop_frames(const std::filesystem::path& install_folder,
                                                                 const std::vector<std::string>& names);

std::vector<std::string> loop_names(const LauncherConfig& config);
double loop_fps(const LauncherConfig& config);
bool loop_rotate(const LauncherConfig& config);
// Which of `count` loops plays: by the whole seconds since 1970 when rotating.
std::size_t choose_loop(std::size_t count, bool rotate, std::int64_t unix_seconds);

// Decodes the frames in order, again and again, and sends each (opaque, its bytes in blue,
// green, red, alpha order: the order the window draws from fastest); ends when the receiver
// is gone, when there are no frames, or after a whole pass in which no frame decoded.
void loop_decoder(std::vector<std::vector<unsigned char>> frames, Sender<fw::RgbaImage> sender);

// Chooses the loop and starts its decoder thread; no loop gives no receiver.
BackgroundLoop setup_background_loop(const std::filesystem::path& install_folder, const LauncherConfig& config);

}  // namespace q472
