// The window framework on GLFW, OpenGL 3 and the ImGui backends.
//
// [SECTION] textures
// [SECTION] waking the loop
// [SECTION] the font bake
// [SECTION] the GLFW context
// [SECTION] window creation
// [SECTION] the loop
#include "window/framework/framework.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <fmt/format.h>

// glfw3.h brings the system's OpenGL header with what it needs on every platform.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "core/embedded.h"
#include "platform/lazy_library.h"
#include "platform/memory.h"
#include "platform/thread_priority.h"
#include "window/framework/images.h"

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
// What GL 2.0 added, for a system header of GL 1.1.
#ifndef GL_CURRENT_PROGRAM
#define GL_CURRENT_PROGRAM 0x8B8D
#endif
#ifndef GL_FRAGMENT_SHADER
#define GL_FRAGMENT_SHADER 0x8B30
#endif
#ifndef GL_VERTEX_SHADER
#define GL_VERTEX_SHADER 0x8B31
#endif
#ifndef GL_COMPILE_STATUS
#define GL_COMPILE_STATUS 0x8B81
#endif
#ifndef GL_LINK_STATUS
#define GL_LINK_STATUS 0x8B82
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_TEXTURE_SWIZZLE_RGBA
#define GL_TEXTURE_SWIZZLE_RGBA 0x8E46
#endif

