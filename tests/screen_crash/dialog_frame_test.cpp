// The crash dialog in headless frames of the app: what it draws where, what each button
// does in each upload state, and the upload itself to a crash backend on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/crash_host.h"
#include "support/tls_fixture.h"
#include "window/screens/crash_dialog.h"
#include "window/frame_fixture.h"

using namespace q472;

using namespace window_test;
using Stage = CrashSendState::Stage;
using testing_support::HttpsServer;
using testing_support::TempDir;

namespace {

const ImVec2 kPanelMin(320, 135), kPanelMax(960, 485);
const ImVec2 kDont(460, 553), kSend(800, 553);  // the middles of rect A and rect B
const ImU32 kNoteBoxFill = IM_COL32(10, 8, 12, 200);

// Frames of the app on the crash dialog, with a clock that moves on by itself.
struct Dialog {
  std::unique_ptr<fw::HeadlessContext> ctx = make_context();
  std::unique_ptr<LauncherApp> app;
  double t = 10.0;

  explicit Dialog(Json config, std::optional<CrashReport> report = test_crash_report()) {
    app = make_app(*ctx, std::move(config), Screen::Crash);
    app->crash_report = std::move(report);
    frame();
    t += 1.0;  // past the fade-in
  }
  ImDrawData* frame(std::optional<ImVec2> at = std::nullopt, bool down = false) {
    ctx->set_pointer(at, down);
    ImDrawData* d = app_frame(*ctx, *app, t);
    t += 0.05;
    return d;
  }
  // Clicks are half a second apart, never a double click.
  void click(ImVec2 at) {
    t += 0.5;
    frame(at, true);
    frame(at, false);
  }
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame();
  }
  bool closed() const {
    for (auto c : ctx->commands)
      if (c == fw::ViewportCommand::Close) return true;
    return false;
  }
  Stage stage() const { return app->crash_send.copy().stage; }
  // Frames until the upload has left Sending (at most 40 s).
  CrashSendState wait_for_outcome() {
    for (int i = 0; i < 800 && stage() == Stage::Sending; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      frame();
    }
    return app->crash_send.copy();
  }
};

Box box_of_colour(ImDrawData* d, ImU32 colour) {
  std::vector<ImDrawVert> vs;
  for (const auto& s : shapes(d))
    for (const auto& v : s.vertices)
      if (v.col == colour) vs.push_back(v);
  return box_of(vs);
}

std::vector<Box> face_boxes(ImDrawData* d, const fw::TextureHandle& face) {
  // Each big button is nine cells of six vertices.
  const auto vs = vertices_of(d, face);
  std::vector<Box> out;
  for (std::size_t i = 0; i + 54 <= vs.size(); i += 54)
    out.push_back(box_of(std::vector<ImDrawVert>(vs.begin() + i, vs.begin() + i + 54)));
  return out;
}

bool is_rect(const Box& b, ImVec2 min, ImVec2 max) {
  return b.x0 == min.x && b.y0 == min.y && b.x1 == max.x && b.y1 == max.y;
}

ImVec2 middle(const Box& b) { return ImVec2((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2); }

Json backend_config(const std::string& base_url) {
  return Json{{"backend_url", base_url + "/"}, {"crash", {{"path", "/crash"}}}};
}

}  // namespace

TEST(CrashDialogFrame, PanelAndButtonPlacesAndOnlyCloseOnceSent) {
  Dialog dialog(Json::object());
  ImDrawData* d = dialog.frame();
  const Box panel = box_of(vertices_of(d, dialog.app->textures.panel));
  EXPECT_TRUE(is_rect(panel, kPanelMin, kPanelMax));
  const auto faces = face_boxes(d, dialog.app->textures.play_n);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_TRUE(is_rect(faces[0], ImVec2(300, 509), ImVec2(620, 597)));
  EXPECT_TRUE(is_rect(faces[1], ImVec2(640, 509), ImVec2(960, 597)));
  // The note box lies inside the content area.
  const Box note = box_of_colour(d, kNoteBoxFill);
  ASSERT_FALSE(note.empty());
  EXPECT_EQ(note.x0, 348);
  EXPECT_EQ(note.x1, 932);
  EXPECT_GT(note.y0, 163);
  EXPECT_LT(note.y1, 457);
  // It fills the room down to the state line's place, not three rows over an empty panel.
  EXPECT_GT(note.y1, 457 - 30) << note.y1;

  dialog.app->crash_send.replace(CrashSendState{Stage::Sent, 5, {}});
  d = dialog.frame();
  const auto sent_faces = face_boxes(d, dialog.app->textures.play_n);
  ASSERT_EQ(sent_faces.size(), 1u);
  EXPECT_TRUE(is_rect(sent_faces[0], ImVec2(640, 509), ImVec2(960, 597)));
  EXPECT_TRUE(vertices_of(d, dialog.app->textures.play_d).empty());
  // Rect A is empty now: a click there does nothing.
  dialog.click(kDont);
  EXPECT_FALSE(dialog.closed());
  dialog.click(kSend);
  EXPECT_TRUE(dialog.closed());
}

