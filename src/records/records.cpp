#include "records/records.h"
#include "core/files.h"

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/json.h"
#include "core/text.h"
#include "records/strict_json.h"

namespace {

using Kind = StrictValue::Kind;
using Fail = tl::unexpected<std::string>;

Fail type_error(const StrictValue& v, std::string_view expected) {
  return Fail(fmt::format("invalid type: {}, expected {} at line {} column {}", v.describe(), expected, v.line,
                          v.column));
}

tl::expected<void, std::string> read_text(const StrictValue& v, std::string& out) {
  if (v.kind != Kind::String) return type_error(v, "a string");
  out = v.text;
  return {};
}

tl::expected<void, std::string> read_count(const StrictValue& v, std::uint64_t& out) {
  if (v.kind != Kind::Unsigned) return type_error(v, "u64");
  out = v.unsigned_value;
  return {};
}

tl::expected<void, std::string> read_signed(const StrictValue& v, std::int64_t& out) {
  if (v.kind == Kind::Negative) {
    out = v.negative_value;
    return {};
  }
  if (v.kind == Kind::Unsigned && v.unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.unsigned_value);
    return {};
  }
  return type_error(v, "i64");
}

// One field of a record: its key and how to read it into the record.
template <class R>
struct Field {
  std::string_view key;
  std::function<tl::expected<void, std::string>(const StrictValue&, R&)> read;
};

// Reads a record from an object (by key) or an array (by position).
template <class R>
tl::expected<R, std::string> read_record(const StrictValue& v, std::string_view type_name,
                                         const std::vector<Field<R>>& fields) {
  R r{};
  if (v.kind == Kind::Object) {
    for (const auto& [key, value] : v.members)
      for (const auto& f : fields)
        if (f.key == key) {
          if (auto ok = f.read(value, r); !ok) return Fail(ok.error());
          break;
        }
    return r;
  }
  if (v.kind == Kind::Array) {
    if (v.items.size() > fields.size())
      return Fail(fmt::format("invalid length {}, expected struct {} with {} elements at line {} column {}",
                              v.items.size(), type_name, fields.size(), v.line, v.column));
    for (std::size_t i = 0; i < v.items.size(); ++i)
      if (auto ok = fields[i].read(v.items[i], r); !ok) return Fail(ok.error());
    return r;
  }
  return type_error(v, fmt::format("struct {}", type_name));
}

template <class T, class R>
auto list_of(std::vector<T> R::*member, std::function<tl::expected<T, std::string>(const StrictValue&)> read_one) {
  return [member, read_one](const StrictValue& v, R& r) -> tl::expected<void, std::string> {
    if (v.kind != Kind::Array) return type_error(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
      auto one = read_one(item);
      if (!one) return Fail(one.error());
      out.push_back(std::move(*one));
    }
    r.*member = std::move(out);
    return {};
  };
}

tl::expected<Entry, std::string> read_entry(const StrictValue& v) {
  static const std::vector<Field<Entry>> fields = {
      {"path", [](const StrictValue& x, Entry& e) { return read_text(x, e.path); }},
      {"size", [](const StrictValue& x, Entry& e) { return read_count(x, e.size); }},
      {"sha256", [](const StrictValue& x, Entry& e) { return read_text(x, e.sha256); }},
      {"pack",
       [](const StrictValue& x, Entry& e) -> tl::expected<void, std::string> {
         if (x.kind == Kind::Null) {
           e.pack.reset();
           return {};
         }
         std::uint64_t n = 0;
         if (auto ok = read_count(x, n); !ok) return ok;
         e.pack = n;
         return {};
       }},
      {"at", [](const StrictValue& x, Entry& e) { return read_count(x, e.at); }},
      {"name", [](const StrictValue& x, Entry& e) { return read_text(x, e.name); }},
  };
  return read_record<Entry>(v, "Entry", fields);
}

tl::expected<Pack, std::string> read_pack(const StrictValue& v) {
  static const std::vector<Field<Pack>> fields = {
      {"sha256", [](const StrictValue& x, Pack& p) { return read_text(x, p.sha256); }},
      {"size", [](const StrictValue& x, Pack& p) { return read_count(x, p.size); }},
  };
  return read_record<Pack>(v, "Pack", fields);
}

