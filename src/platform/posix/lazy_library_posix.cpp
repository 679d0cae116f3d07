/*
 * Loads shared libraries by soname at run time and finds functions in them. library_missing tells
 * whether a library can be loaded, giving the loader's message when it cannot. lazy_symbol opens
 * the library, looks up one name, and ends the process with a message on stderr when either step
 * fails. No library is ever closed, so each handle and symbol address stays valid for the rest of
 * the process. When Q472_LAZY_LIBRARIES is defined, the file also includes the fontconfig, libjpeg
 * and stb headers and lists their functions through Q472_LAZY_CALL entries.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/lazy_library.h"

#ifdef Q472_LAZY_LIBRARIES
#include <fontconfig/fontconfig.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#include <stb_rect_pack.h>
#include <stb_truetype.h>

#include <cstddef>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#endif

namespace q472 {

namespace {
// A library once opened stays for the process: its calls may be made from any thread
// at any time, and opening it again only counts up.
void *open_library(const char *soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }
}  // namespace

// Opening is the test itself: a library that loads stays loaded, so a later lazy_symbol for the
// same soname finds it already in the process. Returns nothing on success and the reason on
// failure.
std::optional<std::string> library_missing(const char *soname) {
  if (open_library(soname)) return std::nullopt;
  // dlerror describes the latest dl failure and clears it; if it returns nothing, the soname is
  // reported instead.
  const char *why = dlerror();
  return std::string(why ? why : soname);
}

// Each call opens the library again, which only raises its reference count, and then looks up the
// name, so each call costs a dlopen and a dlsym. A missing library or symbol is fatal, so the
// caller never gets a null.
void *lazy_symbol(const char *soname, const char *name) {
  // RTLD_NOW resolves all of the library's own symbols at load, so a broken dependency fails here
  // rather than at a later call. RTLD_LOCAL keeps its symbols out of the lookup for other
  // libraries.
  void *lib = open_library(soname);
  // dlsym runs only on a handle that opened; otherwise at stays null and the path below reports
  // the dlopen error.
  void *at = lib ? dlsym(lib, name) : nullptr;
  if (!at) {
    const char *why = dlerror();
    // The message names the symbol, the library and the loader's reason. abort then ends the
    // process without running exit handlers.
    std::fprintf(stderr, "q472: %s of %s cannot be found: %s\n", name, soname, why ? why : "unknown error");
    std::abort();
  }
  return at;
}

}  // namespace q472

#ifdef Q472_LAZY_LIBRARIES
// Each entry gives the library key, the return type, the function's name, its typed parameters,
// and then the same parameters as bare names in order. For example, FcCharSetAddChar under
// kFontconfig takes (FcCharSet* a0, FcChar32 a1) and forwards (a0, a1). Entries are grouped by
// key: fontconfig under kFontconfig, libjpeg under kJpeg, and the stb image, resize, write, rect
// pack and truetype functions under kStb.
Q472_LAZY_CALL(kFontconfig, FcBool, FcCharSetAddChar, (FcCharSet * a0, FcChar32 a1), (a0, a1))
Q472_LAZY_CALL(kFontconfig, FcChar32, FcCharSetCount, (const FcCharSet *a0), (a0))
Q472_LAZY_CALL(kFontconfig, FcCharSet *, FcCharSetCreate, (), ())
Q472_LAZY_CALL(kFontconfig, void, FcCharSetDestroy, (FcCharSet * a0), (a0))
Q472_LAZY_CALL(kFontconfig, FcChar32, FcCharSetIntersectCount, (const FcCharSet *a0, const FcCharSet *a1), (a0, a1))
Q472_LAZY_CALL(kFontconfig, FcCharSet *, FcCharSetSubtract, (const FcCharSet *a0, const FcCharSet *a1), (a0, a1))
Q472_LAZY_CALL(kFontconfig, void, FcConfigDestroy, (FcConfig * a0), (a0))
Q472_LAZY_CALL(kFontconfig, FcBool, FcConfigSubstitute, (FcConfig * a0, FcPattern *a1, FcMatchKind a2), (a0, a1, a2))
Q472_LAZY_CALL(kFontconfig, void, FcDefaultSubstitute, (FcPattern * a0), (a0))
Q472_LAZY_CALL(kFontconfig, void, FcFontSetDestroy, (FcFontSet * a0), (a0))
Q472_LAZY_CALL(kFontconfig, FcFontSet *, FcFontSort,
               (FcConfig * a0, FcPattern *a1, FcBool a2, FcCharSet **a3, FcResult *a4), (a0, a1, a2, a3, a4))
Q472_LAZY_CALL(kFontconfig, FcConfig *, FcInitLoadConfigAndFonts, (), ())
Q472_LAZY_CALL(kFontconfig, FcBool, FcPatternAddBool, (FcPattern * a0, const char *a1, FcBool a2), (a0, a1, a2))
Q472_LAZY_CALL(kFontconfig, FcBool, FcPatternAddCharSet, (FcPattern * a0, const char *a1, const FcCharSet *a2),
               (a0, a1, a2))
Q472_LAZY_CALL(kFontconfig, FcBool, FcPatternAddString, (FcPattern * a0, const char *a1, const FcChar8 *a2),
               (a0, a1, a2))
Q472_LAZY_CALL(kFontconfig, FcPattern *, FcPatternCreate, (), ())
Q472_LAZY_CALL(kFontconfig, void, FcPatternDestroy, (FcPattern * a0), (a0))
Q472_LAZY_CALL(kFontconfig, FcResult, FcPatternGetCharSet,
               (const FcPattern *a0, const char *a1, int a2, FcCharSet **a3), (a0, a1, a2, a3))
Q472_LAZY_CALL(kFontconfig, FcResult, FcPatternGetInteger, (const FcPattern *a0, const char *a1, int a2, int *a3),
               (a0, a1, a2, a3))
Q472_LAZY_CALL(kFontconfig, FcResult, FcPatternGetString, (const FcPattern *a0, const char *a1, int a2, FcChar8 **a3),
               (a0, a1, a2, a3))
Q472_LAZY_CALL(kJpeg, void, jpeg_CreateDecompress, (j_decompress_ptr a0, int a1, size_t a2), (a0, a1, a2))
Q472_LAZY_CALL(kJpeg, void, jpeg_calc_output_dimensions, (j_decompress_ptr a0), (a0))
Q472_LAZY_CALL(kJpeg, void, jpeg_destroy_decompress, (j_decompress_ptr a0), (a0))
Q472_LAZY_CALL(kJpeg, boolean, jpeg_finish_decompress, (j_decompress_ptr a0), (a0))
Q472_LAZY_CALL(kJpeg, void, jpeg_mem_src, (j_decompress_ptr a0, const unsigned char *a1, unsigned long a2),
               (a0, a1, a2))
Q472_LAZY_CALL(kJpeg, int, jpeg_read_header, (j_decompress_ptr a0, boolean a1), (a0, a1))
Q472_LAZY_CALL(kJpeg, JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr a0, JSAMPARRAY a1, JDIMENSION a2),
               (a0, a1, a2))
Q472_LAZY_CALL(kJpeg, boolean, jpeg_start_decompress, (j_decompress_ptr a0), (a0))
Q472_LAZY_CALL(kJpeg, struct jpeg_error_mgr *, jpeg_std_error, (struct jpeg_error_mgr * a0), (a0))
Q472_LAZY_CALL(kStb, void, stbi_image_free, (void *a0), (a0))
Q472_LAZY_CALL(kStb, int, stbi_info_from_memory, (const stbi_uc *a0, int a1, int *a2, int *a3, int *a4),
               (a0, a1, a2, a3, a4))
Q472_LAZY_CALL(kStb, stbi_uc *, stbi_load_from_memory, (const stbi_uc *a0, int a1, int *a2, int *a3, int *a4, int a5),
               (a0, a1, a2, a3, a4, a5))
Q472_LAZY_CALL(kStb, int, stbi_write_png_to_func,
               (stbi_write_func * a0, void *a1, int a2, int a3, int a4, const void *a5, int a6),
               (a0, a1, a2, a3, a4, a5, a6))
Q472_LAZY_CALL(kStb, int, stbir_resize_uint8_generic,
               (const unsigned char *a0, int a1, int a2, int a3, unsigned char *a4, int a5, int a6, int a7, int a8,
                int a9, int a10, stbir_edge a11, stbir_filter a12, stbir_colorspace a13, void *a14),
               (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14))
Q472_LAZY_CALL(kStb, int, stbrp_pack_rects, (stbrp_context * a0, stbrp_rect *a1, int a2), (a0, a1, a2))
Q472_LAZY_CALL(kStb, int, stbtt_FindGlyphIndex, (const stbtt_fontinfo *a0, int a1), (a0, a1))
Q472_LAZY_CALL(kStb, int, stbtt_GetCodepointBox, (const stbtt_fontinfo *a0, int a1, int *a2, int *a3, int *a4, int *a5),
               (a0, a1, a2, a3, a4, a5))
Q472_LAZY_CALL(kStb, int, stbtt_GetFontOffsetForIndex, (const unsigned char *a0, int a1), (a0, a1))
Q472_LAZY_CALL(kStb, void, stbtt_GetFontVMetrics, (const stbtt_fontinfo *a0, int *a1, int *a2, int *a3),
               (a0, a1, a2, a3))
Q472_LAZY_CALL(kStb, void, stbtt_GetGlyphBitmapBoxSubpixel,
               (const stbtt_fontinfo *a0, int a1, float a2, float a3, float a4, float a5, int *a6, int *a7, int *a8,
                int *a9),
               (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9))
Q472_LAZY_CALL(kStb, void, stbtt_GetPackedQuad,
               (const stbtt_packedchar *a0, int a1, int a2, int a3, float *a4, float *a5, stbtt_aligned_quad *a6,
                int a7),
               (a0, a1, a2, a3, a4, a5, a6, a7))
Q472_LAZY_CALL(kStb, int, stbtt_InitFont, (stbtt_fontinfo * a0, const unsigned char *a1, int a2), (a0, a1, a2))
Q472_LAZY_CALL(kStb, int, stbtt_PackBegin,
               (stbtt_pack_context * a0, unsigned char *a1, int a2, int a3, int a4, int a5, void *a6),
               (a0, a1, a2, a3, a4, a5, a6))
Q472_LAZY_CALL(kStb, void, stbtt_PackEnd, (stbtt_pack_context * a0), (a0))
Q472_LAZY_CALL(kStb, int, stbtt_PackFontRangesRenderIntoRects,
               (stbtt_pack_context * a0, const stbtt_fontinfo *a1, stbtt_pack_range *a2, int a3, stbrp_rect *a4),
               (a0, a1, a2, a3, a4))
Q472_LAZY_CALL(kStb, float, stbtt_ScaleForMappingEmToPixels, (const stbtt_fontinfo *a0, float a1), (a0, a1))
Q472_LAZY_CALL(kStb, float, stbtt_ScaleForPixelHeight, (const stbtt_fontinfo *a0, float a1), (a0, a1))
#endif
