#pragma once
// A product folder's own record, .product.json: what the installs write and what the
// jobs read back (the installed version, whose folder it is). Any thread.
#include <filesystem>
#include <optional>
#include <string>

#include "products/product_list.h"

namespace q472 {

// .product.json: {"id","version","hash","files"} as one compact object.
std::string product_json(const Product& product);
// What a folder's .product.json says: each field only when its value is a text; none
// of them when the folder has no readable record.
struct ProductRecord {
  std::optional<std::string> id;
  std::optional<std::string> version;
};
ProductRecord read_product_record(const std::filesystem::path& folder);

}  // namespace q472
