#pragma once
// The library host: serves a site folder's product list, product archives, file
// lists, blobs and the launcher's own file over the server it is mounted on.
//
// Site layout:
//   library/products.json             the product list
//   library/<id>/...                  a product's archive(s) and files.json
//   library/<id>/.needs_code          marks a product whose archive and blobs need the code
//   library/<id>/blobs/<sha256>       the blobs of such a product
//   library/launcher/<file>           the launcher's own executable
//   blobs/<sha256>                    every other product's blobs (shared with the file host)
//
// With an access code set, every request under library/<id>/ of a marked product,
// except its file list, must carry it in x-q472-code; otherwise the answer is 403.
// Handlers run on the server's threads and share nothing mutable.
#include <httplib.h>

#include <filesystem>
#include <string>

namespace q472_host {

struct LibraryHostOptions {
  std::filesystem::path site;
  std::string access_code;  // "" = no product needs a code here
};

void mount_library_host(httplib::Server& server, const LibraryHostOptions& options);

}  // namespace q472_host
