// The one streamed download loop against a real HTTPS host: what each kind of bad
// body gives, what it counted, and what a sink or the stop flag ends.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "net/stream.h"
#include "support/site_host.h"

using namespace q472;

namespace {
using namespace testing_support;
namespace fs = std::filesystem;
using q472_host::Fault;

class Stream : public ::testing::Test {
 protected:
  void SetUp() override { write_file(host.site() / "blob", body); }

  tl::expected<HttpResponse, HttpError> send() {
    HttpRequest r;
    r.url = host.base() + "/blob";
    return agent.send(r);
  }
  HttpResponse open() {
    auto resp = send();
    EXPECT_TRUE(resp.has_value()) << resp.error().text;
    return std::move(*resp);
  }

  StreamChecks exact() const {
    StreamChecks c;
    c.size = body.size();
    c.limit = body.size();
    c.sha256 = hex_digest(body);
    return c;
  }

  SiteHost host;
  HttpAgent agent{2};
  TempDir dir;
  const std::string body = std::string(150000, 'a') + std::string(150000, 'b');
};

TEST_F(Stream, BadBodiesGiveTheirKindAndWhatTheyCounted) {
  struct Case {
    const char* name;
    Fault fault;
    StreamFailure kind;
    std::optional<std::uint64_t> counted;  // bytes handed to the progress sink, when fixed
  };
  const std::vector<Case> cases = {
      {"short", Fault::short_body(1000), StreamFailure::Mismatch, 1000},
      {"corrupt", Fault::corrupt(), StreamFailure::Mismatch, 300000},
      // The piece that crosses the limit is neither written nor counted.
      {"long", Fault::long_body(std::string(100000, 'x')), StreamFailure::Mismatch, std::nullopt},
      {"cut", Fault::cut(100000), StreamFailure::Read, std::nullopt},
  };
  for (const Case& c : cases) {
    host.control().set_fault("/blob", c.fault);
    auto resp = send();
    // A cut body may already fail while the answer's head is taken.
    if (!resp && c.kind == StreamFailure::Read) continue;
    ASSERT_TRUE(resp.has_value()) << c.name << ": " << resp.error().text;
    std::uint64_t seen = 0;
    auto r = stream_to_file(*resp, dir / "out", exact(), [&](std::uint64_t n) { seen += n; }, nullptr);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().detail;
    EXPECT_EQ(r.error().counted, seen) << c.name;
    if (c.counted) {
      EXPECT_EQ(seen, *c.counted) << c.name;
    }
    EXPECT_LE(seen, body.size()) << c.name;
    // The file holds exactly what was counted: the caller decides whether it goes.
    EXPECT_EQ(fs::file_size(dir / "out"), seen) << c.name;
  }
  host.control().clear_faults();

  auto resp = open();
  std::uint64_t seen = 0;
  auto r = stream_to_file(resp, dir / "out", exact(), [&](std::uint64_t n) { seen += n; }, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().detail;
  EXPECT_EQ(*r, body.size());
  EXPECT_EQ(seen, body.size());
  EXPECT_EQ(read_file(dir / "out"), body);
}

TEST_F(Stream, StopSinkAndFileFailuresEndTheStream) {
  // The flag is read before the first read: nothing is counted.
  {
    auto resp = open();
    std::atomic<bool> stop{true};
    auto r = stream_to_file(resp, dir / "out", exact(), nullptr, &stop);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, StreamFailure::Stopped);
    EXPECT_EQ(r.error().counted, 0u);
  }
  // A sink's failure ends it with the sink's own text; what it took before counts.
  {
    auto resp = open();
    std::string taken;
    CallbackSink sink([&](std::string_view piece) -> tl::expected<void, std::string> {
      if (!taken.empty()) return tl::unexpected(std::string("the sink is full"));
      taken.append(piece);
      return {};
    });
    auto r = stream_body(resp, sink, exact(), nullptr, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, StreamFailure::Write);
    EXPECT_EQ(r.error().detail, "the sink is full");
    EXPECT_EQ(r.error().counted, taken.size());
  }
  // A file that cannot be made fails before the body is read.
  {
    auto resp = open();
    auto r = stream_to_file(resp, dir / "missing" / "out", exact(), nullptr, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, StreamFailure::Create);
    EXPECT_FALSE(r.error().detail.empty());
  }
  // No checks at all: any body is taken whole.
  {
    auto resp = open();
    auto r = stream_to_file(resp, dir / "any", StreamChecks{}, nullptr, nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(read_file(dir / "any"), body);
  }
}

}  // namespace
