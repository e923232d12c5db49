/*
 * Keeps the editor's control list, its loaded pictures and its draw buffer, and stands between
 * those controls, the plug-in and the window. Events arrive through the Dispatch methods, which
 * pick a target by layer and hit test, keep the pressed control captured until release, and place
 * undo records and the host's begin and end of edit around each gesture. Painting gathers what
 * controls report as needing a redraw, splits it into regions, skips what an opaque control hides,
 * and blits each region to the window. A resize controller, when attached, can take over painting,
 * applies sizes the host settles on, and has its handle controls appended last in the list. The
 * control list is guarded by a counted lock that records its owning thread, and the bitmap store
 * and registry each have a mutex of their own.
 */
#include "editor/IGraphics.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "core/IParameter.h"
#include "core/IPlugBase.h"
#include "editor/LiceFont.h"
#include "editor/PngCodec.h"
#include "editor/Resources.h"
#include "editor/Utf8.h"
#include "editor/ycairo.h"

namespace tessaro {
namespace {

// Without a blend the picture is composited by its alpha; any method not listed below falls back
// to that as well.
lice::BlitMode ModeOf(const IBlend* blend) {
  if (!blend) return lice::kCopyAlpha;
  switch (blend->method) {
    case IBlend::kCopy:
      return lice::kCopy;
    case IBlend::kAdd:
      return lice::kAddAlpha;
    case IBlend::kColourDodge:
      return lice::kDodgeAlpha;
    default:
      return lice::kCopyAlpha;
  }
}

// Full weight when there is no blend.
float WeightOf(const IBlend* blend) { return blend ? blend->weight : 1.0f; }

// One cached font per distinct size, orientation, style and face; the face takes part only in the
// lookup, since every font is built from the same embedded resource.
struct FontCacheEntry {
  int height;
  int orientation;
  int style;
  std::string face;
  std::unique_ptr<LICE_CachedFont> font;
};

// A single function-local mutex shared by every editor instance, because the cache is static and
// not per instance.
std::mutex& FontCacheMutex() {
  static std::mutex mutex;
  return mutex;
}

// Entries are never removed while the library is loaded; a host closes
// every instance before it unloads the library, which frees the cache.
std::vector<FontCacheEntry>& FontCache() {
  static std::vector<FontCacheEntry> cache;
  return cache;
}

}  // namespace

// Returns the matching entry when one exists, otherwise builds the font and appends it. The
// pointers it returns stay valid as the vector grows, because each font lives behind its own
// unique_ptr. A failed build caches nothing, so the next call with the same style tries again.
LICE_CachedFont* CachedFontFor(const ITextStyle& style) {
  std::lock_guard<std::mutex> lock(FontCacheMutex());
  for (FontCacheEntry& entry : FontCache()) {
    if (entry.height == style.size && entry.orientation == style.orientation && entry.style == style.style &&
        entry.face == style.face) {
      return entry.font.get();
    }
  }
  const std::span<const std::uint8_t> bytes = FindResource(ResourceType::kFont, kFontResourceId);
  FontRequest request;
  request.height = style.size;
  // The escapement is the orientation times ten; weight 700 is bold and 400 is normal, as usual
  // for font requests.
  request.escapement = style.orientation * 10;
  request.weight = style.style == ITextStyle::kBold ? 700 : 400;
  request.italic = style.style == ITextStyle::kItalic;
  request.quality = style.quality;
  std::unique_ptr<LICE_CachedFont> font = LICE_CachedFont::Create(request, bytes.data(), bytes.size());
  if (!font) return nullptr;
  FontCache().push_back({style.size, style.orientation, style.style, style.face, std::move(font)});
  return FontCache().back().font.get();
}

// Only names ending in ".png", in any case, are decoded. A resource of seven bytes or fewer is
// turned away, since a PNG signature alone takes eight.
std::unique_ptr<LICE_MemBitmap> LoadEmbeddedPng(int resourceId, const char* name) {
  if (!name) return nullptr;
  const char* dot = std::strrchr(name, '.');
  if (!dot || strcasecmp(dot + 1, "png") != 0) return nullptr;
  const std::span<const std::uint8_t> bytes = FindResource(ResourceType::kPng, resourceId);
  if (bytes.size() <= 7) return nullptr;
  return DecodePng(bytes);
}

// A frame rate of zero or below becomes 60.
IGraphics::IGraphics(IPlugBase* plug, int width, int height, int frameRate)
    : plug_(plug), width_(width), height_(height), frameRate_(frameRate > 0 ? frameRate : 60) {}

// Controls are destroyed from the last added to the first, then the draw buffer, then the bitmap
// store and the strip registry, each under its own mutex.
IGraphics::~IGraphics() {
  while (!controls_.empty()) controls_.pop_back();
  drawBuffer_.reset();
  {
    std::lock_guard<std::mutex> lock(storeMutex_);
    store_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(registryMutex_);
    registry_.clear();
  }
  scratch_.reset();
}

// --- control list ---

void IGraphics::Renumber() {
  // Keeps each control's index equal to its place in the list; it must run after every insertion
  // or replacement, because an insertion at the front shifts every later index by one.
  for (std::size_t i = 0; i < controls_.size(); ++i) controls_[i]->IndexField() = static_cast<int>(i);
}

// The list takes ownership of the control. The returned reference is the control's own index
// field, which later renumbering keeps current.
int& IGraphics::AddControl(IControl* control) {
  control->SetGraphics(this);
  controls_.emplace_back(control);
  Renumber();
  return control->IndexField();
}

void IGraphics::AddBackgroundPanel(const IColour& colour) {
  auto* panel = new IPanelControl(plug_, {0, 0, width_, height_}, colour);
  panel->SetGraphics(this);
  // Inserted at place 0, so the panel is painted first and every other control moves up one place.
  // The Notice loops in the dispatchers start at place 1, so the panel never gets those calls.
  controls_.emplace(controls_.begin(), panel);
  Renumber();
}

// On success the old control is released and passed back to the caller, who then owns it. On
// rejection nothing changes, the result is null, and the new control stays the caller's.
IControl* IGraphics::ReplaceControl(int index, IControl* control) {
  if (index < 0 || index >= NumControls() || !control) return nullptr;
  // The last three places hold the resize handles while a controller is attached.
  if (resize_ && index >= NumControls() - 3) return nullptr;
  IControl* old = controls_[static_cast<std::size_t>(index)].release();
  control->SetGraphics(this);
  controls_[static_cast<std::size_t>(index)].reset(control);
  Renumber();
  return old;
}

IControl* IGraphics::GetControl(int index) const {
  return index >= 0 && index < NumControls() ? controls_[static_cast<std::size_t>(index)].get() : nullptr;
}

bool IGraphics::ValidParam(int paramIdx) const { return plug_ && plug_->IsValidParam(paramIdx); }

// Gestures on internal parameters would name indices the host never heard of.
bool IGraphics::HostSees(int paramIdx) const { return ValidParam(paramIdx) && paramIdx < plug_->NumHostParams(); }

// A value given in the parameter's own units is first normalised; an unknown parameter then ends
// the call. In each control only the first aux entry bound to the parameter gets the value,
// through its position in the list.
void IGraphics::PushParamToControls(int paramIdx, double value, bool normalised) {
  if (!normalised) {
    const IParameter* param = plug_ ? plug_->GetParam(paramIdx) : nullptr;
    if (!param) return;
    value = NormaliseValue(*param, value);
  }
  for (auto& c : controls_) {
    if (c->ParamIdx() == paramIdx) c->SetValueFromHost(value);
    std::vector<IControl::AuxParam>& aux = c->AuxParams();
    for (std::size_t k = 0; k < aux.size(); ++k) {
      if (aux[k].paramIdx == paramIdx) {
        c->SetAuxValueFromHost(static_cast<int>(k), value);
        break;
      }
    }
  }
}

void IGraphics::PushEntryToControls(int paramIdx, double normalised) {
  for (auto& c : controls_) {
    if (c->ParamIdx() == paramIdx) c->SetValueFromEntry(normalised);
  }
}

// The bounds come in the parameter's own units and are stored on each bound control normalised.
// For example, on a parameter that maps 20 to 0.0 and 20000 to 1.0, bounds of 20 and 20000 give a
// clamp of 0 to 1.
void IGraphics::SetParamControlRange(int paramIdx, double low, double high) {
  const IParameter* param = plug_ ? plug_->GetParam(paramIdx) : nullptr;
  if (!param) return;
  const double lo = NormaliseValue(*param, low), hi = NormaliseValue(*param, high);
  for (auto& c : controls_) {
    if (c->ParamIdx() == paramIdx) c->SetClamp(lo, hi);
  }
}

void IGraphics::HideParamControls(int paramIdx, bool hide) {
  for (auto& c : controls_) {
    if (c->ParamIdx() == paramIdx) c->SetHidden(hide);
  }
}

// Enums, and bools that have display texts, get a pop-up menu; every other type gets a text field
// that starts with the current display text.
void IGraphics::AskUserForValue(IControl* control, IParameter* param, const IRect* rect) {
  if (!control || !param || !rect) return;
  const auto type = param->GetType();
  const bool menu =
      type == IParameter::kTypeEnum || (type == IParameter::kTypeBool && !param->DisplayTexts().empty());
  char current[128];
  if (!menu) {
    param->DisplayTextFor(param->Value(), false, current, sizeof current, false);
    ShowTextEntry(control, control->TextStyle(), *rect, current, param);
    return;
  }
  param->DisplayTextFor(param->Value(), false, current, sizeof current, true);
  IMenu list;
  const int count = static_cast<int>(param->DisplayTexts().size());
  // Each menu item is the display text whose value equals the item's position, or an empty string
  // when none matches; the item whose text equals the current display text is checked.
  for (int v = 0; v < count; ++v) {
    const char* text = "";
    for (const IParameter::DisplayText& entry : param->DisplayTexts()) {
      if (entry.value == v) {
        text = entry.text;
        break;
      }
    }
    list.AddItem(text, std::strcmp(text, current) == 0 ? IMenuItem::kChecked : 0);
  }
  IMenu* chosen = ShowPopupMenu(list, *rect);
  // A menu closed without a choice changes nothing. Otherwise the chosen position is taken as the
  // parameter's own value and normalised.
  if (!chosen || chosen->chosen < 0) return;
  control->SetValueFromEntry(NormaliseValue(*param, static_cast<double>(chosen->chosen)));
}

// Typed parameters admit only digits and signs; a double also admits '.' and ',' because the
// commit turns ',' into '.'. For example, "-2,5" passes for a double, while "e" is refused for
// every numeric type. Without a parameter the control's filter decides, and an empty filter lets
// everything through.
bool IGraphics::EntryAccepts(const IControl* control, const IParameter* param, char32_t c) {
  if (param) {
    const auto digit = c >= U'0' && c <= U'9';
    switch (param->GetType()) {
      case IParameter::kTypeBool:
      case IParameter::kTypeInt:
      case IParameter::kTypeEnum:
        return digit || c == U'+' || c == U'-';
      case IParameter::kTypeDouble:
        return digit || c == U'+' || c == U',' || c == U'-' || c == U'.';
      default:
        return true;
    }
  }
  if (!control || control->EntryFilter().empty()) return true;
  // The filter is UTF-8; a character is in it when its encoding occurs there.
  const std::string encoded = utf8::Encode(c);
  const bool listed = control->EntryFilter().find(encoded) != std::string::npos;
  // A denying filter is a list of refused characters, any other filter a list of allowed ones.
  return control->EntryFilterDenies() ? !listed : listed;
}

void IGraphics::CommitEntryText(IControl* control, IParameter* param, const std::string& text) {
  if (!control) return;
  // Free text with no parameter goes back to the control unparsed.
  if (!param) {
    control->TextEntryResult(text.c_str());
    return;
  }
  double value = 0.0;
  const auto type = param->GetType();
  if (type == IParameter::kTypeBool || type == IParameter::kTypeEnum) {
    // An exact match against a display text picks that entry's value; text that matches none
    // leaves the value at 0.
    for (const IParameter::DisplayText& entry : param->DisplayTexts()) {
      if (text == entry.text) {
        value = entry.value;
        break;
      }
    }
  } else {
    // Example: "1,5" becomes "1.5" and parses to 1.5, or to -1.5 when the parameter negates its
    // display. atof reads text that is not a number as 0.
    std::string number = text;
    std::replace(number.begin(), number.end(), ',', '.');
    value = std::atof(number.c_str());
    if (param->NegateDisplay()) value = -value;
  }
  control->SetValueFromEntry(NormaliseValue(*param, value));
  // A typed value is a finished gesture of its own.
  if (control->RecordsUndo()) RecordUndo();
}

// --- bitmaps ---

namespace {

// Pixels are read as 32-bit words with alpha in the top byte. The picture counts as opaque only
// when every pixel has alpha 0xFF, and an empty picture never does.
bool AllOpaque(const LICE_IBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint32_t* row = bitmap.Bits() + static_cast<std::ptrdiff_t>(y) * bitmap.RowSpan();
    for (int x = 0; x < bitmap.Width(); ++x)
      if ((row[x] >> 24) != 0xFFu) return false;
  }
  return bitmap.Width() > 0 && bitmap.Height() > 0;
}

}  // namespace

