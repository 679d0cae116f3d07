#pragma once
// A product folder's own records: .product.json, what the installs write and what the
// jobs read back (the installed version, whose folder it is), and
// .launcher-files.json, the files the launcher itself put into the folder. Any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "products/product_list.h"

namespace q472 {

// .product.json: {"id","version","hash","files"} as one compact object.
std::string product_json(const Product& product);
// What a folder's .product.json says: each field only when its value is a text; none
// of them when the folder has no readable record.
struct ProductRecord {
  std::optional<std::string> id;
  std::optional<std::string> version;
  std::optional<std::string> hash;
};
ProductRecord read_product_record(const std::filesystem::path& folder);

// The record of the files the launcher wrote into a product folder, beside
// .product.json: everything else in the folder is the player's. It names the product,
// version and archive hash it was written for, so that a record an older launcher
// carried over as a player's file after installing another version reads as none.
inline constexpr std::string_view kLauncherFilesName = ".launcher-files.json";

// True for the folder's own records (at its top), which no install carries over.
bool is_folder_record(std::string_view relative_path);

// {"id","version","hash","files":[paths]} as one compact object.
std::string launcher_files_json(const Product& product, const std::vector<std::string>& files);
// The paths the folder's record names, when it was written for the product that the
// folder's .product.json names; none when either record is missing or unreadable, or
// they do not belong together.
std::optional<std::vector<std::string>> read_launcher_files(const std::filesystem::path& folder);

}  // namespace q472
