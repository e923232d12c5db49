#include "editor/x11/X11SharedImage.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>

namespace tessaro::x11 {

std::unique_ptr<SharedImage> SharedImage::Create(Display* display, Visual* visual, int width, int height,
                                                 const std::function<bool(const std::function<void()>&)>& trap) {
  if (!display || !visual || width <= 0 || height <= 0) return nullptr;
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) return nullptr;
  std::unique_ptr<SharedImage> s(new SharedImage());
  s->display_ = display;
  s->image_ = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &s->info_, static_cast<unsigned>(width),
                              static_cast<unsigned>(height));
  if (!s->image_) return nullptr;
  // Our pixels are 32-bit words 0x00RRGGBB in this machine's byte order.
  const bool layout = s->image_->bits_per_pixel == 32 && s->image_->red_mask == 0xFF0000 &&
                      s->image_->green_mask == 0xFF00 && s->image_->blue_mask == 0xFF &&
                      s->image_->byte_order == LSBFirst && s->image_->bytes_per_line == width * 4;
  if (!layout) return nullptr;
  s->info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(s->image_->bytes_per_line) * height, IPC_CREAT | 0600);
  if (s->info_.shmid < 0) return nullptr;
  void* address = shmat(s->info_.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(s->info_.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  s->info_.shmaddr = s->image_->data = static_cast<char*>(address);
  s->info_.readOnly = True;
  s->width_ = width;
  s->height_ = height;
  s->attached_ = trap([&] { XShmAttach(display, &s->info_); });
  // Marked for removal at once: the segment goes with the last mapping,
  // even if the host dies without closing the editor.
  shmctl(s->info_.shmid, IPC_RMID, nullptr);
  if (!s->attached_) return nullptr;
  return s;
}

SharedImage::~SharedImage() {
  if (attached_ && display_) {
    XShmDetach(display_, &info_);
    // The server has read (or dropped) every area sent before it lets go.
    XSync(display_, False);
  }
  if (info_.shmaddr) shmdt(info_.shmaddr);
  if (image_) {
    image_->data = nullptr;
    XDestroyImage(image_);
  }
}

void SharedImage::Put(Drawable drawable, GC gc, int x, int y, int w, int h) {
  XShmPutImage(display_, drawable, gc, image_, x, y, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
               True);
}

}  // namespace tessaro::x11
