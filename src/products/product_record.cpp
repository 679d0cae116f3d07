#include "products/product_record.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "platform/plain_file.h"
#include "records/field_table.h"

namespace q472 {

namespace fs = std::filesystem;

std::string product_json(const Product& product) {
  nlohmann::ordered_json j;
  j["id"] = product.id;
  j["version"] = product.version;
  j["hash"] = product.hash;
  j["files"] = product.files;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

using field_table::Reading;

// A value of another type says nothing, and the later of a repeated key wins whole.
bool read_text_only(Reading& rd, std::optional<std::string>& out) {
  if (!field_table::read_scalar(rd)) return false;
  if (rd.v.kind == field_table::Kind::String)
    out = rd.v.text;
  else
    out.reset();
  return true;
}

const std::array<field_table::Field<ProductRecord>, 2> kProductRecordFields = {{
    {"id", [](Reading& rd, ProductRecord& r) { return read_text_only(rd, r.id); }},
    {"version", [](Reading& rd, ProductRecord& r) { return read_text_only(rd, r.version); }},
}};

}  // namespace

ProductRecord read_product_record(const fs::path& folder) {
  const auto text = read_plain_file(folder / ".product.json", kProductRecordLimit);
  if (!text) return {};
  return field_table::read_forgiving_document(*text, kProductRecordFields);
}

}  // namespace q472
