/*
 * Writes and reads a product folder's two records. Both writers emit compact JSON in a fixed key
 * order. The readers go through field_table: .product.json forgivingly, field by field, and
 * .launcher-files.json strictly. The launcher's file list is returned only when its id, version
 * and hash equal those .product.json holds.
 */
#include "products/product_record.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/text.h"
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
  // Indent -1 gives one line; ensure_ascii false keeps non-ASCII text as it is; the replace
  // handler writes U+FFFD for invalid UTF-8 in a field instead of throwing, so a bad byte in the
  // row never stops the record being written.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_folder_record(std::string_view relative_path) {
  // Exact names only: a record in a subfolder, or one spelled with other letter case, is a
  // player's file.
  return relative_path == ".product.json" || relative_path == ".files.json" || relative_path == kLauncherFilesName;
}

std::string launcher_files_json(const Product& product, const std::vector<std::string>& files) {
  nlohmann::ordered_json j;
  j["id"] = product.id;
  j["version"] = product.version;
  j["hash"] = product.hash;
  j["files"] = files;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

using field_table::Reading;

// A value of another type says nothing, and the later of a repeated key wins whole.
bool read_text_only(Reading& rd, std::optional<std::string>& out) {
  // False means the document cannot be read further; true with another kind clears the field, so
  // {"id":"a","id":1} leaves id empty.
  if (!field_table::read_scalar(rd)) return false;
  if (rd.v.kind == field_table::Kind::String)
    out = rd.v.text;
  else
    out.reset();
  return true;
}

const std::array<field_table::Field<ProductRecord>, 3> kProductRecordFields = {{
    {"id", [](Reading& rd, ProductRecord& r) { return read_text_only(rd, r.id); }},
    {"version", [](Reading& rd, ProductRecord& r) { return read_text_only(rd, r.version); }},
    {"hash", [](Reading& rd, ProductRecord& r) { return read_text_only(rd, r.hash); }},
}};

struct LauncherFiles {
  std::string id, version, hash;
  std::vector<std::string> files;
};

const std::array<field_table::Field<LauncherFiles>, 4> kLauncherFilesFields = {{
    {"id", [](Reading& rd, LauncherFiles& r) { return field_table::read_text(rd, r.id); }},
    {"version", [](Reading& rd, LauncherFiles& r) { return field_table::read_text(rd, r.version); }},
    {"hash", [](Reading& rd, LauncherFiles& r) { return field_table::read_text(rd, r.hash); }},
    {"files", [](Reading& rd, LauncherFiles& r) { return field_table::read_list(rd, r.files, &field_table::read_text); }},
}};

}  // namespace

ProductRecord read_product_record(const fs::path& folder) {
  const auto text = read_plain_file(folder / ".product.json", kProductRecordLimit);
  // An unreadable file gives a record with every field empty.
  if (!text) return {};
  return field_table::read_forgiving_document(*text, kProductRecordFields);
}

std::optional<std::vector<std::string>> read_launcher_files(const fs::path& folder) {
  const ProductRecord product = read_product_record(folder);
  // Without all three fields there is nothing to match the files record against, so it counts as
  // none.
  if (!product.id || !product.version || !product.hash) return std::nullopt;
  // As long as a file list: one row per file the product has.
  const auto text = read_plain_file(folder / utf8_path(std::string(kLauncherFilesName)), kFileListLimit);
  if (!text) return std::nullopt;
  auto record = field_table::read_document(*text, "LauncherFiles", kLauncherFilesFields);
  // A files record written for version 1.0 beside a .product.json saying 1.1 reads as none, so its
  // paths are not used.
  if (!record || record->id != *product.id || record->version != *product.version || record->hash != *product.hash) {
    return std::nullopt;
  }
  return std::move(record->files);
}

}  // namespace q472
