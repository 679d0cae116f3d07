#include "products/product_list.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "products/work_folders.h"
#include "records/records.h"
#include "records/strict_json.h"

namespace q472 {

namespace {

// Keys sorted, not kept in document order: the list is only read, never written back,
// and an order-keeping value finds each key by a scan, which makes reading a list of
// many keys quadratic.
using Json = nlohmann::json;

// The product list is read into a JSON value first: a repeated key keeps its last
// value. Each record is then read field by field with these typed readers, which
// throw a description of the first fault.
struct ReadFault {
  std::string text;
};

std::string kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

[[noreturn]] void fault(std::string_view field, const Json& v, std::string_view expected) {
  throw ReadFault{fmt::format("`{}`: invalid type: {}, expected {}", field, kind_of(v), expected)};
}

void read_field(std::string_view field, const Json& v, std::string& out) {
  if (!v.is_string()) fault(field, v, "a string");
  out = v.get<std::string>();
}

void read_field(std::string_view field, const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
  } else {
    fault(field, v, "an unsigned 64-bit integer");
  }
}

void read_field(std::string_view field, const Json& v, std::uint8_t& out) {
  std::uint64_t n = 0;
  if (!(v.is_number_unsigned() || v.is_number_integer())) fault(field, v, "an integer from 0 to 255");
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
    fault(field, v, "an integer from 0 to 255");
  }
  n = v.get<std::uint64_t>();
  if (n > 255) fault(field, v, "an integer from 0 to 255");
  out = static_cast<std::uint8_t>(n);
}

void read_field(std::string_view field, const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fault(field, v, "a signed 64-bit integer");
    }
    out = static_cast<std::int64_t>(n);
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else {
    fault(field, v, "a signed 64-bit integer");
  }
}

// A record given as an object (keys by name, unknown keys ignored) or as an array
// (fields in declared order, missing trailing ones default, more is a fault).
template <class Record, class Fields>
Record read_record(const Json& v, std::string_view what, Fields fields) {
  Record r;
  const auto visit = [&](auto&& on_field) { fields(r, on_field); };
  if (v.is_object()) {
    visit([&](std::string_view name, auto& member) {
      auto it = v.find(std::string(name));
      if (it != v.end()) read_field(name, *it, member);
    });
  } else if (v.is_array()) {
    std::size_t count = 0;
    visit([&](std::string_view, auto&) { ++count; });
    if (v.size() > count) {
      throw ReadFault{fmt::format("invalid length {}, expected {} with at most {} elements", v.size(), what, count)};
    }
    std::size_t i = 0;
    visit([&](std::string_view name, auto& member) {
      if (i < v.size()) read_field(name, v[i], member);
      ++i;
    });
  } else {
    throw ReadFault{fmt::format("invalid type: {}, expected {}", kind_of(v), what)};
  }
  return r;
}

Product read_product(const Json& v) {
  return read_record<Product>(v, "struct Product", [](Product& p, auto&& f) {
    f("id", p.id);
    f("game", p.game);
    f("name", p.name);
    f("version", p.version);
    f("platform", p.platform);
    f("url", p.url);
    f("size", p.size);
    f("hash", p.hash);
    f("notes", p.notes);
    f("needs_code", p.needs_code);
    f("exe", p.exe);
    f("files", p.files);
    f("blobs_url", p.blobs_url);
  });
}

SelfRow read_self_row(const Json& v) {
  return read_record<SelfRow>(v, "struct SelfRow", [](SelfRow& s, auto&& f) {
    f("version", s.version);
    f("url", s.url);
    f("size", s.size);
    f("sha256", s.sha256);
  });
}

const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A row's id names its folder under the install root's products folder, and an
// uninstall removes that folder: only one plain name may do that, never a path that
// climbs out, starts at a root or names a drive.
//
// Beside each product folder its jobs keep work folders named by the id and a suffix
// (<id>.new, <id>.old, <id>.blobs, <id>.gone, <id>.zip.part), which they empty and
// remove: an id that ends like one of them would name another product's. Windows also
// drops a name's trailing dots and spaces, so "x." would be the folder of "x".
bool names_work_folder(std::string_view id) {
  if (id.back() == '.' || id.back() == ' ') return true;
  const std::string lower = to_lower_ascii(id);
  for (std::string_view suffix : kWorkFolderSuffixes) {
    if (lower.ends_with(suffix)) return true;
  }
  return lower.ends_with(".part");  // the archive's <id>.zip.part, or any other part file
}