namespace q472 {

namespace fw {

std::pair<int, int> window_pixels(const WindowOptions& options, float pixels_per_point) {
  return {static_cast<int>(std::lround(options.width * pixels_per_point)),
          static_cast<int>(std::lround(options.height * pixels_per_point))};
}

std::pair<int, int> centred_position(const WorkArea& area, int window_width, int window_height) {
  return {area.x + (area.width - window_width) / 2, area.y + (area.height - window_height) / 2};
}

float fitting_scale(float display_scale, float width_points, float height_points, const WorkArea& area) {
  if (!(display_scale > 0)) display_scale = 1.0f;
  if (area.width <= 0 || area.height <= 0 || width_points <= 0 || height_points <= 0) return display_scale;
  const auto fits = [&](float s) {
    return std::lround(width_points * s) <= area.width && std::lround(height_points * s) <= area.height;
  };
  if (fits(display_scale)) return display_scale;
  for (float s = std::floor(display_scale * 2.0f) / 2.0f; s >= 1.0f; s -= 0.5f)
    if (s < display_scale && fits(s)) return s;
  const float exact = std::min(static_cast<float>(area.width) / width_points, static_cast<float>(area.height) / height_points);
  return std::clamp(std::min(exact, display_scale), 0.5f, display_scale);
}

namespace {
template <class T>
void put(std::vector<std::byte>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}
void put_bytes(std::vector<std::byte>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::byte*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// The backend sets its whole state again (blending on) at the next reset command.
void blending_off(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

// [SECTION] plain programs
// The backend's program multiplies every texel by the vertex's colour. An opaque picture
// drawn in white only needs its texels, and a shading band (colours over the atlas's
// white texel) only its colours: programs that take just those compute the same pixels
// for less. Mesa's software renderer draws such programs along a path of its own, several
// times faster than its general one: a copy from a texture in the window's own byte order
// that lands texel for pixel gives the very same pixels there; a magnified picture or a
// band's blend may round up to 3 levels of 255 otherwise. (That path also takes the
// backend's program for such a texture, and there draws the texture coordinates in place
// of the vertex colours: the picture in that order is always drawn by its own program.)
#ifndef APIENTRY
#define APIENTRY
#endif
#define Q472_GL_FUNCTIONS(X)                                                                         \
  X(GLuint, CreateShader, GLenum)                                                                   \
  X(void, ShaderSource, GLuint, GLsizei, const char* const*, const GLint*)                          \
  X(void, CompileShader, GLuint)                                                                    \
  X(void, GetShaderiv, GLuint, GLenum, GLint*)                                                      \
  X(void, DeleteShader, GLuint)                                                                     \
  X(GLuint, CreateProgram, void)                                                                    \
  X(void, AttachShader, GLuint, GLuint)                                                             \
  X(void, BindAttribLocation, GLuint, GLuint, const char*)                                          \
  X(void, LinkProgram, GLuint)                                                                      \
  X(void, GetProgramiv, GLuint, GLenum, GLint*)                                                     \
  X(void, DeleteProgram, GLuint)                                                                    \
  X(void, UseProgram, GLuint)                                                                       \
  X(GLint, GetAttribLocation, GLuint, const char*)                                                  \
  X(GLint, GetUniformLocation, GLuint, const char*)                                                 \
  X(void, GetUniformfv, GLuint, GLint, GLfloat*)                                                    \
  X(void, UniformMatrix4fv, GLint, GLsizei, GLboolean, const GLfloat*)                              \
  X(void, Uniform1i, GLint, GLint)

struct GlShaders {
#define Q472_GL_MEMBER(ret, name, ...) ret(APIENTRY* name)(__VA_ARGS__) = nullptr;
  Q472_GL_FUNCTIONS(Q472_GL_MEMBER)
#undef Q472_GL_MEMBER
  bool loaded = false;

  bool load() {
    if (loaded) return true;
#define Q472_GL_LOAD(ret, name, ...) \
  name = reinterpret_cast<ret(APIENTRY*)(__VA_ARGS__)>(glfwGetProcAddress("gl" #name)); \
  if (!name) return false;
    Q472_GL_FUNCTIONS(Q472_GL_LOAD)
#undef Q472_GL_LOAD
    loaded = true;
    return true;
  }

  GLuint compile(GLenum kind, const std::string& source) const {
    const GLuint shader = CreateShader(kind);
    const char* text = source.c_str();
    ShaderSource(shader, 1, &text, nullptr);
    CompileShader(shader);
    GLint ok = 0;
    GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    DeleteShader(shader);
    return 0;
  }
};

GlShaders& gl_shaders() {
  static GlShaders s;
  return s;
}

// One of the plain programs: the backend's vertex stage, less what the fragment stage
// does not take. Linked on first use, with its inputs where the backend's program (the
// current one) has them, so that the backend's vertex layout feeds it; 0 when the driver
// lacks something, and the backend's program draws instead.
struct PlainProgram {
  const char* input;     // "UV" or "Color"
  const char* varying;   // "vec2 Frag_UV" or "vec4 Frag_Color"
  const char* assign;    // the vertex stage's line for the varying
  const char* colour;    // the fragment stage's output
  bool tried = false;
  GLuint program = 0;
  GLint projection = -1;

  GLuint get(GLuint backend, const std::string& glsl_version) {
    if (tried) return program;
    tried = true;
    GlShaders& gl = gl_shaders();
    if (!gl.load()) return 0;
    const GLint position = gl.GetAttribLocation(backend, "Position");
    const GLint in = gl.GetAttribLocation(backend, input);
    if (position < 0 || in < 0) return 0;
    const std::string in_type = std::string(varying).substr(0, 4);
    const std::string vertex = glsl_version + "\nuniform mat4 ProjMtx;\nin vec2 Position;\nin " + in_type + " " + input +
                               ";\nout " + varying + ";\nvoid main() {\n  " + assign +
                               "\n  gl_Position = ProjMtx * vec4(Position.xy, 0, 1);\n}\n";
    const std::string fragment = glsl_version + "\nuniform sampler2D Texture;\nin " + varying +
                                 ";\nout vec4 Out_Color;\nvoid main() {\n  Out_Color = " + colour + ";\n}\n";
    const GLuint vs = gl.compile(GL_VERTEX_SHADER, vertex);
    const GLuint fs = gl.compile(GL_FRAGMENT_SHADER, fragment);
    GLuint p = 0;
    if (vs && fs) {
      p = gl.CreateProgram();
      gl.AttachShader(p, vs);
      gl.AttachShader(p, fs);
      gl.BindAttribLocation(p, static_cast<GLuint>(position), "Position");
      gl.BindAttribLocation(p, static_cast<GLuint>(in), input);
      gl.LinkProgram(p);
      GLint linked = 0;
      gl.GetProgramiv(p, GL_LINK_STATUS, &linked);
      if (!linked) {
        gl.DeleteProgram(p);
        p = 0;
      }
    }
    if (vs) gl.DeleteShader(vs);
    if (fs) gl.DeleteShader(fs);
    if (!p) return 0;
    gl.UseProgram(p);
    const GLint sampler = gl.GetUniformLocation(p, "Texture");
    if (sampler >= 0) gl.Uniform1i(sampler, 0);
    projection = gl.GetUniformLocation(p, "ProjMtx");
    program = p;
    return program;
  }

  // While the GL context is current.
  void release() {
    if (program && glfwGetCurrentContext()) gl_shaders().DeleteProgram(program);
    program = 0;
    tried = false;
  }
};

struct PlainPrograms {
  std::string glsl_version;
  PlainProgram copy{"UV", "vec2 Frag_UV", "Frag_UV = UV;", "texture(Texture, Frag_UV.st)"};
  PlainProgram shade{"Color", "vec4 Frag_Color", "Frag_Color = Color;", "Frag_Color"};
};

PlainPrograms& plain_programs() {
  static PlainPrograms p;
  return p;
}

// Draws the next commands with `plain` and the backend's projection.
void use_plain(PlainProgram& plain) {
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  const GLuint backend = static_cast<GLuint>(current);
  const GLuint program = plain.get(backend, plain_programs().glsl_version);
  if (!program) return;
  GlShaders& gl = gl_shaders();
  GLfloat projection[16];
  gl.GetUniformfv(backend, gl.GetUniformLocation(backend, "ProjMtx"), projection);
  gl.UseProgram(program);
  gl.UniformMatrix4fv(plain.projection, 1, GL_FALSE, projection);
}

void copying(const ImDrawList*, const ImDrawCmd*) {
  glDisable(GL_BLEND);
  use_plain(plain_programs().copy);
}

void shading(const ImDrawList*, const ImDrawCmd*) { use_plain(plain_programs().shade); }
}  // namespace

bool is_opaque(const RgbaImage& image) {
  const std::size_t n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() < n) return false;
  const auto* p = image.pixels.data();
  for (std::size_t i = 3; i < n; i += 4)
    if (static_cast<unsigned char>(p[i]) != 255) return false;
  return true;
}

void add_cover_image(ImDrawList* painter, const TextureData& texture, ImVec2 p0, ImVec2 p1, ImVec2 uv0, ImVec2 uv1) {
  if (!texture.opaque) {
    painter->AddImage(texture.id, p0, p1, uv0, uv1, IM_COL32_WHITE);
    return;
  }
  painter->AddCallback(texture.options.order == PixelOrder::Bgra ? copying : blending_off, nullptr);
  painter->AddImage(texture.id, p0, p1, uv0, uv1, IM_COL32_WHITE);
  painter->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void add_gradient_rect(ImDrawList* painter, ImVec2 p0, ImVec2 p1, ImU32 top_left, ImU32 top_right,
                       ImU32 bottom_right, ImU32 bottom_left) {
  painter->AddCallback(shading, nullptr);
  painter->AddRectFilledMultiColor(p0, p1, top_left, top_right, bottom_right, bottom_left);
  painter->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

bool FrameRecord::differs(const ImDrawData& data, std::uint64_t textures_generation) {
  // The frame's drawing as plain bytes (a command field by field: the struct has padding),
  // kept for the next frame to compare with. A copy costs less than the hash it replaces
  // and cannot collide.
  next_.clear();
  put(next_, textures_generation);
  put(next_, data.DisplayPos);
  put(next_, data.DisplaySize);
  put(next_, data.FramebufferScale);
  put(next_, data.CmdListsCount);
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    put(next_, list.VtxBuffer.Size);
    put(next_, list.IdxBuffer.Size);
    put(next_, list.CmdBuffer.Size);
    put_bytes(next_, list.VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<std::size_t>(list.VtxBuffer.Size));
    put_bytes(next_, list.IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(list.IdxBuffer.Size));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      put(next_, cmd.ClipRect);
      put(next_, cmd.TextureId);
      put(next_, cmd.VtxOffset);
      put(next_, cmd.IdxOffset);
      put(next_, cmd.ElemCount);
      put(next_, cmd.UserCallback);
      put(next_, cmd.UserCallbackData);
    }
  }
  const bool same = valid_ && next_.size() == last_.size() && std::memcmp(next_.data(), last_.data(), next_.size()) == 0;
  std::swap(last_, next_);
  valid_ = true;
  return !same;
}

namespace {

// [SECTION] textures
void upload(GLuint tex, const RgbaImage& image, TextureOptions options, bool same_size) {
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, tex);
  const GLint filter = options.filter == Filter::Nearest ? GL_NEAREST : GL_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLenum order = options.order == PixelOrder::Bgra ? GL_BGRA : GL_RGBA;
  if (same_size)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, order, GL_UNSIGNED_BYTE, image.pixels.data());
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, order, GL_UNSIGNED_BYTE,
                 image.pixels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

ImTextureID to_id(GLuint tex) { return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)); }
GLuint from_id(ImTextureID id) { return static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id)); }

// The font atlas on the GPU. Its texels are white with the glyphs' coverage as alpha:
// one byte a texel, read back as (1, 1, 1, coverage) through a swizzle where the GL has
// one (3.3 and later), else the four bytes the backend itself would upload. Filtering
// and wrapping as the backend sets them for its font texture. Gives the texture's name.
GLuint upload_font_atlas(ImFontAtlas& atlas, bool swizzle) {
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  if (swizzle) {
    atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    const GLint white_with_coverage[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_coverage);
  } else {
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return tex;
}

// The backend makes its shaders and its own font texture in one call, converting the
// atlas to RGBA for it. Called with a one-texel stand-in for the atlas, it compiles the
// shaders while the real atlas still bakes; that one is uploaded by upload_font_atlas.
void make_shaders() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  atlas.TexWidth = atlas.TexHeight = 1;
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(1));
  atlas.TexPixelsAlpha8[0] = 0;
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  atlas.ClearTexData();
  atlas.TexWidth = atlas.TexHeight = 0;
}

