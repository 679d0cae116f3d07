#pragma once
// The sync's own temporary folder under the data folder, and what a sync that was cut
// short left there. The sync's thread only.
#include <filesystem>

#include "sync/path_keys.h"

namespace q472 {

// The sync's temporary folder: .q472/tmp, or tmp1, tmp2... when the list itself
// names something inside that folder. Made ready with the leftovers of a sync that was
// cut short removed; it goes with the sync, however it ends (only when empty).
class SyncTempFolder {
 public:
  SyncTempFolder(const std::filesystem::path& install, const PathKeys& listed);
  ~SyncTempFolder();
  SyncTempFolder(const SyncTempFolder&) = delete;
  SyncTempFolder& operator=(const SyncTempFolder&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace q472
