#pragma once
// The library's two overlays (library_popups.cpp): the settings popup under the gear
// and the agreement dialog, drawn last in the frame. Window thread only; splitting an
// agreement line may run anywhere.
#include <string>
#include <string_view>
#include <vector>

#include "library/library_state.h"
#include "window/app/screen_frame.h"
#include "window/screens/library_common.h"

namespace q472 {

struct LauncherApp;

// Splits an agreement line into its bullet mark and its text.
struct AgreementLine {
  bool bullet = false;
  std::string text;
};
AgreementLine agreement_line_of(std::string_view line);

void library_popups(LauncherApp& app, LibraryState& state, const ScreenFrame& f, const LibrarySelection& sel);

// The agreement's sections inside the dialog's scroll area, and one of its lines.
void agreement_body(const std::vector<AgreementSection>& sections, Colour gold, Colour text);
void agreement_line(bool bullet, std::string_view text, Colour text_colour);

}  // namespace q472