bool valid(const RgbaImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.pixels.size() >= static_cast<std::size_t>(image.width) * image.height * 4;
}

// [SECTION] waking the loop
// The wake handed to work off the window thread: it posts an empty event while GLFW
// lives, and nothing once the window's session has ended.
class Waker {
 public:
  Waker() : state_(std::make_shared<State>()) {}
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker() {
    std::lock_guard lock(state_->mutex);
    state_->live = false;
  }
  Wake wake() const {
    return [state = state_] {
      std::lock_guard lock(state->mutex);
      if (state->live) glfwPostEmptyEvent();
    };
  }

 private:
  struct State {
    std::mutex mutex;
    bool live = true;
  };
  std::shared_ptr<State> state_;
};

// [SECTION] the font bake
// Baking the atlas is the longest step before the first frame: it runs on a thread of
// its own, started as early as the fonts are known (before the window opens when the
// app names them ahead). The window does not wait for it: the atlas takes its place at
// the first frame after it is done, and the bake wakes the loop for that frame.
class FontBake {
 public:
  struct AtlasDeleter {
    void operator()(ImFontAtlas* atlas) const { IM_DELETE(atlas); }
  };
  struct Baked {
    std::unique_ptr<ImFontAtlas, AtlasDeleter> atlas;
    FontSet set;
  };

