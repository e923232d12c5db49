/*
 * Builds the cairo drawing layer over the editor's draw buffer. The canvas loads the embedded font
 * into FreeType and wraps it in a cairo face whose user data owns the FreeType handles. It also
 * makes one surface and context over the buffer's pixels, and CreateSurface must run again after
 * each buffer change. Controls call BeginPaint and EndPaint around every paint: the first paint of
 * a rectangle opens a group, later paints inside it clip into that group, and EndPaint composites
 * the group and flushes it into the buffer. Text measures extents on the shared context, places a
 * baseline in a rectangle, and wraps a source string word by word into lines drawn from the top,
 * from the bottom or centred.
 */
#include "editor/ycairo.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <numbers>

#include "editor/IGraphics.h"
#include "editor/Resources.h"

namespace tessaro {

namespace {

// cairo may keep a face in its caches after we let go of it, so the FreeType
// face and library are released by cairo itself, once the last reference to
// the cairo face that anchors them is gone.
struct FreeTypeHandles {
  FT_Library library;
  FT_Face face;
};
// Only the address of this key matters; cairo uses it to find the handles attached to an anchor
// face.
cairo_user_data_key_t kHandlesKey;

// The face is freed before its library, since a FreeType face belongs to the library that created
// it.
void ReleaseHandles(void* data) {
  auto* handles = static_cast<FreeTypeHandles*>(data);
  FT_Done_Face(handles->face);
  FT_Done_FreeType(handles->library);
  delete handles;
}

cairo_font_face_t* AnchorFace(FT_Library library, FT_Face face) {
  // Load flags 0 are FreeType's defaults. The cairo face borrows the FT_Face, which must outlive
  // it, and the user data set below ties the two lifetimes together.
  cairo_font_face_t* anchor = cairo_ft_font_face_create_for_ft_face(face, 0);
  if (cairo_font_face_set_user_data(anchor, &kHandlesKey, new FreeTypeHandles{library, face},
                                    ReleaseHandles) != CAIRO_STATUS_SUCCESS) {
    // When the handles cannot be attached, both FreeType objects are freed here, so a null return
    // leaves the caller nothing to release.
    cairo_font_face_destroy(anchor);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return nullptr;
  }
  return anchor;
}

}  // namespace

// --- ycairo_canvas ---

ycairo_canvas::ycairo_canvas(IPlugBase* plug) : plug_(plug) {}

ycairo_canvas::~ycairo_canvas() {
  ReleaseSurface();
  ReleaseFont();
}

void ycairo_canvas::ReleaseFont() {
  // Only our reference is dropped; ReleaseHandles frees the library and face once cairo drops its
  // last reference, so the pointers are just cleared.
  if (anchor_) cairo_font_face_destroy(anchor_);
  anchor_ = nullptr;
  face_ = nullptr;
  library_ = nullptr;
  fontLoaded_ = false;
}

void ycairo_canvas::ReleaseSurface() {
  if (context_) cairo_destroy(context_);
  if (surface_) cairo_surface_destroy(surface_);
  context_ = nullptr;
  surface_ = nullptr;
}

bool ycairo_canvas::LoadFont(const char*) {
  ReleaseFont();
  // FreeType reads the font from these bytes without copying them, so they must stay valid for the
  // face's whole life. The name argument is ignored.
  const std::span<const std::uint8_t> bytes = FindResource(ResourceType::kFont, kFontResourceId);
  if (bytes.empty()) return false;
  if (FT_Init_FreeType(&library_) != 0) return false;
  if (FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_) != 0) {
    FT_Done_FreeType(library_);
    library_ = nullptr;
    face_ = nullptr;
    return false;
  }
  anchor_ = AnchorFace(library_, face_);
  // AnchorFace has already released the library and face on failure, so only the pointers are
  // cleared.
  if (!anchor_) {
    library_ = nullptr;
    face_ = nullptr;
    return false;
  }
  fontLoaded_ = true;
  return true;
}

void ycairo_canvas::SetBackground(double red, double green, double blue) {
  background_[0] = red;
  background_[1] = green;
  background_[2] = blue;
}

void ycairo_canvas::CreateSurface(IGraphics& graphics) {
  ReleaseSurface();
  LICE_SysBitmap* buffer = graphics.DrawBuffer();
  if (!buffer) return;
  width_ = buffer->Width();
  height_ = buffer->Height();
  // RGB24 uses four bytes a pixel with the top byte unused, which matches 0x00RRGGBB words. For a
  // buffer 100 wide the stride is 400 and must equal RowSpan times 4.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width_);
  // Our rows are whole pixels; cairo's RGB24 stride is the same four bytes a pixel.
  if (stride != buffer->RowSpan() * 4) return;
  // This is reached only when the strides agree. On a mismatch the surface and context stay null,
  // and then BeginPaint and EndPaint do nothing.
  surface_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(buffer->Bits()),
                                                 CAIRO_FORMAT_RGB24, width_, height_, stride);
  context_ = cairo_create(surface_);
  cairo_set_source_rgb(context_, background_[0], background_[1], background_[2]);
  cairo_paint(context_);
  cairo_surface_flush(surface_);
}