// Pictures are decoded once per resource id and shared through the store; every call adds a new
// strip to the registry, even for an id already loaded. Returns null only when decoding fails.
IBitmapStrip* IGraphics::LoadBitmap(int resourceId, const char* name, int frames, bool horizontal) {
  LICE_MemBitmap* bitmap = nullptr;
  int w = 0, h = 0;
  {
    std::lock_guard<std::mutex> lock(storeMutex_);
    for (StoredBitmap& stored : store_) {
      if (stored.id == resourceId) bitmap = stored.bitmap.get();
    }
    if (!bitmap) {
      std::unique_ptr<LICE_MemBitmap> decoded = LoadResourceBitmap(resourceId, name);
      if (!decoded) return nullptr;
      // With a divisor of 2 or more the decoded picture is not kept. For example, a 400 by 200
      // picture with a divisor of 2 leaves a 1 by 1 placeholder in the store and a strip sized 200
      // by 100.
      if (resourceScaleDivisor_ < 2) {
        bitmap = decoded.get();
        store_.push_back({resourceId, std::move(decoded)});
      } else {
        // A placeholder stands in; the strip keeps the divided size.
        w = decoded->Width() / resourceScaleDivisor_;
        h = decoded->Height() / resourceScaleDivisor_;
        store_.push_back({resourceId, std::make_unique<LICE_MemBitmap>(1, 1)});
        bitmap = store_.back().bitmap.get();
      }
    }
    if (w == 0 && h == 0) {
      w = bitmap->Width();
      h = bitmap->Height();
    }
  }
  std::lock_guard<std::mutex> lock(registryMutex_);
  // A strip has at least one frame. Its opacity is judged on the stored bitmap, which is the
  // placeholder when one was made.
  auto strip =
      std::make_unique<IBitmapStrip>(IBitmapStrip{bitmap, w, h, std::max(frames, 1), horizontal, AllOpaque(*bitmap)});
  registry_.push_back({resourceId, name ? name : "", std::move(strip)});
  ++registryCount_;
  return registry_.back().strip.get();
}

