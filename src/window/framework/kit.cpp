#include "window/framework/kit.h"

#include <algorithm>
#include <cfloat>

#include "core/text.h"
#include "window/framework/fallback_font.h"
#include "window/framework/textures.h"

namespace q472 {

// [SECTION] palette
namespace {

bool char_boundary(std::string_view s, std::size_t pos) {
  return pos == s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

// One channel from characters [pos, pos + 2): 255 when missing, split or not hex.
int channel_at(std::string_view s, std::size_t pos) {
  if (pos + 2 > s.size() || !char_boundary(s, pos) || !char_boundary(s, pos + 2)) return 255;
  std::string_view pair = s.substr(pos, 2);
  if (pair[0] == '+') pair.remove_prefix(1);
  int value = 0;
  for (char c : pair) {
    const int d = hex_digit_value(c);
    if (d < 0) return 255;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

Colour palette_colour(const Json& pixel_art, std::string_view name) {
  std::string text = "#ff00ff";
  try {
    const Json::json_pointer ptr("/ui_palette/" + std::string(name));
    if (pixel_art.contains(ptr)) {
      const Json& v = pixel_art.at(ptr);
      if (v.is_string()) text = v.get<std::string>();
    }
  } catch (...) {
    // A name that makes no valid pointer is a missing name.
  }
  std::string_view s = text;
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  return IM_COL32(channel_at(s, 0), channel_at(s, 2), channel_at(s, 4), 255);
}

ThemeColours theme_colours(const Json& pixel_art) {
  return {palette_colour(pixel_art, "GOLD"), palette_colour(pixel_art, "TEXT"),
          palette_colour(pixel_art, "TEXT_DIM"), kRed, palette_colour(pixel_art, "BG_DEEP")};
}

// [SECTION] text
namespace {
std::string replace_pair(std::string_view text, char second) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == 'f' && i + 1 < text.size() && text[i + 1] == second) out += "\u200C";
  }
  return out;
}
}  // namespace

std::string break_ligatures(std::string_view text) { return replace_pair(replace_pair(text, 'i'), 'l'); }

void TextBlock::draw(ImDrawList* painter, ImVec2 top_left) const {
  if (!font || text.empty()) return;
  // Its lines were broken when it was laid out.
  painter->AddText(font, size, top_left, colour, text.data(), text.data() + text.size(), 0.0f);
}

namespace {
// Scripts written without spaces between words: a line may end between any two letters.
bool breaks_anywhere(unsigned int c) {
  return (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3100 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// Where the line that starts at `s` ends within `width`: after the last blank, or
// between two letters of a script without spaces, that fits; inside a word only when
// the word alone is wider than the line.
const char* wrap_end(ImFont* font, float size, const char* s, const char* end, float width) {
  const float scale = size / font->FontSize;
  float x = 0;
  const char* last_break = nullptr;  // the latest place the line may end
  unsigned int previous = 0;
  for (const char* p = s; p < end;) {
    if (*p == '\n') return p;
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    const char* next = p + std::max(n, 1);
    const bool may_end_here =
        p > s && (c == ' ' || previous == ' ' || breaks_anywhere(c) || breaks_anywhere(previous));
    if (may_end_here) last_break = p;
    const float advance = (c < 0x10000 ? font->GetCharAdvance(static_cast<ImWchar>(c)) : font->FallbackAdvanceX) * scale;
    if (x + advance > width && p > s && c != ' ') return last_break ? last_break : p;
    x += advance;
    previous = c;
    p = next;
  }
  return end;
}

// The text broken into lines of at most `width` (or only at its line breaks when 0), each
// in the order it is drawn.
std::vector<std::string> broken_lines(ImFont* font, float size, std::string_view text, float width) {
  std::vector<std::string> lines;
  const char* s = text.data();
  const char* end = s + text.size();
  while (true) {
    const char* cut = width > 0 ? wrap_end(font, size, s, end, width) : std::find(s, end, '\n');
    const char* e = cut;
    while (e > s && e[-1] == ' ') --e;
    lines.push_back(fw::display_order(std::string_view(s, static_cast<std::size_t>(e - s))));
    if (cut >= end) break;
    s = cut;
    if (*s == '\n')
      ++s;
    else
      while (s < end && *s == ' ') ++s;
    if (s >= end) break;
  }
  return lines;
}
}  // namespace

TextBlock layout_text(std::string_view text, const std::string& family, float size, Colour colour,
                      float wrap_width, bool ligature_break) {
  fw::note_missing_glyphs(text);
  TextBlock b;
  b.text = ligature_break ? break_ligatures(text) : std::string(text);
  b.font = fw::font_for(family, size);
  b.size = size;
  b.colour = colour;
  b.wrap_width = wrap_width;
  if (b.font) {
    std::string joined;
    for (const std::string& line : broken_lines(b.font, size, b.text, wrap_width)) {
      joined += line;
      joined += '\n';
    }
    if (!joined.empty()) joined.pop_back();
    if (joined != b.text) fw::note_missing_glyphs(joined);  // the joined forms of Arabic letters
    b.text = std::move(joined);
    b.extent = b.font->CalcTextSizeA(size, FLT_MAX, 0.0f, b.text.data(), b.text.data() + b.text.size());
  }
  return b;
}

TextBlock single_section_job(const StyledText& styled) {
  return layout_text(styled.text, styled.family, styled.size, styled.colour, 0, false);
}

TextBlock layout_wrapped(std::string_view text, const std::string& family, float size, Colour colour) {
  return layout_text(text, family, size, colour, 336.0f);
}

ImRect draw_text(ImDrawList* painter, ImVec2 anchor, Align align, std::string_view text, float size,
                 Colour colour) {
  auto place = [&](ImVec2 at, ImVec2 extent) {
    if (align.h == 1) at.x -= extent.x * 0.5f;
    if (align.h == 2) at.x -= extent.x;
    if (align.v == 1) at.y -= extent.y * 0.5f;
    if (align.v == 2) at.y -= extent.y;
    return at;
  };
  // The shadow is the same layout in another colour.
  TextBlock block = layout_text(text, fw::kProportional, size, IM_COL32(0, 0, 0, 170), 0);
  block.draw(painter, place(ImVec2(anchor.x + 1.5f, anchor.y + 1.5f), block.extent));
  block.colour = colour;
  const ImVec2 at = place(anchor, block.extent);
  block.draw(painter, at);
  return ImRect(at, ImVec2(at.x + block.extent.x, at.y + block.extent.y));
}

// [SECTION] shapes
void nine_slice(ImDrawList* painter, const fw::TextureHandle& texture, ImRect r, float corner_texels,
                float corner_points, Colour tint) {
  if (!texture) return;
  const float c = corner_points;
  const float u = corner_texels / static_cast<float>(texture->width);
  const float v = corner_texels / static_cast<float>(texture->height);
  const float x[4] = {r.Min.x, r.Min.x + c, r.Max.x - c, r.Max.x};
  const float y[4] = {r.Min.y, r.Min.y + c, r.Max.y - c, r.Max.y};
  const float us[4] = {0, u, 1 - u, 1};
  const float vs[4] = {0, v, 1 - v, 1};
  // Columns left to right, each top to bottom: the order the cells are added in.
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row)
      painter->AddImage(texture->id, ImVec2(x[col], y[row]), ImVec2(x[col + 1], y[row + 1]),
                        ImVec2(us[col], vs[row]), ImVec2(us[col + 1], vs[row + 1]), tint);
}

void gradient_band(ImDrawList* painter, ImRect r, Colour colour1, Colour colour2, bool horizontal) {
  if (horizontal)
    fw::add_gradient_rect(painter, r.Min, r.Max, colour1, colour2, colour2, colour1);
  else
    fw::add_gradient_rect(painter, r.Min, r.Max, colour1, colour1, colour2, colour2);
}

// [SECTION] animation and the big button
float animate_bool(ImGuiID id, bool on, float seconds) {
  ImGuiStorage* st = ImGui::GetStateStorage();
  const ImGuiID value_key = ImHashStr("anim.value", 0, id);
  const ImGuiID target_key = ImHashStr("anim.target", 0, id);
  const ImGuiID time_key = ImHashStr("anim.time", 0, id);
  const ImGuiID seen_key = ImHashStr("anim.seen", 0, id);
  const float now = static_cast<float>(ImGui::GetTime());
  const float target = on ? 1.0f : 0.0f;
  // The storage is a sorted vector: a Set of a new key may move every value, so the
  // value is read and written by key, never held by address across a Set.
  if (!st->GetBool(seen_key, false)) {
    // First sight: start at the target, as nothing has moved yet.
    st->SetBool(seen_key, true);
    st->SetInt(target_key, on ? 1 : 0);
    st->SetFloat(time_key, now);
    st->SetFloat(value_key, target);
    return target;
  }
  float value = st->GetFloat(value_key, target);
  const float last = st->GetFloat(time_key, now);
  st->SetFloat(time_key, now);
  if (st->GetInt(target_key, 0) != (on ? 1 : 0)) {
    // The target changed this frame: the movement starts from here.
    st->SetInt(target_key, on ? 1 : 0);
    return value;
  }
  const float step = seconds > 0 ? (now - last) / seconds : 1.0f;
  if (value < target)
    value = std::min(target, value + step);
  else if (value > target)
    value = std::max(target, value - step);
  st->SetFloat(value_key, value);
  return value;
}

bool big_button(const Textures& textures, ImRect rect, std::string_view label, bool enabled, ButtonLook look) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = window->GetID(label.data(), label.data() + label.size());
  // A disabled button is no place for the keyboard: nothing there would answer it.
  if (!enabled) ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const bool added = ImGui::ItemAdd(rect, id);
  if (!enabled) ImGui::PopItemFlag();
  if (!added) return false;
  bool hovered = false, held = false, clicked = false;
  if (enabled) {
    clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);
  } else {
    hovered = ImGui::ItemHoverable(rect, id);
  }
  const float hover = animate_bool(id, hovered && enabled, 0.15f);
  const fw::TextureHandle* face = &textures.play_n;
  if (!enabled)
    face = &textures.play_d;
  else if (held)
    face = &textures.play_p;
  else if (hover > 0.5f)
    face = &textures.play_h;
  ImDrawList* painter = window->DrawList;
  // A disabled one stays grey.
  const Colour tint = look == ButtonLook::Danger && enabled ? kDangerTint : IM_COL32_WHITE;
  nine_slice(painter, *face, rect, 14, 28, tint);
  const float drop = face == &textures.play_p ? 2.0f : 0.0f;
  draw_text(painter, ImVec2(rect.GetCenter().x, rect.GetCenter().y + drop), {1, 1}, label, 34,
            enabled ? IM_COL32(255, 240, 214, 255) : IM_COL32(150, 150, 150, 255));
  return enabled && clicked;
}

// [SECTION] texts that fit their place
namespace {
const char* next_char(const char* s, const char* end) {
  ++s;
  while (s < end && (static_cast<unsigned char>(*s) & 0xC0) == 0x80) ++s;
  return s;
}
const char* previous_char(const char* begin, const char* s) {
  if (s == begin) return s;
  --s;
  while (s > begin && (static_cast<unsigned char>(*s) & 0xC0) == 0x80) --s;
  return s;
}
float text_width(ImFont* font, float size, std::string_view text) {
  return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}
}  // namespace

FittedLines fit_lines(std::string_view text, float size, float width, int max_lines, bool ligature_break) {
  FittedLines out;
  fw::note_missing_glyphs(text);
  const std::string all = ligature_break ? break_ligatures(text) : std::string(text);
  ImFont* font = fw::font_for(fw::kProportional, size);
  if (!font) {
    out.lines.push_back(all);
    return out;
  }
  out.line_height = font->CalcTextSizeA(size, FLT_MAX, 0, "Ag").y;
  max_lines = std::max(1, max_lines);
  width = std::max(width, 1.0f);
  const char* s = all.data();
  const char* end = all.data() + all.size();
  while (s < end && static_cast<int>(out.lines.size()) < max_lines) {
    const char* cut = wrap_end(font, size, s, end, width);
    if (cut == s && s < end && *s != '\n') cut = next_char(s, end);  // one letter wider than the place still goes
    const char* line_end = cut;
    while (line_end > s && (line_end[-1] == ' ' || line_end[-1] == '\n')) --line_end;
    out.lines.emplace_back(s, line_end);
    s = cut;
    while (s < end && *s == ' ') ++s;
    if (s < end && *s == '\n') ++s;
  }
  if (out.lines.empty()) out.lines.emplace_back();
  if (s < end) {
    out.cut = true;
    std::string& last = out.lines.back();
    const float dots = text_width(font, size, "…");
    const char* b = last.data();
    const char* e = b + last.size();
    while (e > b && text_width(font, size, std::string_view(b, static_cast<std::size_t>(e - b))) + dots > width)
      e = previous_char(b, e);
    while (e > b && e[-1] == ' ') --e;
    last = std::string(b, e) + "…";
  }
  return out;
}

void whole_text_tooltip(const char* id, const ImRect& rect, std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID item = window->GetID(id);
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const bool added = ImGui::ItemAdd(rect, item);
  ImGui::PopItemFlag();
  if (!added || !ImGui::ItemHoverable(rect, item)) return;
  fw::note_missing_glyphs(text);
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 34.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

ImRect draw_fitted_text(ImDrawList* painter, ImVec2 anchor, Align align, std::string_view text, float size,
                        Colour colour, float width, int max_lines) {
  const FittedLines fitted = fit_lines(text, size, width, max_lines);
  const int n = static_cast<int>(fitted.lines.size());
  ImRect all(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (int i = 0; i < n; ++i) {
    // The line nearest the anchor stays where a one-line text would be.
    const int from_anchor = align.v == 2 ? n - 1 - i : i;
    const float dy = (align.v == 2 ? -1.0f : 1.0f) * fitted.line_height * static_cast<float>(from_anchor);
    const ImRect r = draw_text(painter, ImVec2(anchor.x, anchor.y + dy), align, fitted.lines[i], size, colour);
    all.Add(r);
  }
  if (fitted.cut) {
    ImGui::PushID(static_cast<int>(anchor.y * 8) ^ static_cast<int>(anchor.x));
    whole_text_tooltip("##whole_text", all, text);
    ImGui::PopID();
  }
  return all;
}

std::string shorten_middle(std::string_view middle, std::size_t keep) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < middle.size(); ++i)
    if ((static_cast<unsigned char>(middle[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (keep >= starts.size()) return std::string(middle);
  const std::size_t head = (keep + 1) / 2, tail = keep - head;
  const std::size_t head_end = head < starts.size() ? starts[head] : middle.size();
  const std::size_t tail_start = tail == 0 ? middle.size() : starts[starts.size() - tail];
  return std::string(middle.substr(0, head_end)) + "…" + std::string(middle.substr(tail_start));
}

std::string fit_middle(std::string_view middle, const std::function<std::string(const std::string&)>& compose,
                       const std::function<bool(const std::string&)>& fits) {
  std::string whole = compose(std::string(middle));
  if (fits(whole)) return whole;
  std::size_t count = 0;
  for (unsigned char c : middle)
    if ((c & 0xC0) != 0x80) ++count;
  std::size_t lo = 0, hi = count;  // lo always fits (or nothing does)
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (fits(compose(shorten_middle(middle, mid))))
      lo = mid;
    else
      hi = mid;
  }
  return compose(shorten_middle(middle, lo));
}

void path_label(std::string_view words, std::string_view path, float size, float width,
                const std::function<void(const std::string&)>& draw) {
  const auto compose = [&](const std::string& shown) { return std::string(words) + shown; };
  const std::string text =
      fit_middle(path, compose, [&](const std::string& t) { return !fit_lines(t, size, width, 1, false).cut; });
  draw(text);
  if (text != compose(std::string(path)))
    whole_text_tooltip("##whole_path", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), path);
}

// [SECTION] keyboard focus
bool focus_shown(ImGuiID id) {
  const ImGuiContext& g = *GImGui;
  return id != 0 && g.NavId == id && !g.NavDisableHighlight;
}

void draw_focus_mark(ImDrawList* painter, const ImRect& rect) {
  // Two tones: the dark band meets the control (a gold button included) and the light
  // ring stands out of a dark background, so one of them always contrasts. Outside the
  // clip of a field that fills its area, as the mark lies around the control.
  painter->PushClipRectFullScreen();
  painter->AddRect(ImVec2(rect.Min.x - 3.5f, rect.Min.y - 3.5f), ImVec2(rect.Max.x + 3.5f, rect.Max.y + 3.5f),
                   kFocusMarkEdge, 4.0f, 0, 7.0f);
  painter->AddRect(ImVec2(rect.Min.x - 4, rect.Min.y - 4), ImVec2(rect.Max.x + 4, rect.Max.y + 4), kFocusMark, 4.0f,
                   0, 2.0f);
  painter->PopClipRect();
}

void FocusOrder::begin_frame(const ImRect& screen) {
  ImGuiContext& g = *GImGui;
  screen_ = screen;
  zone_ = Zone::Body;
  // The framework's own Tab goes to text fields only; this order takes Tab instead.
  if ((g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) && !(g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi) &&
      (g.NavMoveScoringItems || g.NavMoveSubmitted))
    ImGui::NavMoveRequestCancel();
  // Enter presses the focused button as Space does, and only while the mark shows; in
  // an open list (a combo box's rows) it picks the row the keyboard is on.
  const ImGuiIO& io = ImGui::GetIO();
  const bool in_list = g.NavWindow && (g.NavWindow->Flags & ImGuiWindowFlags_Popup);
  if (g.NavId != 0 && !g.NavDisableHighlight && g.ActiveId == 0 && !io.KeyCtrl && !io.KeyAlt &&
      (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)) &&
      (in_list || std::find(buttons_.begin(), buttons_.end(), g.NavId) != buttons_.end())) {
    g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
    g.NavActivateFlags = ImGuiActivateFlags_None;
  }
  buttons_.clear();
  for (const Stop& s : stops_)
    if (!s.inputable) buttons_.push_back(s.id);
  stops_.clear();
}

void FocusOrder::add_last_item() {
  const ImGuiContext& g = *GImGui;
  const ImGuiLastItemData& item = g.LastItemData;
  if (item.ID == 0 || (item.InFlags & (ImGuiItemFlags_Disabled | ImGuiItemFlags_NoNav))) return;
  Stop s;
  s.id = item.ID;
  s.window = g.CurrentWindow;
  s.rect = item.Rect;
  s.zone = zone_;
  s.inputable = (item.InFlags & ImGuiItemFlags_Inputable) != 0;
  s.header = zone_ == Zone::Chrome || (zone_ == Zone::Body && item.Rect.Min.y < screen_.Min.y + 96);
  stops_.push_back(s);
  // Every control gets the same mark, the framework's own widgets too (their own ring
  // is see-through), drawn right after the control so that what lies above covers it.
  if (focus_shown(s.id)) draw_focus_mark(g.CurrentWindow->DrawList, s.rect);
}

std::vector<FocusOrder::Stop> FocusOrder::ordered() const {
  const bool modal = std::any_of(stops_.begin(), stops_.end(), [](const Stop& s) { return s.zone == Zone::Modal; });
  std::vector<Stop> header, popup, body;
  for (const Stop& s : stops_) {
    if (modal && s.zone != Zone::Modal && s.zone != Zone::Chrome) continue;
    if (s.header)
      header.push_back(s);
    else if (s.zone == Zone::Popup)
      popup.push_back(s);
    else
      body.push_back(s);
  }
  std::stable_sort(header.begin(), header.end(), [](const Stop& a, const Stop& b) { return a.rect.Min.x < b.rect.Min.x; });
  std::vector<Stop> all = std::move(header);
  all.insert(all.end(), popup.begin(), popup.end());
  all.insert(all.end(), body.begin(), body.end());
  return all;
}

namespace {
bool same_place(const ImRect& a, const ImRect& b) { return a.Contains(b.GetCenter()) && b.Contains(a.GetCenter()); }

void focus_on(ImGuiID id, ImGuiWindow* window) {
  ImGuiContext& g = *GImGui;
  if (g.ActiveId != 0 && g.ActiveId != id) ImGui::ClearActiveID();
  ImGui::FocusWindow(window);
  ImGui::SetFocusID(id, window);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}
}  // namespace

bool FocusOrder::follow_focus(const std::vector<Stop>& order) {
  ImGuiContext& g = *GImGui;
  if (g.NavId == 0 || g.NavDisableHighlight) {
    handoff_.reset();
    return false;
  }
  const auto has = [](const std::vector<Stop>& in, ImGuiID id) {
    return std::find_if(in.begin(), in.end(), [id](const Stop& s) { return s.id == id; });
  };
  if (handoff_ && g.NavId == handoff_->to) {
    for (const Stop& s : order) {
      if (s.id != g.NavId && same_place(s.rect, handoff_->place)) {
        handoff_.reset();
        focus_on(s.id, s.window);
        return true;
      }
    }
  } else {
    handoff_.reset();  // the player has moved on
  }
  if (has(order, g.NavId) != order.end()) return false;
  const auto gone = has(last_order_, g.NavId);
  if (gone == last_order_.end()) return false;
  // A control at the same place (the same button with another label) takes it first;
  // else the next live one in reading order.
  for (const Stop& s : order) {
    if (same_place(s.rect, gone->rect)) {
      focus_on(s.id, s.window);
      return true;
    }
  }
  const auto n = static_cast<long>(last_order_.size());
  const long at = gone - last_order_.begin();
  for (long k = 1; k < n; ++k) {
    const Stop& next = last_order_[static_cast<std::size_t>((at + k) % n)];
    const auto live = has(order, next.id);
    if (live == order.end()) continue;
    handoff_ = Handoff{live->id, gone->rect};
    focus_on(live->id, live->window);
    return true;
  }
  return false;
}

bool FocusOrder::step() {
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = ImGui::GetIO();
  // A modal dialog covers the rest of the screen: a control beneath it shows no mark
  // (and Enter does not reach it) until the keyboard moves again.
  const bool modal = std::any_of(stops_.begin(), stops_.end(), [](const Stop& s) { return s.zone == Zone::Modal; });
  if (modal && g.NavId != 0 && !g.NavDisableHighlight) {
    const bool in_dialog = std::any_of(stops_.begin(), stops_.end(), [&](const Stop& s) {
      return s.id == g.NavId && (s.zone == Zone::Modal || s.zone == Zone::Chrome);
    });
    if (!in_dialog) {
      g.NavDisableHighlight = true;
      if (!ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), true)) return true;
    }
  }
  const std::vector<Stop> order = ordered();
  const bool handed = follow_focus(order);
  last_order_ = order;
  if (io.KeyCtrl || io.KeyAlt || !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), true)) return handed;
  if (order.empty()) return handed;
  const bool back = io.KeyShift;
  const auto n = static_cast<long>(order.size());
  long at = -1;
  for (long i = 0; i < n; ++i)
    if (order[static_cast<std::size_t>(i)].id == g.NavId) at = i;
  long next = 0;
  if (at < 0 || g.NavDisableHighlight)
    next = back ? n - 1 : 0;  // the first Tab shows where the keyboard is
  else
    next = ((back ? at - 1 : at + 1) % n + n) % n;
  if (at >= 0 && g.NavDisableHighlight) next = at;
  const Stop& to = order[static_cast<std::size_t>(next)];
  focus_on(to.id, to.window);
  // A text field takes the keys at once, as a player tabbing into it expects.
  if (to.inputable) {
    g.NavNextActivateId = to.id;
    g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput | ImGuiActivateFlags_TryToPreserveState;
  }
  return true;
}

// [SECTION] framework widgets
namespace {
constexpr int kWidgetColours = 16;
Colour with_alpha(Colour c, int alpha) {
  return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}
}  // namespace

WidgetStyle::WidgetStyle(const ThemeColours& c) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(8, 6, 10, 190));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(24, 18, 22, 210));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(32, 24, 28, 230));
  ImGui::PushStyleColor(ImGuiCol_Border, with_alpha(c.gold, 150));
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(40, 30, 24, 220));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(88, 64, 34, 235));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(120, 88, 44, 245));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(12, 9, 12, 240));
  ImGui::PushStyleColor(ImGuiCol_Header, with_alpha(c.gold, 70));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, with_alpha(c.gold, 110));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, with_alpha(c.gold, 150));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, with_alpha(c.gold, 90));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 60));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, with_alpha(c.gold, 120));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, with_alpha(c.gold, 170));
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, IM_COL32(0, 0, 0, 0));
  static_assert(kWidgetColours == 16);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
  // A disabled item must read as disabled at a glance, as a disabled big button does.
  ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 0.35f);
}

WidgetStyle::~WidgetStyle() {
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(kWidgetColours);
}

}  // namespace q472