bool usable_id(std::string_view id) {
  return !id.empty() && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         list_path_ok(id) && !names_work_folder(id);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

tl::expected<ProductList, std::string> parse_products(std::string_view text) {
  // The list is not signed: anyone on the way can send one. Its nesting is bounded
  // before the tree is built, which would cost a node per level.
  if (auto deep = check_json_depth(text); !deep) return tl::unexpected(fmt::format("the list: {}", deep.error()));
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("the list: {}", e.what()));
  }
  std::vector<Product> rows;
  try {
    const Json* products = member(doc, "products");
    if (!doc.is_object()) throw ReadFault{fmt::format("invalid type: {}, expected a map", kind_of(doc))};
    if (products == nullptr) throw ReadFault{"missing field `products`"};
    if (!products->is_array()) throw ReadFault{fmt::format("`products`: invalid type: {}, expected a sequence", kind_of(*products))};
    std::size_t index = 0;
    for (const Json& row : *products) {
      try {
        rows.push_back(read_product(row));
      } catch (const ReadFault& f) {
        throw ReadFault{fmt::format("products[{}]: {}", index, f.text)};
      }
      ++index;
    }
  } catch (const ReadFault& f) {
    return tl::unexpected(fmt::format("the list: {}", f.text));
  }

  ProductList list;
  for (auto& row : rows) {
    if (!usable_id(row.id) || (row.platform != "windows" && row.platform != "any")) continue;
    if (row.game.empty()) row.game = "q472";
    list.products.push_back(std::move(row));
  }
  if (const Json* launcher = member(doc, "launcher")) {
    if (const Json* windows = member(*launcher, "windows"); windows != nullptr && !windows->is_null()) {
      try {
        list.launcher = read_self_row(*windows);
      } catch (const ReadFault&) {
        list.launcher.reset();  // an unreadable launcher row never spoils the list
      }
    }
  }
  return list;
}

tl::expected<void, std::string> check_url(std::string_view url, std::string_view host) {
  constexpr std::string_view scheme = "https://";
  if (url.substr(0, scheme.size()) != scheme) return tl::unexpected(fmt::format("{}: not https, refused", url));
  const std::string_view rest = url.substr(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  bool same = authority.size() == host.size();
  for (std::size_t i = 0; same && i < authority.size(); ++i) {
    same = ascii_lower(authority[i]) == ascii_lower(host[i]);
  }
  if (!same) return tl::unexpected(fmt::format("{}: not {}, refused", url, host));
  return {};
}

HttpRequest& add_access_code_header(HttpRequest& request, const std::string& code) {
  request.headers.emplace_back("x-q472-code", code);
  return request;
}

std::optional<std::string> access_code_refusal(bool needs_code, const std::string& code, int status) {
  if (!needs_code || status != 403) return std::nullopt;
  return std::string(code.empty() ? "This product needs an access code." : "The access code is wrong.");
}

tl::expected<HttpResponse, std::string> http_get(const HttpAgent& client, const std::string& url,
                                                 std::string_view host, const std::string& code, bool document,
                                                 int* status) {
  if (status) *status = 0;
  if (auto ok = check_url(url, host); !ok) return tl::unexpected(ok.error());
  HttpRequest request;
  request.url = url;
  request.document = document;
  request.follow_redirects = false;
  request.fail_on_error_status = false;
  if (!code.empty()) add_access_code_header(request, code);
  auto answer = client.send(request);
  if (!answer) {
    if (status) *status = answer.error().status.value_or(0);
    return tl::unexpected(fmt::format("{}: {}", url, answer.error().text));
  }
  if (answer->status() != 200) {
    if (status) *status = answer->status();
    return tl::unexpected(fmt::format("{}: the host said {}", url, answer->status()));
  }
  return std::move(*answer);
}

tl::expected<std::string, std::string> fetch_text(const HttpAgent& client, const std::string& url,
                                                  std::string_view host) {
  auto answer = http_get(client, url, host, "", true);
  if (!answer) return tl::unexpected(answer.error());
  auto body = answer->read_all(kMaxTextBytes);
  if (!body) return tl::unexpected(fmt::format("{}: {}", url, body.error()));
  if (!is_valid_utf8(*body)) return tl::unexpected(fmt::format("{}: the body is not valid UTF-8", url));
  return std::move(*body);
}

}  // namespace q472