// The number of strips registered, which counts every successful LoadBitmap call and not distinct
// pictures.
int IGraphics::NumLoadedBitmaps() {
  std::lock_guard<std::mutex> lock(registryMutex_);
  return registryCount_;
}

// Each registered picture is read from its resource again and resampled at the new scale into a
// temporary bitmap, which is then copied into the strip's stored bitmap. Strips that share a
// resource id share that bitmap, so it is rewritten once for each of them.
void IGraphics::RebuildScaledBitmaps(double scale) {
  std::lock_guard<std::mutex> lock(registryMutex_);
  for (LoadedStrip& entry : registry_) {
    std::unique_ptr<LICE_MemBitmap> picture = LoadResourceBitmap(entry.id, entry.name.c_str());
    if (!picture) continue;
    IBitmapStrip& strip = *entry.strip;
    const int w = ScaledLength(picture->Width() / resourceScaleDivisor_, scale);
    const int h = ScaledLength(picture->Height() / resourceScaleDivisor_, scale);
    const int n = strip.frames;
    // A strip of two or more frames is resampled one frame at a time, and the result gets one
    // extra pixel per frame along the strip. For example, a 300-wide horizontal picture of 3
    // frames scaled to 150 gives a 153-wide result: source slices start at 0, 100 and 200, target
    // slices at 0, 51 and 102.
    const bool sliced = n >= 2;
    const int tw = sliced && strip.horizontal ? w + n : w;
    const int th = sliced && !strip.horizontal ? h + n : h;
    LICE_MemBitmap temp(std::max(tw, 0), std::max(th, 0));
    const int slices = sliced ? n : 1;
    const int pictureSize = strip.horizontal ? picture->Width() : picture->Height();
    const int tempSize = strip.horizontal ? tw : th;
    const auto start = [slices](int i, int size) {
      return static_cast<int>(i * size / static_cast<double>(slices) + 0.5);
    };
    for (int i = 0; i < slices; ++i) {
      const int p0 = start(i, pictureSize), p1 = start(i + 1, pictureSize);
      const int t0 = start(i, tempSize), t1 = start(i + 1, tempSize);
      const IRect from =
          strip.horizontal ? IRect{p0, 0, p1, picture->Height()} : IRect{0, p0, picture->Width(), p1};
      const IRect to = strip.horizontal ? IRect{t0, 0, t1, th} : IRect{0, t0, tw, t1};
      lice::ResampleLanczos(*picture, from, temp, to);
    }
    if (strip.bitmap) lice::Copy(*strip.bitmap, temp);
    strip.W = temp.Width();
    strip.H = temp.Height();
    // Opacity is judged again, because resampling can change the alpha at the edges.
    strip.opaque = strip.bitmap && AllOpaque(*strip.bitmap);
  }
}

std::unique_ptr<LICE_SysBitmap> IGraphics::NewDrawBuffer(int width, int height) {
  return std::make_unique<LICE_SysBitmap>(width, height);
}