  explicit FontBake(Wake wake) : wake_(std::move(wake)) {}
  FontBake(const FontBake&) = delete;
  FontBake& operator=(const FontBake&) = delete;
  ~FontBake() { finish_thread(); }

  // A bake of the same fonts at the same scale that is still to be taken goes on;
  // another one running is waited for and replaced.
  void start(const FontDefinitions& definitions, float scale) {
    if (pending_.valid() && scale == scale_ && same_definitions(definitions, definitions_)) return;
    finish_thread();
    definitions_ = definitions;
    scale_ = scale;
    std::packaged_task<Baked()> bake([definitions, scale] { return bake_fonts(definitions, scale); });
    pending_ = bake.get_future();
    try {
      // The wake comes once the atlas can be taken.
      thread_ = std::thread([bake = std::move(bake), wake = wake_]() mutable {
        lower_this_thread_priority();
        bake();
        if (wake) wake();
      });
    } catch (const std::system_error&) {
      // No thread to spare: bake here.
      std::promise<Baked> here;
      here.set_value(bake_fonts(definitions, scale));
      pending_ = here.get_future();
    }
  }
  // A bake is started and not taken yet.
  bool pending() const { return pending_.valid(); }
  // Its atlas is done: take() gives it without waiting.
  bool done() const {
    return pending_.valid() && pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  Baked take() { return pending_.get(); }

 private:
  static Baked bake_fonts(const FontDefinitions& definitions, float scale) {
    Baked baked;
    baked.atlas.reset(IM_NEW(ImFontAtlas)());
    baked.set = build_fonts(*baked.atlas, definitions, scale);
    return baked;
  }
  void finish_thread() {
    if (thread_.joinable()) thread_.join();
  }

  Wake wake_;
  std::future<Baked> pending_;
  std::thread thread_;
  FontDefinitions definitions_;
  float scale_ = 0;
};

// [SECTION] the GLFW context
class GlfwContext final : public Context {
 public:
  GlfwContext(GLFWwindow* window, float content_scale, FontBake& bake, bool swizzle)
      : window_(window), content_scale_(content_scale), bake_(bake), swizzle_(swizzle) {
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side_);
  }
  GlfwContext(const GlfwContext&) = delete;
  GlfwContext& operator=(const GlfwContext&) = delete;
  ~GlfwContext() override { release_font_texture(); }

