/*
 * Reads and writes the Manifest and FileList records. Reading goes through field_table's strict
 * readers, one Field table per record type, with entries and packs read as list items through the
 * same tables. Writing builds compact JSON by hand in a fixed key order, never through a JSON
 * value of the whole record. write_manifest_json and write_manifest_json_pieces share
 * put_manifest, the first reserving the whole text, the second handing it out in pieces.
 */
#include "records/records.h"
#include "core/files.h"
#include "platform/plain_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/json.h"
#include "core/text.h"
#include "records/field_table.h"

namespace q472 {

namespace {

using namespace field_table;

// A key absent from the text leaves its default, so the pack, at and name that put_entry leaves
// out read back as the same values.
const std::array<Field<Entry>, 6> kEntryFields = {{
    {"path", [](Reading& rd, Entry& e) { return read_text(rd, e.path); }},
    {"size", [](Reading& rd, Entry& e) { return read_count(rd, e.size); }},
    {"sha256", [](Reading& rd, Entry& e) { return read_digest(rd, e.sha256); }},
    {"pack",
     [](Reading& rd, Entry& e) {
       if (!read_scalar(rd)) return false;
       // null means no pack and is accepted here, unlike read_count; a string, float or negative
       // number keeps a u64 type fault.
       if (rd.v.kind == Kind::Null)
         e.pack.reset();
       else if (rd.v.kind == Kind::Unsigned)
         e.pack = rd.v.unsigned_value;
       else
         rd.keep(type_error(rd.v, "u64"));
       return true;
     }},
    {"at", [](Reading& rd, Entry& e) { return read_count(rd, e.at); }},
    {"name", [](Reading& rd, Entry& e) { return read_text(rd, e.name); }},
}};

bool read_entry(Reading& rd, Entry& e) { return read_record(rd, e, "Entry", kEntryFields); }

const std::array<Field<Pack>, 2> kPackFields = {{
    {"sha256", [](Reading& rd, Pack& p) { return read_digest(rd, p.sha256); }},
    {"size", [](Reading& rd, Pack& p) { return read_count(rd, p.size); }},
}};

bool read_pack(Reading& rd, Pack& p) { return read_record(rd, p, "Pack", kPackFields); }

// Only files asks read_list to reserve room, estimated from the text's count of '{'.
const std::array<Field<Manifest>, 5> kManifestFields = {{
    {"build", [](Reading& rd, Manifest& m) { return read_signed(rd, m.build); }},
    {"name", [](Reading& rd, Manifest& m) { return read_text(rd, m.name); }},
    {"files", [](Reading& rd, Manifest& m) { return read_list<Entry>(rd, m.files, read_entry, true); }},
    {"packs", [](Reading& rd, Manifest& m) { return read_list<Pack>(rd, m.packs, read_pack); }},
    {"launcher",
     [](Reading& rd, Manifest& m) {
       // The value is read first so null can be told apart; anything else goes to
       // read_record_here, which takes an object or an array, and for a scalar keeps a "struct
       // Entry" fault that fails the whole document.
       if (!rd.reader.value(rd.v)) return false;
       if (rd.v.kind == Kind::Null) {
         m.launcher.reset();
         return true;
       }
       Entry e;
       if (!read_record_here(rd, e, "Entry", kEntryFields)) return false;
       m.launcher = std::move(e);
       return true;
     }},
}};

// The digest stays plain text here: any string is taken as it stands and written back through
// put_text.
const std::array<Field<FileRow>, 3> kFileRowFields = {{
    {"path", [](Reading& rd, FileRow& r) { return read_text(rd, r.path); }},
    {"size", [](Reading& rd, FileRow& r) { return read_count(rd, r.size); }},
    {"sha256", [](Reading& rd, FileRow& r) { return read_text(rd, r.sha256); }},
}};

bool read_file_row(Reading& rd, FileRow& r) { return read_record(rd, r, "FileRow", kFileRowFields); }

const std::array<Field<FileList>, 3> kFileListFields = {{
    {"version", [](Reading& rd, FileList& l) { return read_text(rd, l.version); }},
    {"platform", [](Reading& rd, FileList& l) { return read_text(rd, l.platform); }},
    {"files", [](Reading& rd, FileList& l) { return read_list<FileRow>(rd, l.files, read_file_row); }},
}};

// Written straight into the text, without a JSON value of the whole list. A text of
// printable ASCII without quote or backslash is written as it is; any other goes
// through the JSON writer for its escapes and its replacement of broken UTF-8.
void put_text(std::string& out, const std::string& s) {
  const bool plain = std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
  if (plain) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// The digest's text, as put_text would write it: the 64 hex digits of a digest need
// no escapes and are written straight from its bytes.
void put_digest(std::string& out, const Sha256Digest& d) {
  // When bytes() is truthy the hex digits go straight from the digest; otherwise its hex() text
  // passes through put_text's checks.
  if (d.bytes()) {
    out += '"';
    d.append_hex(out);
    out += '"';
  } else {
    put_text(out, d.hex());
  }
}

void put_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void put_number(std::string& out, auto n) { fmt::format_to(std::back_inserter(out), "{}", n); }

void put_entry(std::string& out, const Entry& e) {
  put_key(out += '{', "path");
  put_text(out, e.path);
  put_key(out += ',', "size");
  put_number(out, e.size);
  put_key(out += ',', "sha256");
  put_digest(out, e.sha256);
  // Each later key is led by a comma appended in the same expression; pack, at and name appear
  // only when set, nonzero or nonempty, so a bare entry has just path, size and sha256.
  if (e.pack) {
    put_key(out += ',', "pack");
    put_number(out, *e.pack);
  }
  if (e.at != 0) {
    put_key(out += ',', "at");
    put_number(out, e.at);
  }
  if (!e.name.empty()) {
    put_key(out += ',', "name");
    put_text(out, e.name);
  }
  out += '}';
}

}  // namespace

// The error is the reader's syntax message when there is one, else the first kept type or length
// fault.
tl::expected<Manifest, std::string> read_manifest_json(std::string_view bytes) {
  return read_document(bytes, "Manifest", kManifestFields);
}

tl::expected<FileList, std::string> read_file_list_json(std::string_view bytes) {
  return read_document(bytes, "FileList", kFileListFields);
}

namespace {

// The written form into `out`; `flush` is called after each entry with what has
// been written so far, and may take it away.
template <class Flush>
void put_manifest(std::string& out, const Manifest& m, Flush flush) {
  // flush runs only after whole entries, so a piece boundary always falls between entries; the
  // packs and the tail stay in out for the caller's final step.
  put_key(out += '{', "build");
  put_number(out, m.build);
  put_key(out += ',', "name");
  put_text(out, m.name);
  put_key(out += ',', "files");
  out += '[';
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    put_entry(i ? out += ',' : out, m.files[i]);
    flush(out);
  }
  put_key(out += "],", "packs");
  out += '[';
  for (std::size_t i = 0; i < m.packs.size(); ++i) {
    put_key(i ? out += ",{" : out += '{', "sha256");
    put_digest(out, m.packs[i].sha256);
    put_key(out += ',', "size");
    put_number(out, m.packs[i].size);
    out += '}';
  }
  put_key(out += "],", "launcher");
  if (m.launcher)
    put_entry(out, *m.launcher);
  else
    out += "null";
  out += '}';
}

}  // namespace

std::string write_manifest_json(const Manifest& m) {
  // Room for the whole text at once: a list's text is a few MiB, and a growing
  // buffer would hold the old and the new copy at its last step.
  std::size_t room = 256 + m.name.size();
  // An entry with a 20-byte path, a 64-digit digest and no name adds 96 + 20 + 64 = 180 bytes;
  // when the estimate falls short the string simply grows.
  for (const Entry& e : m.files) room += 96 + e.path.size() + e.sha256.hex_size() + e.name.size();
  room += m.packs.size() * 128;
  if (m.launcher) room += 96 + m.launcher->path.size() + m.launcher->sha256.hex_size() + m.launcher->name.size();
  std::string out;
  out.reserve(room);
  put_manifest(out, m, [](std::string&) {});
  return out;
}

void write_manifest_json_pieces(const Manifest& m, const std::function<void(std::string_view)>& sink) {
  // A piece is handed over once out reaches 64 KiB after an entry, so it holds at most one entry
  // beyond that; clear() keeps the reserved capacity for the next piece.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string out;
  out.reserve(kPiece + 4096);
  put_manifest(out, m, [&](std::string& text) {
    if (text.size() < kPiece) return;
    sink(text);
    text.clear();
  });
  // The last piece holds the rest, from the packs to the closing brace, so it is never empty.
  sink(out);
}

std::string write_file_list_json(const FileList& l) {
  std::string out;
  put_key(out += '{', "version");
  put_text(out, l.version);
  put_key(out += ',', "platform");
  put_text(out, l.platform);
  put_key(out += ',', "files");
  out += '[';
  for (std::size_t i = 0; i < l.files.size(); ++i) {
    put_key(i ? out += ",{" : out += '{', "path");
    put_text(out, l.files[i].path);
    put_key(out += ',', "size");
    put_number(out, l.files[i].size);
    put_key(out += ',', "sha256");
    put_text(out, l.files[i].sha256);
    out += '}';
  }
  out += "]}";
  return out;
}

std::optional<Manifest> read_installed(const std::filesystem::path& install_dir) {
  const auto text = read_plain_file(data_dir(install_dir) / "installed.json", kInstalledFileLimit);
  // An unread file and a manifest with any fault both give none; the reader's error text is
  // dropped.
  if (!text) return std::nullopt;
  auto m = read_manifest_json(*text);
  if (!m) return std::nullopt;
  return std::move(*m);
}

bool list_path_ok(std::string_view path) {
  if (path.empty()) return true;  // an empty path is a question for its user
  if (is_path_separator(path.front())) return false;
  bool first = true;
  // Empty parts, as in "a//b", are passed over; ".." fails anywhere, "." only as the first named
  // part, so "./a" fails and "a/./b" passes, and any part holding a colon fails.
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

}  // namespace q472
