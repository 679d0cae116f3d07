// [SECTION] control  [SECTION] path rule  [SECTION] serving files and faults
#include "q472-host/file_host.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace q472_host {

// ---------------------------------------------------------------- [SECTION] control
void HostControl::set_fault(const std::string& path, Fault fault) {
  // Replaces any fault already planned for that path. The key is the request path with the site
  // prefix removed, which is how the site handler looks it up.
  std::lock_guard lock(mutex_);
  faults_[path] = std::move(fault);
}

void HostControl::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> HostControl::take_fault(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(path);
  if (it == faults_.end()) return std::nullopt;
  // The fault is copied before it is counted down, so the request that uses up its last time still
  // gets it.
  Fault f = it->second;
  // A times value of zero or below is never counted down and stays until clear_faults. With times
  // 2, the first request takes it to 1 and the second takes it to 0, which erases it.
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return f;
}

// Every request is counted, faulted or not. Only the newest headers of each path are kept.
void HostControl::record(const std::string& path, const httplib::Headers& headers) {
  std::lock_guard lock(mutex_);
  ++hits_[path];
  ++total_;
  headers_[path] = headers;
}

std::uint64_t HostControl::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // find rather than operator[], so a const read adds no entry; a path never requested reads as 0.
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::uint64_t HostControl::total_hits() const {
  std::lock_guard lock(mutex_);
  return total_;
}

httplib::Headers HostControl::last_headers(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = headers_.find(path);
  return it == headers_.end() ? httplib::Headers{} : it->second;
}

// ---------------------------------------------------------------- [SECTION] path rule
std::optional<fs::path> site_relative_path(std::string_view request_path) {
  // The path must start with '/'. The bare "/" names no file, so it gives none.
  if (request_path.empty() || request_path.front() != '/') return std::nullopt;
  request_path.remove_prefix(1);
  if (request_path.empty()) return std::nullopt;
  fs::path rel;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = request_path.find('/', start);
    const std::string_view part =
        request_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A path is refused if any part fails. "/a//b" and "/a/" give an empty part. The
    // three-character view keeps the NUL byte, which a plain literal would end before. A colon
    // refuses drive names.
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
      return std::nullopt;
    rel /= std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return rel;
}