  double input_time() const override { return time_; }
  float pixels_per_point() const override { return content_scale_; }
  bool focused() const override { return glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0; }
  void request_repaint_after(double seconds) override { repaint_after_ = std::min(repaint_after_, seconds); }
  void send_viewport_command(ViewportCommand command) override { commands_.push_back(command); }
  int max_texture_side() const override { return max_side_; }

  TextureHandle load_texture(const std::string& name, const RgbaImage& image, TextureOptions options) override {
    const RgbaImage& img = valid(image) ? image : transparent_pixel();
    GLuint tex = 0;
    glGenTextures(1, &tex);
    upload(tex, img, options, false);
    ++generation_;
    // The decoded image was freed inside the heap, which keeps such memory for later.
    trim_wanted_ = true;
    auto data = std::make_shared<TextureData>();
    data->name = name;
    data->id = to_id(tex);
    data->width = img.width * options.square;
    data->height = img.height * options.square;
    data->stored_width = img.width;
    data->stored_height = img.height;
    data->options = options;
    data->opaque = (options.opaque && valid(image)) || is_opaque(img);
    data->release = [](ImTextureID id) {
      const GLuint t = from_id(id);
      if (glfwGetCurrentContext()) glDeleteTextures(1, &t);
    };
    return data;
  }

  void replace_texture(const TextureHandle& texture, const RgbaImage& image, TextureOptions options) override {
    if (!texture || !valid(image)) return;
    const bool same = texture->stored_width == image.width && texture->stored_height == image.height;
    upload(from_id(texture->id), image, options, same);
    ++generation_;
    texture->width = image.width * options.square;
    texture->height = image.height * options.square;
    texture->stored_width = image.width;
    texture->stored_height = image.height;
    texture->options = options;
    texture->opaque = options.opaque || is_opaque(image);
  }

  void set_fonts(const FontDefinitions& definitions) override { bake_.start(definitions, content_scale_); }

  // Puts fonts baked since the last frame in place and on the GPU, before the frame
  // begins, without waiting for a bake still running. Until one is done (or when the
  // app set none) the frame has ImGui's own font: baked with no glyph beyond the space
  // while a bake runs, as nothing is shown with it, in full when no bake comes.
  void install_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    // The first frame shows no text: a finished bake waits for the next one, so that
    // its upload does not hold the window back.
    fonts_waiting_ = !shown_ && bake_.done();
    if (shown_ && bake_.done()) {
      FontBake::Baked baked = bake_.take();
      release_font_texture();
      // The context owns its atlas and deletes the one it holds when it ends.
      IM_DELETE(io.Fonts);
      io.Fonts = baked.atlas.release();
      fonts_ = baked.set;
      set_current_fonts(&fonts_);
      io.FontDefault = fonts_.default_font;
      trim_wanted_ = true;
    } else if (font_texture_) {
      return;
    } else if (bake_.pending()) {
      static const ImWchar kSpaceOnly[] = {0x0020, 0x0020, 0};
      ImFontConfig config;
      config.GlyphRanges = kSpaceOnly;
      io.Fonts->AddFontDefault(&config);
      io.Fonts->Build();
    } else {
      io.Fonts->AddFontDefault();
      io.Fonts->Build();
    }
    font_texture_ = upload_font_atlas(*io.Fonts, swizzle_);
    io.Fonts->SetTexID(to_id(font_texture_));
    ++generation_;
    // Once on the GPU the atlas's pixels are not needed in memory any more.
    io.Fonts->ClearTexData();
  }

  // Counts every change of a texture's pixels (the font atlas's included): a frame
  // whose draw lists equal the last one's still draws other pixels when it moved.
  std::uint64_t textures_generation() const { return generation_; }

  // Called once a frame is on the screen. The atlas's pixels, the decoded images and
  // what the driver used for the frames that showed them were freed inside the heaps,
  // which keep such memory for later: once such a frame is shown it goes back.
  void frame_shown() {
    shown_ = true;
    if (!std::exchange(trim_wanted_, false)) return;
    give_back_free_memory();
  }

  void release_font_texture() {
    if (font_texture_ && glfwGetCurrentContext()) glDeleteTextures(1, &font_texture_);
    font_texture_ = 0;
  }

  // Called by the loop.
  void begin_frame(double time) {
    time_ = time;
    repaint_after_ = 3600.0;
  }
  double repaint_after() const { return fonts_waiting_ && shown_ ? 0.0 : repaint_after_; }
  std::vector<ViewportCommand> take_commands() { return std::exchange(commands_, {}); }

 private:
  static const RgbaImage& transparent_pixel() {
    static const RgbaImage pixel{1, 1, {0, 0, 0, 0}};
    return pixel;
  }

  GLFWwindow* window_;
  float content_scale_;
  FontBake& bake_;
  bool swizzle_;
  GLint max_side_ = 2048;
  double time_ = 0;
  double repaint_after_ = 0;
  std::vector<ViewportCommand> commands_;
  GLuint font_texture_ = 0;
  FontSet fonts_;
  bool trim_wanted_ = false;
  bool shown_ = false;
  bool fonts_waiting_ = false;
  std::uint64_t generation_ = 0;
};