// The scratch bitmap is replaced every time the draw buffer is, and starts empty.
void IGraphics::CreateDrawBuffer() {
  drawBuffer_ = NewDrawBuffer(width_, height_);
  scratch_ = std::make_unique<LICE_MemBitmap>();
}

void IGraphics::RenewDrawBuffer() {
  // Does nothing until PrepareDraw has made the first buffer.
  if (!drawBuffer_) return;
  // The old buffer goes first (the canvas let go of it): a buffer the
  // display shares is given up before another is made.
  if (canvas_) canvas_->ReleaseSurface();
  drawBuffer_.reset();
  drawBuffer_ = NewDrawBuffer(width_, height_);
  if (canvas_) canvas_->CreateSurface(*this);
}

// --- dirty area and painting ---

bool IGraphics::CollectDirtyArea(IRect& area) {
  // With a resize controller the union is built from the controls' double rectangles and scaled
  // outward to whole pixels. For example, a right edge of 10.2 at factor 1.5 gives 15.3, which
  // becomes 16; a left edge of 3.9 gives 5.85, which becomes 5.
  bool dirty = false;
  IRect u;
  IRectD ud;
  for (auto& c : controls_) {
    if (!c->NeedsRedraw()) continue;
    dirty = true;
    if (resize_) {
      ud = ud.Union(c->DRect());
    } else {
      u = u.Union(c->Rect());
    }
  }
  if (resize_) {
    const double f = resize_->ScaleFactor();
    u = {static_cast<int>(ud.L * f), static_cast<int>(ud.T * f), static_cast<int>(ud.R * f + 0.9999999),
         static_cast<int>(ud.B * f + 0.9999999)};
  }
  area = u;
  return dirty;
}

void IGraphics::NoteHostSize(int width, int height, bool refused) {
  // Sizes that arrive while the editor is fitting itself to a host size are its own echo and are
  // ignored. A refusal stays noted until a size is taken.
  if (width <= 0 || height <= 0 || fittingHostSize_) return;
  // The host's latest word counts: a size matching the editor's withdraws
  // an earlier one (a host may pass through its old size on its way to the
  // new one), but not a refusal the host said in so many words.
  if (width == width_ && height == height_) {
    if (!hostRefused_) hostWidth_ = hostHeight_ = 0;
    return;
  }
  hostWidth_ = width;
  hostHeight_ = height;
  hostRefused_ = hostRefused_ || refused;
  hostSizeNoted_ = std::chrono::steady_clock::now();
}

bool IGraphics::PaintDirty(const IRect& rect) {
  // A pending resize is applied before anything is painted, so this paint already uses the new
  // size.
  if (resizePending_ && resize_) {
    resizePending_ = false;
    resize_->ApplyPendingResize();
  }
  // A size the host has held for a moment, not one it passes through.
  if (hostWidth_ > 0 && resize_ && std::chrono::steady_clock::now() - hostSizeNoted_ >= kHostSizeSettle) {
    const int w = hostWidth_, h = hostHeight_;
    bool taken = true;
    if (w != width_ || h != height_) {
      fittingHostSize_ = true;
      // The flag makes NoteHostSize ignore whatever the resize reports back. A size that is not
      // taken stays noted and is tried again on a later paint.
      taken = resize_->HostSized(w, h);
      fittingHostSize_ = false;
    }
    if (taken) {
      hostWidth_ = hostHeight_ = 0;
      hostRefused_ = false;
    }
  }
  // The controller may paint the whole editor itself, and then the control list is skipped for
  // this paint.
  if (resize_ && resize_->PaintsWholeEditor()) {
    const IRect whole{0, 0, width_, height_};
    resize_->PaintWholeEditor(*this, whole);
    return BlitToWindow(whole);
  }
  if (controls_.empty()) return true;
  // The timer asks for the union of what changed; the parts of it that
  // nothing changed in (between the display and the meters, say) are left
  // alone, and only the regions painted go to the window.
  IRect dirty;
  regions_.clear();
  // Only when the area the controls report is exactly the requested one is it split into smaller
  // regions; any other request is painted as a single region.
  if (CollectDirtyArea(dirty) && dirty == rect) {
    DirtyRegions(rect);
  } else {
    regions_.push_back(rect);
  }
  bool ok = true;
  for (const IRect& region : regions_) {
    PaintRegion(region);
    ok = BlitToWindow(region) && ok;
  }
  // The clip is left at the whole requested area for any drawing done after the pass.
  clip_ = rect;
  return ok;
}

namespace {

// The parts of region outside hole (which lies inside it): up to four.
int Around(const IRect& region, const IRect& hole, IRect (&pieces)[4]) {
  // Example: region {0,0,100,100} with hole {20,30,60,70} gives top {0,0,100,30}, bottom
  // {0,70,100,100}, left {0,30,20,70} and right {60,30,100,70}. The pieces never overlap, and
  // empty ones are dropped.
  int n = 0;
  const auto add = [&](const IRect& r) {
    if (r.W() > 0 && r.H() > 0) pieces[n++] = r;
  };
  add({region.L, region.T, region.R, hole.T});
  add({region.L, hole.B, region.R, region.B});
  add({region.L, hole.T, hole.L, hole.B});
  add({hole.R, hole.T, region.R, hole.B});
  return n;
}

// A picture or a flat colour: controls that paint through the graphics
// core, which keeps them inside the clip.
bool KeepsToClip(const IControl& c) {
  // Only exact types match, so subclasses of these two classes are not counted.
  return typeid(c) == typeid(IBitmapControl) || typeid(c) == typeid(IPanelControl);
}

}  // namespace

// Besides controls that declare themselves opaque, only a plain IBitmapControl qualifies: not
// greyed, drawn from an all-opaque strip with source-alpha or copy at full weight, and no bigger
// than one frame, so the picture fills its whole rectangle.
bool IGraphics::CoversOpaquely(const IControl& c) const {
  if (c.IsHidden()) return false;
  if (c.PaintsOpaque()) return true;
  if (typeid(c) != typeid(IBitmapControl) || c.IsGreyedOut()) return false;
  const IBitmapStrip* strip = static_cast<const IBitmapControl&>(c).Strip();
  const IBlend& blend = c.Blend();
  const bool plain = (blend.method == IBlend::kSourceAlpha || blend.method == IBlend::kCopy) && blend.weight >= 1.0f;
  return strip && strip->bitmap && strip->opaque && plain && c.Rect().W() <= strip->FrameWidth() &&
         c.Rect().H() <= strip->FrameHeight();
}