// ---------------------------------------------------------------- [SECTION] serving
namespace {

// The type comes from the extension alone. It also decides below whether a body is sent whole and
// gzipped or streamed.
std::string content_type_of(const fs::path& p) {
  const auto ext = p.extension().string();
  if (ext == ".json") return "application/json";
  if (ext == ".signed" || ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

bool read_whole(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Streams [0, size) of the file, 64 KiB at a time; `abort_after` ends the body early
// by dropping the connection.
httplib::ContentProvider file_provider(const fs::path& p, std::optional<std::uint64_t> abort_after,
                                       std::string extra) {
  // The stream and size sit behind shared pointers, so the provider keeps them alive after the
  // handler has returned.
  auto in = std::make_shared<std::ifstream>(p, std::ios::binary);
  auto file_size = std::make_shared<std::uint64_t>(0);
  std::error_code ec;
  *file_size = fs::file_size(p, ec);
  return [in, file_size, abort_after, extra](size_t offset, size_t length, httplib::DataSink& sink) {
    // Returning false ends the body before the announced length, which is how the Cut fault drops
    // the connection.
    if (abort_after && offset >= *abort_after) return false;
    if (offset >= *file_size) {
      // Only the extra tail of a "long" answer lies past the file.
      const size_t from = offset - *file_size;
      // Only the Long fault asks past the file end. For a 10-byte file with extra "x", offset 10
      // gives from 0 and writes one byte.
      return sink.write(extra.data() + from, std::min(length, extra.size() - from));
    }
    // Each call reads at most 64 KiB and never past the file end. For a 100,000-byte file at
    // offset 65,536, n is 34,464.
    std::uint64_t n = std::min<std::uint64_t>({length, 64 * 1024, *file_size - offset});
    // With keep 1000, the first call sends 1000 bytes and the next, at offset 1000, returns false.
    if (abort_after) n = std::min<std::uint64_t>(n, *abort_after - offset);
    std::string buf(n, '\0');
    in->seekg(static_cast<std::streamoff>(offset));
    in->read(buf.data(), static_cast<std::streamsize>(n));
    // A read that comes up short, such as from a file that shrank, ends the body.
    if (static_cast<std::uint64_t>(in->gcount()) != n) return false;
    return sink.write(buf.data(), buf.size());
  };
}

// Text documents compressed once per version of the file, as a CDN keeps them: the
// signed list of a 20,000-file build takes the compressor 80 ms, which a host that
// compressed it for every request would add to every client's check.
class GzipCache {
 public:
  // The file's bytes gzipped; none when it cannot be read or compressed.
  std::shared_ptr<const std::string> get(const fs::path& p, std::uint64_t size) {
    std::error_code ec;
    // The modification time and size together tell whether the kept copy still matches the file. A
    // change makes the next request recompress it.
    const auto stamp = fs::last_write_time(p, ec);
    // A file whose time cannot be read gets no gzip, and the caller falls back to the plain body.
    if (ec) return nullptr;
    std::lock_guard lock(mutex_);
    auto& slot = kept_[p];
    if (!slot.gz || slot.stamp != stamp || slot.size != size) {
      std::string body;
      // This refuses a file that changed between the size query and the read, so a kept copy
      // always matches the size given.
      if (!read_whole(p, body) || body.size() != size) return nullptr;
      slot = {stamp, size, gzip(body)};
    }
    return slot.gz;
  }

 private:
  static std::shared_ptr<const std::string> gzip(const std::string& body) {
    z_stream z{};
    // 15 + 16: a gzip wrapper, which every client that asks for "gzip" reads.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    // deflateBound gives room for the whole output, so one deflate call with Z_FINISH can end the
    // stream. Any result but Z_STREAM_END gives none.
    std::string out(deflateBound(&z, body.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) return nullptr;
    return std::make_shared<const std::string>(std::move(out));
  }
  struct Kept {
    fs::file_time_type stamp;
    std::uint64_t size = 0;
    std::shared_ptr<const std::string> gz;
  };
  std::mutex mutex_;
  std::map<fs::path, Kept> kept_;
};

bool accepts_gzip(const httplib::Request& req) {
  return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
}

}  // namespace

void mount_site(httplib::Server& server, const fs::path& root_in, SiteOptions options) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(root_in, ec);
  // A trailing separator leaves an empty last element that no file path shares, so "/srv/site/"
  // becomes "/srv/site".
  if (root.filename().empty()) root = root.parent_path();
  // The prefix's regex characters are escaped. "/files" gives "/files/.*", and "" gives "/.*",
  // which is every GET.
  const std::string pattern = std::regex_replace(options.url_prefix, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "/.*";
  auto control = options.control;
  const std::string prefix = options.url_prefix;

  auto gzipped = std::make_shared<GzipCache>();
  server.Get(pattern, [root, control, prefix, gzipped](const httplib::Request& req, httplib::Response& res) {
    // The leading '/' stays. "/files/list.json" under "/files" gives "/list.json", the key for
    // faults and hits.
    const std::string path = req.path.substr(prefix.size());
    if (control) control->record(path, req.headers);
    // The fault is counted down even when the request goes on to a 404.
    std::optional<Fault> fault = control ? control->take_fault(path) : std::nullopt;
    // Status and Redirect faults answer before any file lookup, so they work for paths with no
    // file.
    if (fault && fault->kind == Fault::Kind::Status) {
      res.status = fault->status;
      res.set_content("refused by the test host\n", "text/plain");
      return;
    }
    if (fault && fault->kind == Fault::Kind::Redirect) {
      res.status = 302;
      res.set_header("Location", fault->location);
      return;
    }

    auto rel = site_relative_path(path);
    std::error_code ec2;
    const fs::path file = rel ? fs::weakly_canonical(root / *rel, ec2) : fs::path();
    // A symbolic link inside the site must not lead out of it either.
    const auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    // is_regular_file also turns away folders and anything else that is not a plain file.
    if (!rel || ec2 || root_end != root.end() || !fs::is_regular_file(file, ec2)) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    (void)file_it;
    const std::uint64_t size = fs::file_size(file, ec2);
    const std::string type = content_type_of(file);

    if (fault && fault->kind == Fault::Kind::Corrupt) {
      std::string body;
      read_whole(file, body);
      // XOR with 0x5a changes the middle byte but keeps the length. An empty file becomes "x", so
      // its body still differs.
      if (!body.empty()) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5a);
      else body = "x";
      res.set_content(body, "application/octet-stream");
      return;
    }
    if (fault && fault->kind == Fault::Kind::Short) {
      std::string body;
      read_whole(file, body);
      // set_content's length matches the cut body. A keep beyond the file size sends the whole
      // file.
      body.resize(std::min<std::uint64_t>(fault->keep, body.size()));
      res.set_content(body, "application/octet-stream");
      return;
    }
    if (fault && fault->kind == Fault::Kind::Long) {
      // The announced length covers the file and the extra tail, so the provider is asked past the
      // file end.
      res.set_content_provider(size + fault->extra.size(), "application/octet-stream",
                               file_provider(file, std::nullopt, fault->extra));
      return;
    }
    if (fault && fault->kind == Fault::Kind::Cut) {
      // The full size is announced but the provider stops at keep.
      res.set_content_provider(size, "application/octet-stream", file_provider(file, fault->keep, ""));
      return;
    }
    // Text documents go whole, gzipped for a client that asks.
    if (type != "application/octet-stream" && size <= 16 * 1024 * 1024) {
      // An empty file skips gzip and goes as an empty plain body.
      if (accepts_gzip(req) && size > 0) {
        if (auto gz = gzipped->get(file, size)) {
          // A body of known length from a provider goes as it is: the server does not
          // compress it again.
          res.set_header("Content-Encoding", "gzip");
          res.set_content_provider(gz->size(), type.c_str(),
                                   [gz](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // The provider is given the gzipped bytes' own size, so
                                     // offsets index the gzipped bytes, not the file.
                                     return sink.write(gz->data() + offset, std::min(length, gz->size() - offset));
                                   });
          return;
        }
      }
      std::string body;
      read_whole(file, body);
      res.set_content(body, type.c_str());
      return;
    }
    // Binary files, and text over 16 MiB, are streamed and never held whole in memory.
    res.set_content_provider(size, type.c_str(), file_provider(file, std::nullopt, ""));
  });
}

}  // namespace q472_host