std::string glfw_error_text() {
  const char* description = nullptr;
  const int code = glfwGetError(&description);
  if (code == GLFW_NO_ERROR || !description) return "the window system gave no reason";
  return description;
}

// [SECTION] window creation
struct WindowDeleter {
  void operator()(GLFWwindow* w) const { glfwDestroyWindow(w); }
};

struct GlfwSession {
  bool ok = false;
  GlfwSession() { ok = glfwInit() == GLFW_TRUE; }
  ~GlfwSession() {
    if (ok) glfwTerminate();
  }
};

GLFWwindow* open_window(const std::string& app_name, const WindowOptions& o, float scale) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, o.decorations ? GLFW_TRUE : GLFW_FALSE);
  // GLFW has no separate maximise button: a window that cannot be resized has none.
  glfwWindowHint(GLFW_RESIZABLE, o.resizable.value_or(true) ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, o.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name.c_str());
  const auto [w, h] = window_pixels(o, scale);
  // OpenGL 3.3 core first; some drivers only give 3.0 without a profile.
  // The frames are flat layers drawn in order: no depth or stencil buffer to hold.
  glfwWindowHint(GLFW_DEPTH_BITS, 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(std::max(w, 1), std::max(h, 1), o.title.c_str(), nullptr, nullptr);
  if (!window) {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
    window = glfwCreateWindow(std::max(w, 1), std::max(h, 1), o.title.c_str(), nullptr, nullptr);
  }
  if (!window) return nullptr;
  glfwSetWindowSizeLimits(window, static_cast<int>(std::lround(o.min_width * scale)),
                          static_cast<int>(std::lround(o.min_height * scale)), GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (o.centred) {
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
      WorkArea area;
      glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
      int ww = 0, wh = 0;
      glfwGetWindowSize(window, &ww, &wh);
      const auto [x, y] = centred_position(area, ww, wh);
      glfwSetWindowPos(window, x, y);
    }
  }
  // The window's icon: the mark on its dark tile.
  if (auto bytes = embedded_file("assets/textures/icon_256.png")) {
    RgbaImage icon = decode_or_blank(*bytes);
    GLFWimage image{icon.width, icon.height, icon.pixels.data()};
    glfwSetWindowIcon(window, 1, &image);
  }
  return window;
}

// The display's pixels per point, lowered where the window would not fit the primary
// monitor's work area (a window larger than the screen hides its own buttons).
float opening_scale(const WindowOptions& options) {
  float xs = 1.0f, ys = 1.0f;
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (!monitor) return 1.0f;
  glfwGetMonitorContentScale(monitor, &xs, &ys);
  WorkArea area;
  glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
  return fitting_scale(xs > 0 ? xs : 1.0f, options.width, options.height, area);
}

// The work area of the monitor that holds the screen point (x, y), else the primary's.
std::optional<WorkArea> work_area_at(int x, int y) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  GLFWmonitor* chosen = glfwGetPrimaryMonitor();
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (mode && x >= mx && x < mx + mode->width && y >= my && y < my + mode->height) chosen = monitors[i];
  }
  if (!chosen) return std::nullopt;
  WorkArea area;
  glfwGetMonitorWorkarea(chosen, &area.x, &area.y, &area.width, &area.height);
  return area;
}

// Holds back the release of a key whose press no frame has seen yet. The framework
// reads a key's state once per frame: a tap whose press and release both arrive while
// a slow frame is drawn would otherwise leave no trace (Escape, Space and Enter lost).
// One window per process: the held keys live here, not behind the user pointer.
struct KeyTaps {
  struct Release {
    GLFWwindow* window;
    int key, scancode, mods;
  };
  std::vector<int> pressed_unseen;
  std::vector<Release> held;