void IGraphics::PaintRegion(const IRect& region) {
  clip_ = region;
  const IRect editor{0, 0, width_, height_};
  // The opaque control of the first layer that hides the most of the
  // region: what lies wholly beneath it is never seen and not painted, and
  // the backdrops beneath it are painted only around it.
  std::size_t cover = controls_.size();
  IRect hole;
  std::int64_t hidden = 0;
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const IControl& c = *controls_[i];
    if (c.Layer() != 0 || !region.Intersects(c.Rect()) || !CoversOpaquely(c)) continue;
    const IRect part = c.Rect().Intersection(region);
    const std::int64_t area = std::int64_t{part.W()} * part.H();
    if (part.W() > 0 && part.H() > 0 && area > hidden) {
      hidden = area;
      cover = i;
      hole = part;
    }
  }
  int highest = 0;
  // The upper bound grows while the layer-0 pass reads every control's layer, so every layer up to
  // the highest is painted, in order, after layer 0.
  for (int layer = 0; layer <= highest; ++layer) {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      IControl* c = controls_[i].get();
      highest = std::max(highest, c->Layer());
      if (c->Layer() != layer || clip_.Empty() || c->Rect().Empty()) continue;
      if (!clip_.Intersects(c->Rect())) continue;
      // Only layer-0 controls listed before the cover count as beneath it; the cover itself and
      // later controls paint normally.
      const bool beneath = layer == 0 && i < cover;
      if (c->IsHidden() || (beneath && c->Rect().Intersection(region).Within(hole))) {
        // Its place is painted with what shows there now; left dirty, it
        // would pull its rectangle into every later paint.
        if (c->Rect().Intersection(editor).Within(region)) c->MarkClean();
        continue;
      }
      c->MarkClean();
      // A picture or flat backdrop beneath the cover is painted once for each piece of the region
      // around the hole, by narrowing the clip that the blit and fill calls respect.
      if (beneath && KeepsToClip(*c)) {
        IRect pieces[4];
        const int n = Around(region, hole, pieces);
        for (int k = 0; k < n; ++k) {
          clip_ = pieces[k];
          c->Paint(*this);
        }
        clip_ = region;
        continue;
      }
      c->Paint(*this);
    }
  }
}

// True when the rectangle reaches every edge of the editor, as a full backdrop does.
bool IGraphics::CoversEditor(const IRect& r) const {
  return r.L <= 0 && r.T <= 0 && r.R >= width_ && r.B >= height_;
}

void IGraphics::DirtyRegions(const IRect& bounds) {
  const IRect editor{0, 0, width_, height_};
  // Each control needing a redraw adds its own part of the bounds. One that covers the whole
  // editor replaces every region with the bounds themselves.
  for (const auto& c : controls_) {
    if (!c->NeedsRedraw()) continue;
    const IRect r = c->Rect().Intersection(bounds);
    if (r.W() <= 0 || r.H() <= 0) continue;
    if (CoversEditor(c->Rect())) {
      regions_.assign(1, bounds);
      break;
    }
    regions_.push_back(r);
  }
  // A control drawn with cairo paints its whole rectangle, whatever the
  // region: every region grows to hold each control it touches, except the
  // backdrops of the whole editor, which draw only inside the region.
  // Regions that then meet become one.
  bool changed = true;
  // This stops because regions only grow within the editor and merging only lowers their number.
  // Example: region {10,10,50,50} meets a control at {40,0,80,30} and becomes {10,0,80,50}, which
  // may then join another region it now touches.
  while (changed) {
    changed = false;
    for (IRect& region : regions_) {
      for (const auto& c : controls_) {
        const IRect& r = c->Rect();
        if (c->IsHidden() || r.Empty() || CoversEditor(r) || !region.Intersects(r)) continue;
        const IRect inside = r.Intersection(editor);
        if (inside.W() <= 0 || inside.H() <= 0 || inside.Within(region)) continue;
        region = region.Union(inside);
        changed = true;
      }
    }
    for (std::size_t i = 0; i < regions_.size(); ++i) {
      for (std::size_t j = i + 1; j < regions_.size();) {
        if (regions_[i].Intersects(regions_[j])) {
          regions_[i] = regions_[i].Union(regions_[j]);
          // The last region is moved into the merged one's slot, and j is not advanced, so the
          // moved region is checked too.
          regions_[j] = regions_.back();
          regions_.pop_back();
          changed = true;
        } else {
          ++j;
        }
      }
    }
  }
}

// --- hit testing and events ---

int IGraphics::HighestLayer() const {
  int highest = 0;
  for (const auto& c : controls_) highest = std::max(highest, c->Layer());
  return highest;
}

// Only the highest layer takes hits, and it is searched from the last added control backwards, so
// later controls win over earlier ones. Greyed controls are skipped, except during the hover
// search for controls that allow it. Returns -1 when nothing is hit.
int IGraphics::TopLayerHit(int x, int y, bool hoverWhenGreyed) const {
  const int layer = HighestLayer();
  for (int i = NumControls() - 1; i >= 0; --i) {
    const IControl* c = controls_[static_cast<std::size_t>(i)].get();
    if (c->Layer() != layer || c->IsHidden()) continue;
    if (c->IsGreyedOut() && !(hoverWhenGreyed && c->HoverWhenGreyed())) continue;
    if (c->HitTest(x, y)) return i;
  }
  return -1;
}

// The topmost other control whose target rectangle holds the point, regardless of layer;
// pass-through, hidden and greyed controls are passed over.
int IGraphics::ForwardTarget(int exclude, int x, int y) const {
  for (int i = NumControls() - 1; i >= 0; --i) {
    const IControl* c = controls_[static_cast<std::size_t>(i)].get();
    if (i == exclude || c->IsPassThrough() || c->IsHidden() || c->IsGreyedOut()) continue;
    if (!c->TargetRect().Empty() && c->TargetRect().Contains(x, y)) return i;
  }
  return -1;
}

