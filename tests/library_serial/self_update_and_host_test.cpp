// The launcher's update from the product list's own row, and the library host's
// access-code rule.
#include <gtest/gtest.h>

#include <thread>

#include "core/hash.h"
#include "library_host_fixture.h"
#include "products/library_self_update.h"

using namespace q472;

namespace library_test {
namespace {

using testing_support::read_file;
using testing_support::write_file;

class SelfUpdate : public LibraryHost {
 protected:
  // Runs the update on its own thread and joins it, then takes the outcome from the slot. If no
  // outcome was left there, the test fails and "no outcome" is returned as the error. On success
  // the value tells whether the executable was replaced.
  SelfUpdateOutcome run(const SelfRow& row) {
    SelfUpdateSlot slot;
    std::thread(library_self_update, row, std::string(kHost), exe_, client(), slot).join();
    auto outcome = slot.take();
    EXPECT_TRUE(outcome);
    return outcome.value_or(tl::unexpected(std::string("no outcome")));
  }
  // Publishes the body as the new launcher on the site and describes it in a row with its url,
  // size and hash.
  SelfRow row_for(const std::string& body) {
    write_file(site() / "library/launcher/new.exe", body);
    return SelfRow{3, url("/library/launcher/new.exe"), body.size(), hex_digest(body)};
  }
  fs::path exe_ = temp_ / "app/Q472 Launcher.exe";
};

// The hash in capitals still matches the running file, so the update reports nothing to do without
// asking the host for anything.
TEST_F(SelfUpdate, SameHashInCapitalsIsCurrentWithoutARequest) {
  write_file(exe_, "running");
  SelfRow row = row_for("running");
  for (auto& c : row.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  clear_requests();
  auto r = run(row);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(requests().empty());
}

TEST_F(SelfUpdate, ReplacesTheExecutableAndKeepsTheOldOne) {
  write_file(exe_, "running");
  SelfRow row = row_for("the new launcher");
  row.size = 0;  // no size comparison; the hash still decides
  auto r = run(row);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_file(exe_), "the new launcher");
  EXPECT_EQ(read_file(temp_ / "app/Q472 Launcher.exe.old"), "running");
  EXPECT_FALSE(fs::exists(temp_ / "app/Q472 Launcher.exe.new"));
}

// A row naming another host or plain http is refused. A download whose hash is wrong is reported
// under the url. None of these leave a .new file, and the running executable stays as it was.
TEST_F(SelfUpdate, RefusalsAndDamageLeaveNoNewFile) {
  write_file(exe_, "running");
  SelfRow row = row_for("the new launcher");
  SelfRow other = row;
  other.url = "https://127.0.0.6/library/launcher/new.exe";
  EXPECT_EQ(run(other).error(), other.url + ": not 127.0.0.5, refused");
  SelfRow plain = row;
  plain.url = "http://127.0.0.5/library/launcher/new.exe";
  EXPECT_EQ(run(plain).error(), plain.url + ": not https, refused");
  SelfRow damaged = row;
  damaged.sha256 = hex_digest("something else");
  EXPECT_EQ(run(damaged).error(), row.url + ": damaged (its hash does not match)");
  EXPECT_FALSE(fs::exists(temp_ / "app/Q472 Launcher.exe.new"));
  EXPECT_EQ(read_file(exe_), "running");
}

// With no executable there is no hash to compare, so the file is fetched even though the row
// describes an empty one. The test only checks that exactly one request was made and that a
// failure leaves no .new file.
TEST_F(SelfUpdate, AnUnreadableExecutableIsAlwaysFetched) {
  fs::create_directories(exe_.parent_path());  // no file at the path: its hash is none
  SelfRow row = row_for("");
  clear_requests();
  auto r = run(row);  // the row describes an empty file, as the missing one "is"
  EXPECT_EQ(count_requests("/library/launcher/new.exe"), 1u);
  if (!r) {
    EXPECT_FALSE(fs::exists(temp_ / "app/Q472 Launcher.exe.new")) << r.error();
  }
}

class CodedHost : public LibraryHost {
 protected:
  // The code is set in the constructor so it is already in place when SetUp mounts the host with
  // it.
  CodedHost() { code_ = "open sesame"; }
};

// The file list of a locked product is served freely, but its archive and blobs need the exact
// code. The marker file that locks the product is never served, not even with the code.
TEST_F(CodedHost, ArchivesAndBlobsOfMarkedProductsNeedTheCodeButNotTheFileList) {
  testing_support::TempDir src;
  write_file(src / "f.txt", "f");
  publish(src.path(), spec("locked", "1", true, true));
  publish(src.path(), spec("free", "1", true, false));
  // Turns a request's result into 200, 403 or 404; any failure other than a 403 counts as 404.
  const auto status = [&](const std::string& path, const std::string& code) {
    auto got = http_get(client(), url(path), kHost, code);
    return got ? 200 : (got.error().find("the host said 403") != std::string::npos ? 403 : 404);
  };
  EXPECT_EQ(status("/library/locked/1.zip", ""), 403);
  EXPECT_EQ(status("/library/locked/1.zip", "wrong"), 403);
  EXPECT_EQ(status("/library/locked/1.zip", "open sesame"), 200);
  EXPECT_EQ(status("/library/locked/files.json", ""), 200);
  EXPECT_EQ(status("/library/locked/blobs/" + hex_digest("f"), ""), 403);
  EXPECT_EQ(status("/library/locked/blobs/" + hex_digest("f"), "open sesame"), 200);
  EXPECT_EQ(status("/library/locked/.needs_code", "open sesame"), 404);
  EXPECT_EQ(status("/library/free/1.zip", ""), 200);
  EXPECT_EQ(status("/library/products.json", ""), 200);
  // An encoded ".." in the path does not climb out into another folder's blobs.
  EXPECT_EQ(status("/library/%2e%2e/blobs/" + hex_digest("f"), ""), 404);
  auto list = fetch_text(client(), url("/library/products.json"), kHost).and_then(parse_products);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->products.size(), 2u);
  // The locked product comes first in the list, carries its code mark and has a blobs url; the
  // free one has an empty blobs url.
  EXPECT_EQ(list->products[0].needs_code, 1);
  EXPECT_EQ(list->products[0].blobs_url, url("/library/locked/blobs"));
  EXPECT_EQ(list->products[1].blobs_url, "");
}

}  // namespace
}  // namespace library_test