  static KeyTaps& get() {
    static KeyTaps taps;
    return taps;
  }
  static void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    KeyTaps& t = get();
    if (action == GLFW_PRESS) {
      t.pressed_unseen.push_back(key);
    } else if (action == GLFW_RELEASE &&
               std::find(t.pressed_unseen.begin(), t.pressed_unseen.end(), key) != t.pressed_unseen.end()) {
      t.held.push_back({w, key, scancode, mods});
      return;
    }
    ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
  }
  // Once the frame's widgets have read the keys: the presses are seen, the held
  // releases go in for the next frame.
  void frame_read_keys() {
    pressed_unseen.clear();
    std::vector<Release> now;
    now.swap(held);
    for (const Release& r : now) ImGui_ImplGlfw_KeyCallback(r.window, r.key, r.scancode, GLFW_RELEASE, r.mods);
  }
};

// Shows each frame the pointer where a button went down or up since the last one. The
// framework reads the pointer's place once per frame: a click whose press, release and
// a move away all arrive while a slow frame is drawn would otherwise land where the
// pointer went, not on the button it was made on. A press and its release in one batch
// take two frames, the press's and then the release's.
struct MouseTaps {
  std::deque<ImVec2> places;  // window pixels, oldest first

  static MouseTaps& get() {
    static MouseTaps taps;
    return taps;
  }
  static void on_button(GLFWwindow* w, int button, int action, int mods) {
    double x = 0, y = 0;
    glfwGetCursorPos(w, &x, &y);
    get().places.emplace_back(static_cast<float>(x), static_cast<float>(y));
    ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
  }
  // After the backend's new frame: the oldest change's place, where the pointer is known.
  void frame_place(ImGuiIO& io) {
    if (places.empty()) return;
    if (ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = places.front();
    places.pop_front();
  }
  bool pending() const { return !places.empty(); }
};

// Follows the pointer while a window drag runs: the window keeps the pointer at the
// place inside it where the drag began.
struct Drag {
  bool active = false;
  double grab_x = 0, grab_y = 0;

  void start(GLFWwindow* w) {
    if (glfwGetMouseButton(w, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) return;
    glfwGetCursorPos(w, &grab_x, &grab_y);
    active = true;
  }
  void follow(GLFWwindow* w) {
    if (!active) return;
    if (glfwGetMouseButton(w, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) {
      active = false;
      return;
    }
    double cx = 0, cy = 0;
    glfwGetCursorPos(w, &cx, &cy);
    const int dx = static_cast<int>(std::lround(cx - grab_x));
    const int dy = static_cast<int>(std::lround(cy - grab_y));
    if (dx == 0 && dy == 0) return;
    int x = 0, y = 0;
    glfwGetWindowPos(w, &x, &y);
    int nx = x + dx, ny = y + dy;
    // The top band is the only place to grab the window by: it never goes above the
    // work area, or the window could not be dragged back.
    if (auto area = work_area_at(nx + static_cast<int>(cx), ny + static_cast<int>(cy))) ny = std::max(ny, area->y);
    if (nx == x && ny == y) return;
    glfwSetWindowPos(w, nx, ny);
  }
};

}  // namespace

// [SECTION] the loop
tl::expected<void, std::string> run(const std::string& app_name, const WindowOptions& options,
                                    const AppCreator& create, const EarlyStart& early) {
#ifdef Q472_LAZY_LIBRARIES
  // A missing library is said once, here, rather than ending the program at the first
  // call that needs it.
  for (const char* lib : {kGlfw, kOpenGL, kFontconfig, kStb, kJpeg,
#ifdef Q472_FRIBIDI
                          kFribidi
#endif
       }) {
    if (auto why = library_missing(lib)) return tl::unexpected(fmt::format("the window could not open: {}", *why));
  }
#endif
  glfwSetErrorCallback(nullptr);
  GlfwSession session;
  if (!session.ok) return tl::unexpected(fmt::format("the window could not open: {}", glfw_error_text()));
  const float scale = opening_scale(options);
  // Declared after the session: work still running when the window ends finds the
  // wake dead before GLFW goes.
  const Waker waker;
  // Opening the window loads and starts the GL driver, the longest wait of the start on
  // a software renderer: what the app knows ahead runs meanwhile.
  FontBake bake(waker.wake());
  if (early.fonts) bake.start(*early.fonts, scale);
  if (early.begin) early.begin(scale, waker.wake());
  std::unique_ptr<GLFWwindow, WindowDeleter> window(open_window(app_name, options, scale));
  if (!window) return tl::unexpected(fmt::format("the window could not open: {}", glfw_error_text()));
  GLFWwindow* w = window.get();
  glfwMakeContextCurrent(w);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGuiContext* imgui = ImGui::CreateContext();
  struct ImGuiGuard {
    ImGuiContext* c;
    ~ImGuiGuard() { ImGui::DestroyContext(c); }
  } imgui_guard{imgui};
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // A focused button also answers the keyboard.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // The screens draw one focus mark of their own on every control: the framework's
  // blue ring would be a second, different one.
  ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
  ImGui_ImplGlfw_InitForOpenGL(w, true);
  glfwSetKeyCallback(w, &KeyTaps::on_key);
  glfwSetMouseButtonCallback(w, &MouseTaps::on_button);
  const int major = glfwGetWindowAttrib(w, GLFW_CONTEXT_VERSION_MAJOR);
  const int minor = glfwGetWindowAttrib(w, GLFW_CONTEXT_VERSION_MINOR);
  const bool core = minor >= 2 || major > 3;
  const char* glsl_version = core ? "#version 150" : "#version 130";
  ImGui_ImplOpenGL3_Init(glsl_version);
  make_shaders();
  plain_programs().glsl_version = glsl_version;
  const bool swizzle = major > 3 || (major == 3 && minor >= 3) || glfwExtensionSupported("GL_ARB_texture_swizzle");

  GlfwContext ctx(w, scale, bake, swizzle);
  std::unique_ptr<App> app;
  try {
    app = create(ctx);
  } catch (const std::exception& e) {
    app.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    return tl::unexpected(fmt::format("the window could not start: {}", e.what()));
  }
  // The window's pixels go when it is exposed again: the next frame is drawn in full.
  FrameRecord presented;
  glfwSetWindowUserPointer(w, &presented);
  glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) {
    static_cast<FrameRecord*>(glfwGetWindowUserPointer(win))->forget();
  });
  glfwShowWindow(w);