// Does nothing unless undo is switched on and a history is attached. A record also ends any wheel
// gesture still waiting for its step.
void IGraphics::RecordUndo() {
  if (undoOn_ && undo_) {
    undo_->RecordCurrentState();
    snapshotPending_ = false;
  }
}

void IGraphics::DispatchMouseDown(int x, int y, const IMouseState& mouse) {
  // The Notice calls come first, before capture changes, and a press on empty space leaves nothing
  // captured.
  for (std::size_t i = 1; i < controls_.size(); ++i) controls_[i]->NoticeMouseDown(x, y, mouse);
  capture_ = -1;
  lastX_ = lastY_ = -1;
  pressInProgress_ = false;
  const int hit = TopLayerHit(x, y);
  if (hit < 0) return;
  capture_ = hit;
  lastX_ = x;
  lastY_ = y;
  pressInProgress_ = true;
  IControl* c = controls_[static_cast<std::size_t>(hit)].get();
  const int p = c->ParamIdx();
  if (ValidParam(p)) {
    if (plug_->PluginApi() == 1 && mouse.right && mouse.shift) {
      // Hosts of that interface show their own parameter menu; a VST 2.4
      // host has none, so nothing more happens here.
      capture_ = -1;
      return;
    }
    // Whatever changed the state since the last step (a program, the
    // host, A/B) becomes a step of its own before the gesture changes it.
    if (c->RecordsUndo()) RecordUndo();
    // The undo record comes before the host's begin-edit and before the control moves, so the step
    // holds the state before the gesture. Both use the hit control's parameter, even when the
    // press is forwarded.
    if (HostSees(p)) plug_->HostBeginEdit(p);
  }
  if (c->IsPassThrough()) {
    const int target = ForwardTarget(hit, x, y);
    if (target >= 0) controls_[static_cast<std::size_t>(target)]->MouseDown(x, y, mouse);
  } else {
    c->MouseDown(x, y, mouse);
  }
}

void IGraphics::DispatchMouseUp(int x, int y, const IMouseState& mouse) {
  for (std::size_t i = 1; i < controls_.size(); ++i) controls_[i]->NoticeMouseUp(x, y, mouse);
  const int target = capture_ >= 0 ? capture_ : TopLayerHit(x, y);
  capture_ = -1;
  lastX_ = lastY_ = -1;
  pressInProgress_ = false;
  if (target < 0 || target >= NumControls()) return;
  IControl* c = controls_[static_cast<std::size_t>(target)].get();
  // The control handles its release before the undo record and the host's end-edit, so the
  // recorded step includes the value the release set.
  c->MouseUp(x, y, mouse);
  if (!c->IsPassThrough()) {
    const int p = c->ParamIdx();
    if (ValidParam(p)) {
      if (c->RecordsUndo()) {
        snapshotPending_ = true;
        RecordUndo();
      }
      if (HostSees(p)) plug_->HostEndEdit(p);
    }
  } else {
    const int forward = ForwardTarget(target, x, y);
    if (forward >= 0) controls_[static_cast<std::size_t>(forward)]->MouseUp(x, y, mouse);
  }
}

void IGraphics::DispatchMouseDrag(int x, int y, const IMouseState& mouse) {
  for (std::size_t i = 1; i < controls_.size(); ++i) {
    controls_[i]->NoticeMouseDrag(x, y, x - lastX_, y - lastY_, mouse);
  }
  // Moves come from the captured control only. A drag that lands on the last position is dropped,
  // so controls never receive a zero move.
  if (capture_ < 0 || capture_ >= NumControls()) return;
  if (x == lastX_ && y == lastY_) return;
  const int dX = x - lastX_, dY = y - lastY_;
  lastX_ = x;
  lastY_ = y;
  pressInProgress_ = true;
  IControl* c = controls_[static_cast<std::size_t>(capture_)].get();
  if (!c->IsPassThrough()) {
    c->MouseDrag(x, y, dX, dY, mouse);
  } else {
    const int forward = ForwardTarget(capture_, x, y);
    if (forward >= 0) controls_[static_cast<std::size_t>(forward)]->MouseDrag(x, y, dX, dY, mouse);
  }
}

// Returns true only when the double click was taken as a press; that control is then captured like
// a normal press, though no undo record or begin-edit is sent on this path.
bool IGraphics::DispatchDoubleClick(int x, int y, const IMouseState& mouse) {
  for (std::size_t i = 1; i < controls_.size(); ++i) {
    if (controls_[i]->DoubleClickAsPress()) {
      controls_[i]->NoticeMouseDown(x, y, mouse);
    } else {
      controls_[i]->NoticeDoubleClick(x, y, mouse);
    }
  }
  capture_ = -1;
  const int hit = TopLayerHit(x, y);
  if (hit < 0) return false;
  IControl* c = controls_[static_cast<std::size_t>(hit)].get();
  if (c->DoubleClickAsPress()) {
    capture_ = hit;
    lastX_ = x;
    lastY_ = y;
    pressInProgress_ = true;
    c->MouseDown(x, y, mouse);
    return true;
  }
  if (c->IsPassThrough()) {
    const int forward = ForwardTarget(hit, x, y);
    if (forward >= 0) controls_[static_cast<std::size_t>(forward)]->DoubleClick(x, y, mouse);
  } else {
    c->DoubleClick(x, y, mouse);
  }
  return false;
}

void IGraphics::DispatchWheel(int x, int y, const IMouseState& mouse, int steps) {
  for (std::size_t i = 1; i < controls_.size(); ++i) controls_[i]->NoticeWheel(x, y, mouse, steps);
  const int target = capture_ >= 0 ? capture_ : TopLayerHit(x, y);
  if (target < 0 || target >= NumControls()) return;
  IControl* c = controls_[static_cast<std::size_t>(target)].get();
  if (c->IsPassThrough()) {
    const int forward = ForwardTarget(target, x, y);
    if (forward >= 0) controls_[static_cast<std::size_t>(forward)]->Wheel(x, y, mouse, steps);
  } else {
    // A wheel gesture is a run of steps on one control: the state is recorded before its first
    // step, and snapshotPending_ marks the run as open until the pointer moves on or a press ends
    // it. Three notches on one knob therefore give one record before and one after.
    const bool records = c->RecordsUndo() && ValidParam(c->ParamIdx());
    if (records && !snapshotPending_) RecordUndo();
    c->Wheel(x, y, mouse, steps);
    if (records) snapshotPending_ = true;
  }
}