TEST(CrashDialogFrame, WhileSendingNeitherButtonWorks) {
  Dialog dialog(Json::object());
  dialog.app->crash_send.replace(CrashSendState{Stage::Sending, 0, {}});
  dialog.app->crash_sends = 1;
  ImDrawData* d = dialog.frame();
  EXPECT_EQ(face_boxes(d, dialog.app->textures.play_d).size(), 2u);
  EXPECT_TRUE(vertices_of(d, dialog.app->textures.play_n).empty());
  dialog.click(kDont);
  dialog.click(kSend);
  EXPECT_FALSE(dialog.closed());
  EXPECT_EQ(dialog.app->crash_sends, 1u);
  EXPECT_EQ(dialog.stage(), Stage::Sending);
}

TEST(CrashDialogFrame, SendWithoutAReportDoesNothing) {
  Dialog dialog(Json::object(), std::nullopt);
  dialog.click(kSend);
  EXPECT_EQ(dialog.app->crash_sends, 0u);
  EXPECT_EQ(dialog.stage(), Stage::Idle);
  EXPECT_FALSE(dialog.closed());
}

TEST(CrashDialogFrame, SendsTheNoteTypedThenShowsSentAndLocksTheNote) {
  testing_support::trust_test_ca();
  testing_support::CrashHost backend;

  Dialog dialog(backend_config(backend.https.base_url()));
  const Box note = box_of_colour(dialog.frame(), kNoteBoxFill);
  dialog.click(middle(note));
  dialog.type("the fish flew off");
  EXPECT_EQ(dialog.app->crash_note, "the fish flew off");

  dialog.click(kSend);
  EXPECT_EQ(dialog.app->crash_sends, 1u);
  EXPECT_NE(dialog.stage(), Stage::Idle);
  // The note can still change while sending; what is sent was copied at the click.
  dialog.click(middle(note));
  dialog.type(" later");
  EXPECT_EQ(dialog.app->crash_note, "the fish flew off later");
  const CrashSendState outcome = dialog.wait_for_outcome();
  ASSERT_EQ(outcome.stage, Stage::Sent) << outcome.error;
  EXPECT_EQ(outcome.id, 1);
  const Json stored = Json::parse(testing_support::read_file(backend.reports.path() / "report-1.json"));
  EXPECT_EQ(stored["note"], "the fish flew off");
  EXPECT_EQ(stored["panic"], test_crash_report().panic);

  // Sent is final: the box takes no more typing.
  const std::string kept = dialog.app->crash_note;
  dialog.click(middle(note));
  dialog.type("more");
  EXPECT_EQ(dialog.app->crash_note, kept);
  EXPECT_FALSE(dialog.closed());
  dialog.click(kSend);  // Close sits in rect B
  EXPECT_TRUE(dialog.closed());
}

TEST(CrashDialogFrame, TwoFailuresThenSendStaysOffAndDontSendCloses) {
  // Nothing listens on port 1 of loopback.
  Dialog dialog(backend_config("https://127.0.0.1:1"));
  for (std::uint32_t n = 1; n <= 2; ++n) {
    dialog.click(kSend);
    EXPECT_EQ(dialog.app->crash_sends, n);
    const CrashSendState outcome = dialog.wait_for_outcome();
    ASSERT_EQ(outcome.stage, Stage::Failed);
    EXPECT_EQ(outcome.error.rfind("the server could not be reached (", 0), 0u) << outcome.error;
  }
  ImDrawData* d = dialog.frame();
  // Send is off, Don't send is on.
  const auto off = face_boxes(d, dialog.app->textures.play_d);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_TRUE(is_rect(off[0], ImVec2(640, 509), ImVec2(960, 597)));
  dialog.click(kSend);
  EXPECT_EQ(dialog.app->crash_sends, 2u);
  EXPECT_EQ(dialog.stage(), Stage::Failed);
  EXPECT_FALSE(dialog.closed());
  dialog.click(kDont);
  EXPECT_TRUE(dialog.closed());
}

TEST(CrashDialogFrame, ABrokenSlotReadsIdleAndKeepsItsValue) {
  Dialog dialog(backend_config("https://127.0.0.1:1"));
  dialog.app->crash_send.break_slot();
  ImDrawData* d = dialog.frame();
  EXPECT_EQ(face_boxes(d, dialog.app->textures.play_n).size(), 2u);
  dialog.click(kSend);
  EXPECT_EQ(dialog.app->crash_sends, 1u);
  EXPECT_TRUE(dialog.app->crash_send.broken());
  EXPECT_EQ(dialog.stage(), Stage::Idle);
}
