/*
 * Publishes a folder as a library product into a site: it hashes each file, writes a zip archive,
 * sets or clears an access-code marker, optionally copies blobs and writes files.json, and puts
 * the product's row into library/products.json. publish_product_main parses the options and calls
 * publish_product, or calls publish_demo_products, which makes small folders of its own and
 * publishes each one through publish_product. Every file goes in place through write_file_atomic
 * or a rename, with kServed permissions. The row and the product list come last, after the files
 * they name.
 */
#include "q472-publish/product.h"

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "core/text.h"
#include "core/hash.h"
#include "platform/atomic_file.h"
#include "platform/file_hash.h"
#include "platform/file_stream.h"
#include "products/folder_files.h"
#include "records/records.h"

using namespace q472;

namespace q472_publish {

namespace fs = std::filesystem;

namespace {

std::string err(const fs::path& p, const std::error_code& ec) { return fmt::format("{}: {}", path_text(p), ec.message()); }

// The web server reads the site as another user: every file the site gets is readable
// by all, whatever the publisher's umask or the source file's mode.
constexpr fs::perms kServed =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Every text file the site gets here (the marker, files.json and products.json) goes through this,
// so each is put in place with kServed whatever the umask.
tl::expected<void, std::string> write_all(const fs::path& path, const std::string& bytes) {
  if (const std::error_code ec = write_file_atomic(path, bytes, kServed)) return tl::unexpected(err(path, ec));
  return {};
}

// Copies a product file into the site as the site's own file (never a link to the
// team's folder, whose later edits must not change a served blob), put in place only
// when its bytes are those of the hash it is named by.
tl::expected<void, std::string> copy_blob(const fs::path& source, const fs::path& target, const std::string& sha) {
  // Set inside the writer so that a hash mismatch can be told apart from an I/O error. The
  // errc::interrupted returned with it only makes the write fail.
  bool changed = false;
  const std::error_code ec = write_file_atomic(
      target,
      [&](std::FILE* out) -> std::error_code {
        Sha256 hash;
        std::string buffer(1 << 20, '\0');
        std::error_code write_error;
        // After a write error the rest of the file is still read and hashed, but no longer
        // written; the first write error is kept and returned once reading ends.
        const std::error_code read_error = read_file_in_blocks(source, buffer, [&](std::string_view block) {
          hash.update(block);
          if (!write_error && std::fwrite(block.data(), 1, block.size(), out) != block.size()) write_error = errno_code(errno);
        });
        if (read_error) return read_error;
        if (write_error) return write_error;
        // The copy is checked against the hash computed earlier in publish_product, so a source
        // edited between hashing and copying is refused.
        if (hash.digest_final().hex() != sha) {
          changed = true;
          return std::make_error_code(std::errc::interrupted);
        }
        return {};
      },
      kServed);
  if (changed) return tl::unexpected(fmt::format("{}: changed while read", path_text(source)));
  if (ec) return tl::unexpected(err(target, ec));
  return {};
}

// Whether deflating the file gains anything, judged on a sample: up to four blocks of
// 64 KiB spread over it (the whole file when it is small). Already dense data (media,
// packed or encrypted files) deflates to slightly more than it is, and storing it
// spares the player's unpack the inflating for nothing.
bool worth_deflating(const fs::path& file, std::uint64_t size) {
  constexpr std::uint64_t kBlock = 64 * 1024;
  if (size == 0) return false;
  std::FILE* in = open_file_for_reading(file);
  // A file that cannot be opened is taken as worth deflating, which is the default choice.
  if (in == nullptr) return true;
  std::string sample;
  const std::uint64_t blocks = size <= 4 * kBlock ? 1 : 4;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    // Blocks start evenly from 0 to size - kBlock. For a 1 MiB file, (1048576 - 65536) / 3 =
    // 327680, so the starts are 0, 327680, 655360 and 983040, and the last block ends exactly at
    // the file's end.
    const std::uint64_t at = blocks == 1 ? 0 : (size - kBlock) / 3 * i;
    // A small file is one block of its whole size, and the bound also keeps a block from running
    // past the end.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(blocks == 1 ? size : kBlock, size - at));
    std::string block(want, '\0');
    if (std::fseek(in, static_cast<long>(at), SEEK_SET) != 0) break;
    block.resize(std::fread(block.data(), 1, want, in));
    sample += block;
  }
  std::fclose(in);
  if (sample.empty()) return true;
  uLongf packed = compressBound(static_cast<uLong>(sample.size()));
  std::string out(packed, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &packed, reinterpret_cast<const Bytef*>(sample.data()),
                static_cast<uLong>(sample.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return true;
  // Less than about 1.5 % saved is not worth an inflate on every player's machine.
  return packed < sample.size() - sample.size() / 64;
}

// Writes the archive under a hidden temporary name beside it and puts it in place
// whole, readable by the web server: the archive players may be fetching stays served
// until the new one is complete.
tl::expected<void, std::string> make_zip(const fs::path& from, const std::vector<std::string>& files,
                                         const fs::path& target, bool store) {
  // The process id keeps two publishers from sharing a part file. A stale one is removed first
  // because ZIP_EXCL refuses an existing file.
  const fs::path part = target.parent_path() / fmt::format(".{}.{}.part", target.filename().string(), ::getpid());
  std::error_code ec;
  fs::remove(part, ec);
  int code = 0;
  zip_t* za = zip_open(part.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (za == nullptr) return tl::unexpected(fmt::format("{}: cannot create the zip ({})", path_text(target), code));
  for (const auto& rel : files) {
    const fs::path src = from / utf8_path(rel);
    // libzip reads the file's bytes only when zip_close writes the archive, so read errors surface
    // there.
    zip_source_t* source = zip_source_file(za, src.c_str(), 0, -1);
    if (source == nullptr) {
      const std::string text = zip_strerror(za);
      zip_discard(za);
      return tl::unexpected(fmt::format("{}: {}", path_text(src), text));
    }
    // ZIP_FL_OVERWRITE replaces an entry of the same name. On failure the source was not taken by
    // the archive, so it is freed here.
    const zip_int64_t index = zip_file_add(za, rel.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      const std::string text = zip_strerror(za);
      zip_discard(za);
      return tl::unexpected(fmt::format("{}: {}", rel, text));
    }
    // With store set, every entry is stored. Otherwise each file is sampled on its own.
    const bool deflate = !store && worth_deflating(src, fs::file_size(src, ec));
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  // A failed zip_close leaves the handle open, so it is discarded and the part file is removed.
  if (zip_close(za) != 0) {
    const std::string text = zip_strerror(za);
    zip_discard(za);
    fs::remove(part, ec);
    return tl::unexpected(fmt::format("{}: {}", path_text(target), text));
  }
  // Permissions are set before the rename, so the archive is readable the moment it replaces the
  // old one.
  fs::permissions(part, kServed, fs::perm_options::replace, ec);
  if (!ec) fs::rename(part, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return tl::unexpected(err(target, ec));
  }
  return {};
}

}  // namespace

tl::expected<nlohmann::ordered_json, std::string> publish_product(const fs::path& from, const fs::path& site,
                                                                  const ProductSpec& spec) {
  using Fail = tl::unexpected<std::string>;
  // The id becomes one folder name under library/, so it must be non-empty, pass list_path_ok and
  // hold no slash or backslash.
  if (spec.id.empty() || !list_path_ok(spec.id) || spec.id.find_first_of("/\\") != std::string::npos) {
    return Fail(fmt::format("{}: not a usable product id", spec.id));
  }
  if (!fs::is_directory(from)) return Fail(fmt::format("{}: not a folder", path_text(from)));
  // Sorting fixes the order of the file list and of the archive entries, whatever order list_files
  // gives.
  std::vector<std::string> files = list_files(from);
  std::sort(files.begin(), files.end());

  const fs::path dir = site / "library" / utf8_path(spec.id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(err(dir, ec));

  FileList list;
  list.version = spec.version;
  list.platform = spec.platform;
  for (const auto& rel : files) {
    const fs::path p = from / utf8_path(rel);
    // These hashes are computed once. They name the blobs, fill files.json, and copy_blob checks
    // each copy against them.
    auto h = sha256_file(p);
    if (!h) return Fail(h.error());
    list.files.push_back({rel, fs::file_size(p, ec), *h});
  }

  // For example, id "testbed" with version "1.0" gives library/testbed/1.0.zip. With no version it
  // gives library/testbed/testbed.zip.
  const std::string archive_name = fmt::format("{}.zip", spec.version.empty() ? spec.id : spec.version);
  const fs::path archive = dir / utf8_path(archive_name);
  // An archive of the same name is replaced whole. The row's hash is then taken from the file
  // actually written.
  if (auto z = make_zip(from, files, archive, spec.store); !z) return Fail(z.error());
  auto archive_hash = sha256_file(archive);
  if (!archive_hash) return Fail(archive_hash.error());

  const fs::path marker = dir / ".needs_code";
  if (spec.needs_code) {
    if (auto w = write_all(marker, "1\n"); !w) return Fail(w.error());
  } else {
    // A product published again without --code loses its marker. A failed removal, such as when
    // there is no marker, is ignored.
    fs::remove(marker, ec);
  }

  std::string blobs_url;
  if (spec.with_files) {
    // Blobs behind the access code live in the product's own folder. All other products share the
    // site-wide blobs folder, where a blob is named only by its hash.
    const fs::path blobs = spec.needs_code ? dir / "blobs" : site / "blobs";
    fs::create_directories(blobs, ec);
    if (ec) return Fail(err(blobs, ec));
    for (const auto& row : list.files) {
      const fs::path target = blobs / row.sha256;
      // An existing blob is kept only when it has one link and others may read it. Any other case,
      // including an error while checking, copies it again over the old one.
      if (fs::exists(target, ec) && fs::hard_link_count(target, ec) == 1 &&
          (fs::status(target, ec).permissions() & fs::perms::others_read) != fs::perms::none)
        continue;
      if (auto c = copy_blob(from / utf8_path(row.path), target, row.sha256); !c) return Fail(c.error());
    }
    // files.json is written only after every blob it names is in place.
    if (auto w = write_all(dir / "files.json", write_file_list_json(list)); !w) return Fail(w.error());
    // Only the product's own blob folder gets a URL. For shared blobs the row's blobs_url stays
    // empty.
    if (spec.needs_code) blobs_url = fmt::format("{}/library/{}/blobs", spec.base_url, spec.id);
  }

  nlohmann::ordered_json row;
  row["id"] = spec.id;
  row["game"] = spec.game;
  row["name"] = spec.name;
  row["version"] = spec.version;
  row["platform"] = spec.platform;
  row["url"] = fmt::format("{}/library/{}/{}", spec.base_url, spec.id, archive_name);
  row["size"] = fs::file_size(archive, ec);
  row["hash"] = *archive_hash;
  row["notes"] = spec.notes;
  // needs_code is stored as the number 1 or 0, not as a JSON boolean.
  row["needs_code"] = spec.needs_code ? 1 : 0;
  row["exe"] = spec.exe;
  // With --no-files the row's files URL is the empty string.
  row["files"] = spec.with_files ? fmt::format("{}/library/{}/files.json", spec.base_url, spec.id) : "";
  row["blobs_url"] = blobs_url;

  const fs::path list_path = site / "library" / "products.json";
  // This is used when products.json cannot be opened. A file that exists but is not a JSON object
  // stops the publish rather than being overwritten.
  nlohmann::ordered_json doc = {{"version", 1}, {"products", nlohmann::ordered_json::array()}};
  if (std::ifstream in(list_path, std::ios::binary); in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      return Fail(fmt::format("{}: not a product list", path_text(list_path)));
    }
    doc = std::move(parsed);
    // Other top-level keys of the existing list are kept. A missing or non-array products entry is
    // reset to an empty array.
    if (!doc.contains("products") || !doc["products"].is_array()) doc["products"] = nlohmann::ordered_json::array();
  }
  auto& rows = doc["products"];
  bool replaced = false;
  // Every object row with this id is replaced, so duplicates all get the new row. If none matches,
  // the row is appended.
  for (auto& r : rows) {
    if (r.is_object() && r.value("id", "") == spec.id) {
      r = row;
      replaced = true;
    }
  }
  if (!replaced) rows.push_back(row);
  // The list is written last, so it only names an archive and blobs that are already in place.
  if (auto w = write_all(list_path, doc.dump(2) + "\n"); !w) return Fail(w.error());
  return row;
}

tl::expected<std::vector<nlohmann::ordered_json>, std::string> publish_demo_products(const fs::path& site,
                                                                                     const std::string& host) {
  struct Demo {
    const char* id;
    const char* name;
    const char* version;
    const char* notes;
    bool needs_code;
    bool with_files;
  };
  const Demo demos[] = {
      {"sandbox", "Q472 Sandbox", "0.1", "A small world to try the controls in. Installed from its archive.", false, false},
      {"testbed", "Q472 Testbed", "1.0", "The playtest build. Its updates download only the files that changed.", false,
       true},
      {"closed-beta", "Q472 Closed Beta", "0.9", "For invited testers: type the access code from your invitation.", true,
       true},
  };
  std::error_code ec;
  // The process id keeps concurrent runs apart. remove_all clears what a run with the same id left
  // behind.
  const fs::path work = fs::temp_directory_path(ec) / fmt::format("q472-demo-products-{}", ::getpid());
  fs::remove_all(work, ec);
  std::vector<nlohmann::ordered_json> rows;
  for (const auto& d : demos) {
    const fs::path from = work / d.id;
    fs::create_directories(from / "Q472" / "data", ec);
    if (ec) return tl::unexpected(err(from, ec));
    if (auto w = write_all(from / "Q472" / "q472_game",
                           fmt::format("#!/bin/sh\necho \"{} {} started with: $*\"\n", d.name, d.version));
        !w) {
      return tl::unexpected(w.error());
    }
    // Each demo gets eight 20000-byte files of letters. For part0, j * 13 % 26 alternates 0 and
    // 13, giving "anan…". The i * 7 offset makes each part differ, and their repetition means they
    // deflate.
    for (int i = 0; i < 8; ++i) {
      std::string bytes;
      for (int j = 0; j < 20000; ++j) bytes += static_cast<char>('a' + (i * 7 + j * 13) % 26);
      if (auto w = write_all(from / "Q472" / "data" / fmt::format("part{}.pak", i), bytes); !w) {
        return tl::unexpected(w.error());
      }
    }
    ProductSpec spec;
    spec.id = d.id;
    spec.name = d.name;
    spec.version = d.version;
    spec.platform = "any";
    spec.notes = d.notes;
    spec.exe = "Q472/q472_game";
    // The demo rows point at the given host, just as rows published from the command line do.
    spec.base_url = "https://" + host;
    spec.needs_code = d.needs_code;
    spec.with_files = d.with_files;
    auto row = publish_product(from, site, spec);
    if (!row) return tl::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  // The temporary folders are removed only after all three demos are published.
  fs::remove_all(work, ec);
  return rows;
}

int publish_product_main(int argc, char** argv) {
  ProductSpec spec;
  bool demo = false;
  fs::path site;
  fs::path from;
  std::string host;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // This matches an option by its prefix and stores what follows the prefix. For example,
    // "--id=sandbox" stores "sandbox" in spec.id.
    const auto value = [&](std::string_view prefix, auto& out) {
      if (a.rfind(prefix, 0) == 0) {
        out = a.substr(prefix.size());
        return true;
      }
      return false;
    };
    std::string text;
    // Paths are read into text first, because the helper assigns std::string.
    if (value("--site=", text)) site = text;
    else if (value("--from=", text)) from = text;
    else if (value("--host=", host)) {}
    else if (value("--id=", spec.id)) {}
    else if (value("--name=", spec.name)) {}
    else if (value("--version=", spec.version)) {}
    else if (value("--game=", spec.game)) {}
    else if (value("--platform=", spec.platform)) {}
    else if (value("--notes=", spec.notes)) {}
    else if (value("--exe=", spec.exe)) {}
    else if (a == "--code") spec.needs_code = true;
    else if (a == "--no-files") spec.with_files = false;
    else if (a == "--store") spec.store = true;
    else if (a == "--demo") demo = true;
    else if (a != "product") {
      std::fprintf(stderr, "q472-publish product: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  // --demo takes effect only with both --site and --host. Without them the run falls through to
  // the checks below and prints the usage.
  if (demo && !site.empty() && !host.empty()) {
    auto rows = publish_demo_products(site, host);
    if (!rows) {
      std::fprintf(stderr, "q472-publish product: %s\n", rows.error().c_str());
      return 1;
    }
    for (const auto& r : *rows) std::printf("%s\n", r.dump().c_str());
    return 0;
  }
  // Only site, folder, id and host are required. The other fields keep their ProductSpec defaults,
  // such as platform "windows".
  if (site.empty() || from.empty() || spec.id.empty() || host.empty()) {
    std::fputs("usage: q472-publish product --demo --site=DIR --host=HOST\n"
               "       q472-publish product --site=DIR --from=FOLDER --id=ID --host=HOST [--name=NAME] "
               "[--version=V] [--game=G] [--platform=P] [--notes=TEXT] [--exe=PATH] [--code] [--no-files] "
               "[--store]\n",
               stderr);
    return 2;
  }
  spec.base_url = "https://" + host;
  auto row = publish_product(from, site, spec);
  if (!row) {
    std::fprintf(stderr, "q472-publish product: %s\n", row.error().c_str());
    return 1;
  }
  // On success the written row is printed as one line of JSON.
  std::printf("%s\n", row->dump().c_str());
  return 0;
}

}  // namespace q472_publish