// Returns false only when mouse-over handling is off. The captured control, if any, keeps the
// hover while the button is held.
bool IGraphics::DispatchMouseOver(int x, int y, const IMouseState& mouse) {
  if (!handleMouseOver_) return false;
  const int target = capture_ >= 0 ? capture_ : TopLayerHit(x, y, true);
  if (target < 0 || target >= NumControls()) return true;
  lastX_ = x;
  lastY_ = y;
  controls_[static_cast<std::size_t>(target)]->MouseOver(x, y, mouse);
  // While the pointer stays on one control, the control under it by target rectangle is told of
  // the move as well. Moving to another control sends MouseLeave to the previous one first.
  if (mouseOver_ == -1 || mouseOver_ == target) {
    const int forward = ForwardTarget(target, x, y);
    if (forward >= 0) controls_[static_cast<std::size_t>(forward)]->MouseOver(x, y, mouse);
  } else {
    if (mouseOver_ < NumControls()) controls_[static_cast<std::size_t>(mouseOver_)]->MouseLeave();
    // A wheel gesture ends when the pointer moves on; that is its undo step.
    if (snapshotPending_) RecordUndo();
    snapshotPending_ = false;
  }
  mouseOver_ = target;
  return true;
}

bool IGraphics::DispatchKeyDown(int x, int y, int key) {
  for (std::size_t i = 1; i < controls_.size(); ++i) (void)controls_[i]->NoticeKeyDown(x, y, key);
  const int target = capture_ >= 0 ? capture_ : TopLayerHit(x, y);
  // Place 0, the background panel when one was added, never receives keys directly.
  if (target <= 0 || target >= NumControls()) return false;
  return controls_[static_cast<std::size_t>(target)]->KeyDown(x, y, key);
}

void IGraphics::DispatchMouseLeave() {
  for (auto& c : controls_) c->MouseLeave();
  mouseOver_ = -1;
}

// For a press cut short by a menu, dialog or text field: the control gets no MouseUp, but its
// gesture still ends with the same undo record and host end-edit a release would send.
void IGraphics::EndInterruptedPress() {
  if (pressInProgress_ && capture_ >= 0 && capture_ < NumControls()) {
    IControl* c = controls_[static_cast<std::size_t>(capture_)].get();
    const int p = c->ParamIdx();
    if (!c->IsPassThrough() && ValidParam(p)) {
      if (c->RecordsUndo()) {
        snapshotPending_ = true;
        RecordUndo();
      }
      if (HostSees(p)) plug_->HostEndEdit(p);
    }
  }
  // Whatever was hovered before the menu, dialog or field came over it is
  // no longer: the pointer's next move finds its control afresh.
  DispatchMouseLeave();
  ResetMouseState();
}

void IGraphics::ResetMouseState() {
  capture_ = -1;
  mouseOver_ = -1;
  pressInProgress_ = false;
  lastX_ = lastY_ = -1;
}

// --- drawing ---

bool IGraphics::DrawText(ITextStyle& style, const char* text, IRect& rect, bool measureOnly) {
  // Empty text draws nothing and counts as success. The font is looked up once and then kept in
  // the style.
  if (!text || text[0] == '\0') return true;
  if (!style.cachedFont) style.cachedFont = CachedFontFor(style);
  LICE_CachedFont* font = style.cachedFont;
  if (!font) return false;
  int flags = LICE_IFont::kSingleLine | LICE_IFont::kVCentre | LICE_IFont::kNoClip;
  if (style.align == ITextStyle::kCentre) flags |= LICE_IFont::kCentre;
  if (style.align == ITextStyle::kRight) flags |= LICE_IFont::kRight;
  // Fully opaque text colour skips the alpha pass.
  if (style.colour.A >= 255) flags |= LICE_IFont::kNoAlphaPass;
  if (!measureOnly) {
    font->DrawText(drawBuffer_.get(), text, &rect, flags, style.colour.Packed());
    return true;
  }
  const int width = font->MeasureWidth(text);
  switch (style.align) {
    case ITextStyle::kCentre:
      // Centres the measured width on the rectangle's middle. For example, width 40 in L=0, R=100
      // gives L = -20 - (-50) = 30 and R = 70.
      rect.L =
          static_cast<int>(std::trunc(width / -2.0)) - static_cast<int>(std::trunc((rect.R + rect.L) * -0.5));
      rect.R = rect.L + width;
      break;
    case ITextStyle::kRight:
      rect.L = rect.R - width;
      break;
    default:
      rect.R = width;
      break;
  }
  // The height is the style's size, measured down from the top.
  rect.B = rect.T + style.size;
  return true;
}

bool IGraphics::BlitBitmap(const IBitmapStrip* strip, const IRect& dest, int srcX, int srcY,
                           const IBlend* blend) {
  // Missing pieces and a destination outside the clip count as success with nothing drawn.
  if (!strip || !strip->bitmap || !drawBuffer_) return true;
  if (!clip_.Intersects(dest)) return true;
  const IRect r = dest.Intersection(clip_);
  if (r.W() <= 0 || r.H() <= 0) return true;
  // An opaque picture over anything is the picture: a plain copy.
  lice::BlitMode mode = ModeOf(blend);
  if (strip->opaque && mode == lice::kCopyAlpha && WeightOf(blend) >= 1.0f) mode = lice::kCopy;
  // The source origin moves by as much as the clip trimmed from the destination. For example,
  // dest.L 10 with clip L 25 starts 15 pixels further into the picture.
  lice::Blit(*drawBuffer_, *strip->bitmap, r.L, r.T, srcX + (r.L - dest.L), srcY + (r.T - dest.T), r.W(),
             r.H(), WeightOf(blend), mode);
  return true;
}

