// The draw buffer in memory the X server reads directly (the MIT-SHM
// extension): a paint is sent as a short request naming the area, not as
// its pixels written down the connection, which costs the editor thread and
// the server a copy of every pixel each frame. Servers that cannot share
// memory with us (a remote display, a sandbox with its own IPC namespace)
// or keep their pixels in another layout get no shared buffer; the editor
// then sends pixels as before.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <functional>
#include <memory>

#include "editor/LiceBitmap.h"

namespace tessaro::x11 {

class SharedImage {
 public:
  // A width x height image of 0x00RRGGBB pixels the server has attached,
  // or null. trap runs a request with X errors noted and the connection
  // synchronised, and answers whether no error came.
  static std::unique_ptr<SharedImage> Create(Display* display, Visual* visual, int width, int height,
                                             const std::function<bool(const std::function<void()>&)>& trap);
  ~SharedImage();
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  std::uint32_t* Pixels() const { return reinterpret_cast<std::uint32_t*>(info_.shmaddr); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Asks the server to copy the w x h area at (x, y) to the same place of
  // the drawable and to tell us with a completion event once it has read
  // the pixels.
  void Put(Drawable drawable, GC gc, int x, int y, int w, int h);
  // The connection is gone or not ours to use now: only our mapping is
  // undone when the image goes.
  void Abandon() { display_ = nullptr; }

 private:
  SharedImage() = default;
  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
  int width_ = 0, height_ = 0;
};

// The editor's draw buffer over a shared image.
class SharedDrawBuffer : public LICE_SysBitmap {
 public:
  explicit SharedDrawBuffer(std::unique_ptr<SharedImage> image) : image_(std::move(image)) {}
  std::uint32_t* Bits() override { return image_->Pixels(); }
  const std::uint32_t* Bits() const override { return image_->Pixels(); }
  int Width() const override { return image_->Width(); }
  int Height() const override { return image_->Height(); }
  int RowSpan() const override { return image_->Width(); }
  // Its size is the segment's.
  bool Resize(int width, int height) override { return width == Width() && height == Height(); }
  SharedImage& Image() { return *image_; }

 private:
  std::unique_ptr<SharedImage> image_;
};

}  // namespace tessaro::x11
