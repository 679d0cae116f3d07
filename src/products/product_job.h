#pragma once
// A product job: brings one product row into its folder, by blobs when the product
// has a file list and is installed, else from the whole archive. The outcome goes
// into the job's Progress: "Installed · {version}" with done, or the error text.
//
// install_or_update blocks its caller (a job thread or the headless mode's thread),
// which holds the product's lock (work_folders.h); product_job_thread is the body of a
// detached thread the library screen starts, and waits for that lock itself.
#include <filesystem>
#include <string>

#include "config/config.h"
#include "core/progress.h"
#include "products/product_list.h"
#include "net/http.h"

namespace q472 {

void install_or_update(const HttpAgent& client, const Product& product, const std::filesystem::path& folder,
                       const std::string& code, const LibrarySettings& settings, SharedProgress progress,
                       const Flag& stop);

void product_job_thread(HttpAgent client, Product product, std::filesystem::path folder, std::string code,
                        LibrarySettings settings, SharedProgress progress, Flag stop);

}  // namespace q472