tl::expected<Manifest, std::string> read_manifest(const StrictValue& v) {
  static const std::vector<Field<Manifest>> fields = {
      {"build", [](const StrictValue& x, Manifest& m) { return read_signed(x, m.build); }},
      {"name", [](const StrictValue& x, Manifest& m) { return read_text(x, m.name); }},
      {"files", list_of<Entry, Manifest>(&Manifest::files, read_entry)},
      {"packs", list_of<Pack, Manifest>(&Manifest::packs, read_pack)},
      {"launcher",
       [](const StrictValue& x, Manifest& m) -> tl::expected<void, std::string> {
         if (x.kind == Kind::Null) {
           m.launcher.reset();
           return {};
         }
         auto e = read_entry(x);
         if (!e) return Fail(e.error());
         m.launcher = std::move(*e);
         return {};
       }},
  };
  return read_record<Manifest>(v, "Manifest", fields);
}

tl::expected<FileRow, std::string> read_file_row(const StrictValue& v) {
  static const std::vector<Field<FileRow>> fields = {
      {"path", [](const StrictValue& x, FileRow& r) { return read_text(x, r.path); }},
      {"size", [](const StrictValue& x, FileRow& r) { return read_count(x, r.size); }},
      {"sha256", [](const StrictValue& x, FileRow& r) { return read_text(x, r.sha256); }},
  };
  return read_record<FileRow>(v, "FileRow", fields);
}

tl::expected<FileList, std::string> read_file_list(const StrictValue& v) {
  static const std::vector<Field<FileList>> fields = {
      {"version", [](const StrictValue& x, FileList& l) { return read_text(x, l.version); }},
      {"platform", [](const StrictValue& x, FileList& l) { return read_text(x, l.platform); }},
      {"files", list_of<FileRow, FileList>(&FileList::files, read_file_row)},
  };
  return read_record<FileList>(v, "FileList", fields);
}

Json entry_json(const Entry& e) {
  Json j = Json::object();
  j["path"] = e.path;
  j["size"] = e.size;
  j["sha256"] = e.sha256;
  if (e.pack) j["pack"] = *e.pack;
  if (e.at != 0) j["at"] = e.at;
  if (!e.name.empty()) j["name"] = e.name;
  return j;
}

std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

tl::expected<Manifest, std::string> read_manifest_json(std::string_view bytes) {
  auto v = parse_strict_json(bytes);
  if (!v) return Fail(v.error());
  return read_manifest(*v);
}

tl::expected<FileList, std::string> read_file_list_json(std::string_view bytes) {
  auto v = parse_strict_json(bytes);
  if (!v) return Fail(v.error());
  return read_file_list(*v);
}

std::string write_entry_json(const Entry& e) { return compact(entry_json(e)); }

std::string write_manifest_json(const Manifest& m) {
  Json j = Json::object();
  j["build"] = m.build;
  j["name"] = m.name;
  j["files"] = Json::array();
  for (const auto& e : m.files) j["files"].push_back(entry_json(e));
  j["packs"] = Json::array();
  for (const auto& p : m.packs) {
    Json pj = Json::object();
    pj["sha256"] = p.sha256;
    pj["size"] = p.size;
    j["packs"].push_back(std::move(pj));
  }
  j["launcher"] = m.launcher ? entry_json(*m.launcher) : Json(nullptr);
  return compact(j);
}

std::string write_file_list_json(const FileList& l) {
  Json j = Json::object();
  j["version"] = l.version;
  j["platform"] = l.platform;
  j["files"] = Json::array();
  for (const auto& r : l.files) {
    Json rj = Json::object();
    rj["path"] = r.path;
    rj["size"] = r.size;
    rj["sha256"] = r.sha256;
    j["files"].push_back(std::move(rj));
  }
  return compact(j);
}

std::optional<Manifest> read_installed(const std::filesystem::path& install_dir) {
  const auto text = read_whole_file(data_dir(install_dir) / "installed.json");
  if (!text) return std::nullopt;
  auto m = read_manifest_json(*text);
  if (!m) return std::nullopt;
  return std::move(*m);
}

bool list_path_ok(std::string_view path) {
  if (path.empty()) return true;  // an empty path is a question for its user
  if (is_path_separator(path.front())) return false;
  bool first = true;
  return for_each_path_part(path, [&](std::string_view comp) {
    if (comp.empty()) return true;
    if (comp == "..") return false;
    if (comp == ".") {
      if (first) return false;
    } else if (comp.find(':') != std::string_view::npos) {
      return false;  // a drive ("C:x") or other prefix
    }
    first = false;
    return true;
  });
}
