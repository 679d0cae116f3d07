#include "q472-host/library_host.h"

#include <openssl/crypto.h>

#include <fstream>
#include <memory>

#include "core/text.h"
#include "records/records.h"

using namespace q472;

namespace q472_host {

namespace fs = std::filesystem;

namespace {

void not_found(httplib::Response& res) {
  res.status = 404;
  res.set_content("not found\n", "text/plain");
}

// Streams a file without holding it in memory.
void send_file(const fs::path& path, httplib::Response& res) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return not_found(res);
  const auto size = fs::file_size(path, ec);
  if (ec) return not_found(res);
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*in) return not_found(res);
  const std::string type = path.extension() == ".json" ? "application/json" : "application/octet-stream";
  res.status = 200;
  res.set_content_provider(static_cast<std::size_t>(size), type,
                           [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::vector<char> buf(std::min<std::size_t>(length, 1 << 16));
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                             const auto got = in->gcount();
                             if (got <= 0) return false;
                             return sink.write(buf.data(), static_cast<std::size_t>(got));
                           });
}

// The field value without its leading and trailing blanks (spaces and tabs), as HTTP
// defines it, compared byte for byte: the same rule as the nginx recipe, whatever the
// server library already trims.
bool code_matches(const httplib::Request& req, const std::string& code) {
  const std::string value = req.get_header_value("x-q472-code");
  std::string_view given = value;
  const auto first = given.find_first_not_of(" \t");
  given = first == std::string_view::npos ? std::string_view() : given.substr(first, given.find_last_not_of(" \t") - first + 1);
  return given.size() == code.size() && CRYPTO_memcmp(given.data(), code.data(), code.size()) == 0;
}

}  // namespace

void mount_library_host(httplib::Server& server, const LibraryHostOptions& options) {
  const fs::path library = options.site / "library";
  const fs::path blobs = options.site / "blobs";
  const std::string code = options.access_code;

  server.Get(R"(/library/(.+))", [library, code](const httplib::Request& req, httplib::Response& res) {
    const std::string rel = req.matches[1];
    // Only plain names below the library folder: nothing outside the site is served.
    if (!list_path_ok(rel) || rel.find('\\') != std::string::npos) return not_found(res);
    const auto slash = rel.find('/');
    if (slash != std::string::npos && !code.empty()) {
      const std::string id = rel.substr(0, slash);
      std::error_code ec;
      const bool marked = fs::exists(library / utf8_path(id) / ".needs_code", ec);
      if (marked && rel.substr(slash + 1) != "files.json") {
        // What a locked folder answers depends on the code: no shared cache may keep it.
        res.set_header("Vary", "x-q472-code");
        if (!code_matches(req, code)) {
          res.set_header("Cache-Control", "private, no-store");
          res.status = 403;
          res.set_content("the access code is wrong\n", "text/plain");
          return;
        }
        res.set_header("Cache-Control", "private, no-cache");
      }
    }
    if (fs::path(rel).filename() == ".needs_code") return not_found(res);
    send_file(library / utf8_path(rel), res);
  });

  server.Get(R"(/blobs/([0-9a-f]{64}))", [blobs](const httplib::Request& req, httplib::Response& res) {
    send_file(blobs / std::string(req.matches[1]), res);
  });
}

}  // namespace q472_host
