#pragma once
// The product list (products.json) and the rules for every request the library makes
// of its one host. Pure functions apart from the requests; any thread may call them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "net/http.h"

namespace q472 {

// One row of the product list.
struct Product {
  std::string id;
  std::string game;
  std::string name;
  std::string version;
  std::string platform;
  std::string url;        // the zip archive; "" = not available yet
  std::uint64_t size = 0;  // of the archive
  std::string hash;       // SHA-256 of the archive, hex in either case
  std::string notes;
  std::uint8_t needs_code = 0;
  std::string exe;        // "/"-separated path inside the product folder; "" = default
  std::string files;      // URL of the product's file list; "" = whole archive only
  std::string blobs_url;  // base URL of the product's blobs; "" = the settings'
  bool operator==(const Product&) const = default;
};

// The launcher's own row.
struct SelfRow {
  std::int64_t version = 0;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const SelfRow&) const = default;
};

struct ProductList {
  // Rows whose id is one plain name that no work folder of another row's jobs takes
  // (see work_folders.h), platform "windows" or "any".
  std::vector<Product> products;
  std::optional<SelfRow> launcher;
  bool operator==(const ProductList&) const = default;
};

// Reads products.json. A repeated key keeps its last value; one unreadable row makes
// the whole list unreadable ("the list: {}"); an unreadable launcher row is dropped.
tl::expected<ProductList, std::string> parse_products(std::string_view text);

// Succeeds when the URL is https:// on exactly the library host (ASCII letters
// compared without case; a port, a user name or a trailing dot differ).
tl::expected<void, std::string> check_url(std::string_view url, std::string_view host);

// Sets x-q472-code to the code's bytes unchanged.
HttpRequest& add_access_code_header(HttpRequest& request, const std::string& code);

// A GET on the library host without redirects; only status 200 counts as an answer.
// An empty code sends no access-code header. `document`: see HttpRequest::document.
// `status`, when given, receives the host's status of a refused answer (0 when none came).
tl::expected<HttpResponse, std::string> http_get(const HttpAgent& client, const std::string& url,
                                                 std::string_view host, const std::string& code,
                                                 bool document = false, int* status = nullptr);

// The host alone judges an access code, and a 403 is how it says no: what the player
// reads when the host refused a request for a product behind the code. Nothing for
// any other answer, or for a product that needs no code.
std::optional<std::string> access_code_refusal(bool needs_code, const std::string& code, int status);

// The whole body of http_get (no code) as UTF-8 text of at most 64 MiB, within the
// agent's document limit.
inline constexpr std::uint64_t kMaxTextBytes = 67108864;
tl::expected<std::string, std::string> fetch_text(const HttpAgent& client, const std::string& url,
                                                  std::string_view host);

}  // namespace q472