// --- ycairo_gui ---

ycairo_gui::ycairo_gui(ycairo_canvas* canvas, const IRect* rect, const IRectD* drect)
    : intRect_(rect), dblRect_(drect), guiCanvas_(canvas) {}

void ycairo_gui::BeginPaint(const IRect& r) {
  paintState_ = kDirect;
  if (!guiCanvas_ || !guiCanvas_->Context()) return;
  // A rectangle inside the group already open draws straight into that group under a saved clip,
  // which EndPaint restores.
  if (!groupRect_.Empty() && !r.Empty() && r.Within(groupRect_)) {
    cairo_t* cr = Context();
    cairo_save(cr);
    cairo_rectangle(cr, r.L, r.T, r.W(), r.H());
    cairo_clip_preserve(cr);
    cairo_new_path(cr);
    paintState_ = kClipped;
  } else if (groupRect_ == r) {
    // The open group's own rectangle draws into it with no new clip; EndPaint then only flushes.
    cairo_new_path(Context());
    paintState_ = kDirect;
  } else {
    // Always the canvas's current context: a resize rebuilds it, and a
    // pointer kept from an earlier paint would then be freed memory.
    cairo_t* cr = guiCanvas_->Context();
    cairo_set_antialias(cr, kQuickAntialias);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_rectangle(cr, r.L, r.T, r.W(), r.H());
    cairo_clip(cr);
    // Everything up to EndPaint goes into an offscreen group, which EndPaint composites over the
    // buffer, clipped to r, in one paint.
    cairo_push_group(cr);
    paintState_ = kGrouped;
    groupRect_ = r;
  }
}

void ycairo_gui::EndPaint() {
  cairo_t* cr = Context();
  if (!cr) return;
  if (paintState_ == kClipped) {
    cairo_restore(cr);
  } else if (paintState_ == kGrouped) {
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    // The clip is reset so the next group starts from the whole surface.
    cairo_reset_clip(cr);
  }
  // The surface must be flushed before its pixels are read outside cairo.
  if (guiCanvas_ && guiCanvas_->Surface()) cairo_surface_flush(guiCanvas_->Surface());
}

void ycairo_gui::RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  constexpr double pi = std::numbers::pi;
  cairo_new_path(cr);
  // Four quarter arcs run clockwise from the top-right corner, and cairo joins them with the
  // straight sides. For x=0, y=0, w=10, h=10 and r=2, the first arc is centred at (8, 2).
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// --- ycairo_text ---

ycairo_text::ycairo_text(ycairo_canvas* canvas) : textCanvas_(canvas) {
  sharedFace_ = canvas && canvas->FontLoaded();
}

ycairo_text::~ycairo_text() {
  if (fontFace_) cairo_font_face_destroy(fontFace_);
  if (ownAnchor_) cairo_font_face_destroy(ownAnchor_);
}

bool ycairo_text::LoadOwnFace(const unsigned char* data, long size) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  if (FT_New_Memory_Face(library, data, size, 0, &face) != 0) {
    FT_Done_FreeType(library);
    return false;
  }
  if (ownAnchor_) cairo_font_face_destroy(ownAnchor_);
  ownAnchor_ = AnchorFace(library, face);
  ownFaceHandle_ = ownAnchor_ ? face : nullptr;
  ownFace_ = ownAnchor_ != nullptr;
  return ownFace_;
}

void ycairo_text::SelectFace(cairo_t* cr) {
  if (fontFace_) {
    cairo_font_face_destroy(fontFace_);
    fontFace_ = nullptr;
  }
  // The control's own face wins over the canvas's. With neither, the context keeps the face it
  // had. A new cairo face is made on every call.
  if (ownFace_ && ownFaceHandle_) {
    fontFace_ = cairo_ft_font_face_create_for_ft_face(ownFaceHandle_, 0);
  } else if ((sharedFace_ || (textCanvas_ && textCanvas_->FontLoaded())) && textCanvas_ &&
             textCanvas_->Face()) {
    fontFace_ = cairo_ft_font_face_create_for_ft_face(textCanvas_->Face(), 0);
  }
  if (fontFace_) cairo_set_font_face(cr, fontFace_);
}

void ycairo_text::ShowText(cairo_t* cr, const char* text, double size, const IColour& colour,
                           const IRect& rect, int align) {
  if (!cr) return;
  // Channels run from 0 to 255, so 128 becomes about 0.502.
  cairo_set_source_rgba(cr, colour.R / 255.0, colour.G / 255.0, colour.B / 255.0, colour.A / 255.0);
  SelectFace(cr);
  cairo_set_font_size(cr, size);
  text_ = text ? text : "";
  PlaceText(cr,
            IRectD{static_cast<double>(rect.L), static_cast<double>(rect.T), static_cast<double>(rect.R),
                   static_cast<double>(rect.B)},
            align);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_get_font_options(cr, options);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_SUBPIXEL);
  cairo_set_font_options(cr, options);
  cairo_show_text(cr, text_.c_str());
  cairo_font_options_destroy(options);
  // The face made by SelectFace is destroyed right after the text is shown.
  if (fontFace_) {
    cairo_font_face_destroy(fontFace_);
    fontFace_ = nullptr;
  }
}

