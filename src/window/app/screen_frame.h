#pragma once
// What every screen receives for one frame: the panel's region (its rect and painter),
// the frame's colours, its input time and the framework's context (focus, repaint
// requests, viewport commands). Built by central_panel once a frame and passed by
// reference; window thread only.
#include "window/framework/kit.h"

namespace q472 {

struct ScreenFrame {
  UiRegion& ui;
  ImRect r;              // the panel's rect in points: the window's inner area
  ImDrawList* painter;   // paints into the panel's layer
  ThemeColours colours;  // GOLD, TEXT, TEXT_DIM, the fixed red, BG_DEEP
  double now = 0;        // the frame's input time in seconds
  fw::Context* ctx = nullptr;  // the framework for this frame; never null when central_panel builds it
  FocusOrder* focus = nullptr;  // the keyboard's order of the screen's controls
  // Escape was pressed this frame and no list or text field of the framework took it:
  // the screen closes its topmost popup or dialog, or takes its safe choice.
  bool escape = false;
  // The item just added is a control the keyboard reaches.
  void stop() const {
    if (focus) focus->add_last_item();
  }
  void zone(FocusOrder::Zone z) const {
    if (focus) focus->set_zone(z);
  }
};

}  // namespace q472