// Frames are numbered from 1, and frame 1 starts at the origin. For example, W 300 with 3 frames
// puts frame 3 at x = 300 * 2 / 3 = 200, rounded to the nearest pixel.
bool IGraphics::BlitBitmapFrame(const IBitmapStrip* strip, const IRect& dest, int frame,
                                const IBlend* blend) {
  if (!strip) return true;
  int sx = 0, sy = 0;
  const int n = strip->frames;
  if (n >= 2 && frame >= 2) {
    if (strip->horizontal) {
      sx = static_cast<int>(strip->W * (frame - 1) / static_cast<double>(n) + 0.5);
    } else {
      sy = static_cast<int>(strip->H * (frame - 1) / static_cast<double>(n) + 0.5);
    }
  }
  return BlitBitmap(strip, dest, sx, sy, blend);
}

bool IGraphics::FillRect(const IColour& colour, const IRect& rect, const IBlend* blend) {
  if (!drawBuffer_) return true;
  // Inside a paint pass only the area being painted changes, so the parts of
  // the buffer the window is not refreshing keep their content.
  const IRect r = clip_.Empty() ? rect : rect.Intersection(clip_);
  lice::FillRect(*drawBuffer_, r, colour.Packed(), WeightOf(blend), ModeOf(blend));
  return true;
}

bool IGraphics::OutlineRect(const IColour& colour, const IRect& rect) {
  if (!drawBuffer_) return true;
  // The outline is always drawn at full alpha, whatever the colour's own. The lines run to R and
  // B, so both are included.
  const std::uint32_t argb = colour.Packed() | 0xFF000000u;
  lice::Line(*drawBuffer_, rect.L, rect.T, rect.R, rect.T, argb, 1.0f, lice::kCopy);
  lice::Line(*drawBuffer_, rect.L, rect.B, rect.R, rect.B, argb, 1.0f, lice::kCopy);
  lice::Line(*drawBuffer_, rect.L, rect.T, rect.L, rect.B, argb, 1.0f, lice::kCopy);
  lice::Line(*drawBuffer_, rect.R, rect.T, rect.R, rect.B, argb, 1.0f, lice::kCopy);
  return true;
}

// --- virtual operations with a base behaviour ---

bool IGraphics::MeasureText(ITextStyle& style, const char* text, IRect& rect) {
  return DrawText(style, text, rect, true);
}

// The cairo surface is released before the buffer it draws on is freed. CreateDrawBuffer also
// replaces the scratch bitmap, and the plug-in is told of the new size last.
void IGraphics::SetEditorSize(int width, int height) {
  width_ = width;
  height_ = height;
  if (canvas_) canvas_->ReleaseSurface();
  drawBuffer_.reset();
  CreateDrawBuffer();
  // The cairo surface lived on the old buffer; rebuild it here rather than
  // rely on the host path below, which may not run.
  if (canvas_) canvas_->CreateSurface(*this);
  if (plug_) plug_->ResizeEditor(width, height);
}

// Base behaviour for the platform layer: no cursor control, no clipboard, and an empty name for
// the drawing interface.
bool IGraphics::HasWindow() { return WindowHandle() != nullptr; }
const char* IGraphics::DrawingApiName() const { return ""; }
void IGraphics::UserAppDataDirectory(std::string& path) { AppDataDirectory(path, false); }
int IGraphics::ReservedQuery() { return 0; }
void IGraphics::ReservedHook1() {}
void IGraphics::ReservedHook2() {}
void IGraphics::SetCursorShape(int) {}
void IGraphics::HideCursor() {}
void IGraphics::ShowCursor() {}
bool IGraphics::SetClipboardText(const char*) { return false; }

// Every control is told first and then marked dirty without pushing, so the first paint draws
// everything and sends nothing to the plug-in.
void IGraphics::NotifyWindowOpened() {
  for (auto& c : controls_) c->WindowOpened();
  for (auto& c : controls_) c->MarkDirty(false);
}

void IGraphics::NotifyWindowClosing() {
  for (auto& c : controls_) c->WindowClosing();
}

// --- IEditorLink ---

void IGraphics::SetParameterFromPlug(int index, double value, bool normalised) {
  PushParamToControls(index, value, normalised);
}

// The handle controls are appended after every other control, which is why ReplaceControl keeps
// the last places for them.
void IGraphics::PrepareDraw() {
  CreateDrawBuffer();
  if (resize_) {
    while (IControl* handle = resize_->TakeHandleControl()) AddControl(handle);
  }
}

void IGraphics::BindDrawing() {
  if (canvas_) canvas_->CreateSurface(*this);
}

// The depth counts nested entries on the same thread; the owner is set on the first entry and
// cleared when the last one leaves.
void IGraphics::LockControls() {
  controlsMutex_.lock();
  if (controlsDepth_++ == 0) controlsOwner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void IGraphics::UnlockControls() {
  if (--controlsDepth_ == 0) controlsOwner_.store(std::thread::id(), std::memory_order_relaxed);
  controlsMutex_.unlock();
}

// A thread that already holds the lock always enters again. False means the caller must not touch
// the controls now.
bool IGraphics::TryEnterControls() {
  if (ControlsHeldHere()) {
    LockControls();
    return true;
  }
  // An open window's timer applies the change soon; touching its controls
  // from here would wait for a paint. The audio thread leaves every control
  // to the editor.
  if (WindowIsOpen() || ProcessCallScope::Inside() || !controlsMutex_.try_lock()) return false;
  if (controlsDepth_++ == 0) controlsOwner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

// The open flag is written under the controls lock and only after creation succeeds.
bool IGraphics::OpenWindow(void* parent) {
  ControlsLock lock(*this);
  const bool opened = CreateEditorWindow(parent) != nullptr;
  windowOpen_.store(opened, std::memory_order_release);
  return opened;
}

// The flag is cleared before the window is destroyed, so TryEnterControls stops refusing callers
// on account of the window.
void IGraphics::CloseWindow() {
  ControlsLock lock(*this);
  windowOpen_.store(false, std::memory_order_release);
  DestroyEditorWindow();
}

void IGraphics::WindowOpened() {
  ControlsLock lock(*this);
  if (resize_) resize_->EditorOpened();
}

// The new size is ignored here; only the cairo surface is rebuilt on the current draw buffer.
void IGraphics::Resized(int, int) {
  if (canvas_) canvas_->CreateSurface(*this);
}

}  // namespace tessaro