void ycairo_text::PlaceText(cairo_t* cr, const IRectD& rect, int align) {
  align_ = align;
  textRect_ = rect;
  cairo_font_extents(cr, &fontExtents_);
  cairo_text_extents(cr, text_.c_str(), &textExtents_);
  double x = rect.L;
  // With L=0, R=100, a width of 40 and an x bearing of 2, right alignment gives x=58 and centring
  // gives x=29.
  if (align == kRight) {
    x = rect.R - textExtents_.width - textExtents_.x_bearing;
  } else if (align == kCentre) {
    x = rect.L + (rect.R - rect.L - textExtents_.width - textExtents_.x_bearing) * 0.5;
  }
  // The font's line box is centred vertically and the baseline is set above its descent: T=0,
  // B=20, height 14 and descent 3 give y = 20 - 3 - 3 = 14.
  const double y = rect.B - (rect.B - rect.T - fontExtents_.height) * 0.5 - fontExtents_.descent;
  cairo_move_to(cr, x, y);
}

void ycairo_text::WrapText(cairo_t* cr, const IRectD& box) {
  lineBox_ = box;
  const double avail = box.R - box.L;
  const auto advance = [cr](const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
  };
  lines_.assign(1, std::string());
  std::string wordBuffer;
  double line = 0.0, word = 0.0;
  const double space = advance(" "), tab = advance("    ");
  // Ends a word at a space or tab, starting a new line first if the word no longer fits. The gap
  // widens the line, and the filler is written only while the line still fits. With avail 100, a
  // line of 60 and a word of 30, the word fits and the line becomes 95 with a space of 5.
  const auto wordBreak = [&](double gap, const char* filler) {
    if (line + word > avail) {
      lines_.emplace_back();
      line = 0.0;
    }
    lines_.back() += wordBuffer;
    wordBuffer.clear();
    line = line + word + gap;
    word = 0.0;
    if (line <= avail) lines_.back() += filler;
  };
  for (std::size_t i = 0; i < wrapSource_.size();) {
    const char c = wrapSource_[i];
    if (c == ' ') {
      wordBreak(space, " ");
      ++i;
    } else if (c == '\t') {
      wordBreak(tab, "    ");
      ++i;
    } else if (c == '\n') {
      if (line + word > avail) lines_.emplace_back();
      lines_.back() += wordBuffer;
      wordBuffer.clear();
      lines_.emplace_back();
      line = word = 0.0;
      ++i;
    } else {
      // A gap that pushed the line past the width moves the next word to a new line.
      if (line > avail) {
        lines_.emplace_back();
        line = 0.0;
      }
      // One whole UTF-8 sequence is one character.
      std::size_t n = 1;
      // UTF-8 continuation bytes have the form 10xxxxxx. The letter é is two bytes, so n becomes 2
      // and one advance is measured for it.
      while (i + n < wrapSource_.size() && (static_cast<unsigned char>(wrapSource_[i + n]) & 0xC0) == 0x80)
        ++n;
      const std::string ch = wrapSource_.substr(i, n);
      word += advance(ch);
      wordBuffer += ch;
      i += n;
    }
  }
  // A word is never split, so a word wider than the box still takes a line whole.
  if (line + word > avail) lines_.emplace_back();
  lines_.back() += wordBuffer;
}

void ycairo_text::ShowLines(cairo_t* cr) {
  cairo_font_extents(cr, &fontExtents_);
  const double a = fontExtents_.height;
  const int n = static_cast<int>(lines_.size());
  const IRectD& box = lineBox_;
  for (int i = 0; i < n; ++i) {
    IRectD r;
    int line = i;
    // Lines are a font height apart. They run down from the top, up from the bottom with the last
    // line lowest, or centred. Centred in a box from 0 to 100, three lines of 20 fill 20 to 80.
    if (linePlacement_ == kFromTop) {
      r = {box.L, box.T + i * a, box.R, box.T + (i + 1) * a};
    } else if (linePlacement_ == kFromBottom) {
      line = n - 1 - i;
      r = {box.L, box.B - (i + 1) * a, box.R, box.B - i * a};
    } else {
      const double f = (box.B - box.T - n * a) * 0.5 + box.T + (i + 1) * a;
      r = {box.L, f - a, box.R, f};
    }
    text_ = lines_[static_cast<std::size_t>(line)];
    PlaceText(cr, r, lineAlign_);
    cairo_show_text(cr, text_.c_str());
  }
}

}  // namespace tessaro