  Drag drag;
  double last_frame = -1;
  double repaint_after = 0;
  std::optional<std::string> failure;
  while (!failure && !glfwWindowShouldClose(w)) {
    const double due = last_frame < 0 ? 0 : last_frame + repaint_after;
    const double wait = drag.active ? std::min(0.008, std::max(0.0, due - glfwGetTime()))
                                    : std::max(0.0, due - glfwGetTime());
    if (wait > 0)
      glfwWaitEventsTimeout(wait);
    else
      glfwPollEvents();
    drag.follow(w);
    if (glfwWindowShouldClose(w)) break;
    if (glfwGetWindowAttrib(w, GLFW_ICONIFIED)) {
      glfwWaitEventsTimeout(0.25);
      continue;
    }

    try {
      ctx.install_fonts();
    } catch (const std::exception& e) {
      failure = fmt::format("the window failed: {}", e.what());
      break;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    MouseTaps::get().frame_place(io);
    // The app works in points: the backend gives window pixels.
    if (scale != 1.0f) {
      io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
      io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale);
      if (ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
    }
    ImGui::NewFrame();
    last_frame = glfwGetTime();
    ctx.begin_frame(last_frame);
    try {
      app->update(ctx);
    } catch (const std::exception& e) {
      // The frame is half built: it is not drawn, and the window ends with the reason.
      failure = fmt::format("the window failed: {}", e.what());
      break;
    }
    ImGui::Render();
    // Not before: the frame's widgets expect the modifier keys as the frame began.
    KeyTaps::get().frame_read_keys();

    // A frame that draws what the window already shows is neither rendered nor swapped:
    // on a software renderer that is nearly all a frame costs.
    ImDrawData* drawn = ImGui::GetDrawData();
    if (presented.differs(*drawn, ctx.textures_generation())) {
      int fb_w = 0, fb_h = 0;
      glfwGetFramebufferSize(w, &fb_w, &fb_h);
      glViewport(0, 0, fb_w, fb_h);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(drawn);
      glfwSwapBuffers(w);
      ctx.frame_shown();
    }

    repaint_after = ctx.repaint_after();
    // A release that came with its press is shown in a frame of its own, at once.
    if (MouseTaps::get().pending()) repaint_after = 0;
    for (ViewportCommand c : ctx.take_commands()) {
      switch (c) {
        case ViewportCommand::Close: glfwSetWindowShouldClose(w, GLFW_TRUE); break;
        case ViewportCommand::Minimise: glfwIconifyWindow(w); break;
        case ViewportCommand::StartDrag: drag.start(w); break;
      }
    }
  }
  glfwSetWindowRefreshCallback(w, nullptr);
  // Textures go while their GL context is still current.
  app.reset();
  ctx.release_font_texture();
  plain_programs().copy.release();
  plain_programs().shade.release();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  if (failure) return tl::unexpected(std::move(*failure));
  return {};
}

}  // namespace fw

}  // namespace q472
