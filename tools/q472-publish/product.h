#pragma once
// Makes a library product from a folder: its zip archive, its file list, its blobs
// and its row in the site's library/products.json (a row with the same id is
// replaced). The site layout is the library host's (q472-host/library_host.h).
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace q472_publish {

struct ProductSpec {
  std::string id;
  std::string name;
  std::string version;
  std::string game;              // "" = the list's default game
  std::string platform = "windows";
  std::string notes;
  std::string exe;
  std::string base_url;          // "https://<library host>"
  bool needs_code = false;       // archive and blobs behind the access code
  bool with_files = true;        // publish a file list and blobs, so updates go by blobs
  bool store = false;            // store entries instead of deflating them
};

// Gives the products.json row that was written.
tl::expected<nlohmann::ordered_json, std::string> publish_product(const std::filesystem::path& from,
                                                                  const std::filesystem::path& site,
                                                                  const ProductSpec& spec);

// Publishes the demo's products into a site for the library host `host`: an
// archive-only one, one with a file list (its updates go by blobs) and one behind the
// access code. Gives the rows written.
tl::expected<std::vector<nlohmann::ordered_json>, std::string> publish_demo_products(const std::filesystem::path& site,
                                                                                     const std::string& host);

// q472-publish product --demo --site=DIR --host=HOST
// q472-publish product --site=DIR --from=FOLDER --id=ID --name=NAME --version=V
//   --host=HOST [--game=G] [--platform=P] [--notes=TEXT] [--exe=PATH] [--code] [--no-files] [--store]
int publish_product_main(int argc, char** argv);

}  // namespace q472_publish
