#include "platform/window/WaylandBuffers.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The protocol's request numbers, listener types and the library's
// declarations; its inline request wrappers are not used (the library is
// not linked: every call goes through the functions found at run time).
#include <wayland-client-protocol.h>

namespace torva {
namespace {

constexpr const char* kClientLibrary = "libwayland-client.so.0";
constexpr std::uint32_t kBytesPerPixel = 4;
// A buffer's parts still to be copied in: more than this many are merged
// into the one rectangle that holds them all.
constexpr std::size_t kMaxOwedParts = 8;

PixelRect bounds(std::span<const PixelRect> parts) {
  int left = parts.front().x;
  int top = parts.front().y;
  int right = left + parts.front().width;
  int bottom = top + parts.front().height;
  for (const PixelRect& p : parts) {
    left = std::min(left, p.x);
    top = std::min(top, p.y);
    right = std::max(right, p.x + p.width);
    bottom = std::max(bottom, p.y + p.height);
  }
  return {left, top, right - left, bottom - top};
}

void addParts(std::vector<PixelRect>& to, std::span<const PixelRect> parts) {
  to.insert(to.end(), parts.begin(), parts.end());
  if (to.size() > kMaxOwedParts) to.assign(1, bounds(to));
}

}  // namespace

// The functions and interfaces of libwayland-client the buffers use, typed
// from its own declarations.
#define TORVA_WAYLAND_FUNCTIONS(X) \
  X(wl_proxy_marshal_flags)        \
  X(wl_proxy_add_listener)         \
  X(wl_proxy_destroy)              \
  X(wl_proxy_get_version)          \
  X(wl_proxy_create_wrapper)       \
  X(wl_proxy_wrapper_destroy)      \
  X(wl_proxy_set_queue)            \
  X(wl_display_create_queue)       \
  X(wl_event_queue_destroy)        \
  X(wl_display_roundtrip_queue)    \
  X(wl_display_dispatch_queue_pending) \
  X(wl_display_flush)              \
  X(wl_display_get_error)

#define TORVA_WAYLAND_INTERFACES(X) \
  X(wl_registry_interface)          \
  X(wl_shm_interface)               \
  X(wl_shm_pool_interface)          \
  X(wl_buffer_interface)

struct WaylandBuffers::Library {
#define TORVA_WAYLAND_POINTER(name) decltype(&::name) name = nullptr;
  TORVA_WAYLAND_FUNCTIONS(TORVA_WAYLAND_POINTER)
#undef TORVA_WAYLAND_POINTER
#define TORVA_WAYLAND_INTERFACE(name) const wl_interface* name = nullptr;
  TORVA_WAYLAND_INTERFACES(TORVA_WAYLAND_INTERFACE)
#undef TORVA_WAYLAND_INTERFACE

  // The library as SDL loaded it, every name found; empty `missing` when
  // complete, else the first name it lacks.
  static Library find(std::string& missing) {
    Library library;
    void* const handle = ::dlopen(kClientLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) {
      missing = kClientLibrary;
      return library;
    }
    const auto look = [&](const char* name, auto& slot) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
      if (slot == nullptr && missing.empty()) missing = name;
    };
#define TORVA_WAYLAND_LOOK(name) look(#name, library.name);
    TORVA_WAYLAND_FUNCTIONS(TORVA_WAYLAND_LOOK)
    TORVA_WAYLAND_INTERFACES(TORVA_WAYLAND_LOOK)
#undef TORVA_WAYLAND_LOOK
    // SDL keeps the library loaded; this handle only counted one more use.
    ::dlclose(handle);
    return library;
  }
};

struct WaylandBuffers::Buffer {
  WaylandBuffers* owner = nullptr;
  wl_buffer* buffer = nullptr;
  void* memory = MAP_FAILED;
  std::size_t bytes = 0;
  int width = 0;
  int height = 0;
  bool busy = false;   // the compositor holds it
  bool stale = false;  // of an earlier size: destroyed when given back
  std::vector<PixelRect> owed;  // parts of the canvas it does not hold yet
};

std::unique_ptr<WaylandBuffers> WaylandBuffers::open(wl_display* display, wl_surface* surface, int width, int height,
                                                     std::string& why) {
  static Library library;
  static std::string missing;
  static const bool found = [] {
    library = Library::find(missing);
    return missing.empty();
  }();
  if (!found) {
    why = "the Wayland client library lacks " + missing;
    return nullptr;
  }
  if (display == nullptr || surface == nullptr) {
    why = "SDL gives no Wayland surface";
    return nullptr;
  }
  std::unique_ptr<WaylandBuffers> buffers(new WaylandBuffers(library, display, surface));
  if (!buffers->bindSharedMemory(why)) return nullptr;
  // One buffer now, at the size the window opens with, so that a window
  // that cannot be drawn is found before the game starts.
  buffers->pixels(width, height);
  if (buffers->makeBuffer(why) == nullptr) return nullptr;
  return buffers;
}

WaylandBuffers::WaylandBuffers(const Library& library, wl_display* display, wl_surface* surface)
    : wl_(library), display_(display), surface_(surface) {}

WaylandBuffers::~WaylandBuffers() {
  for (const auto& buffer : buffers_) destroy(*buffer);
  buffers_.clear();
  if (shm_ != nullptr) wl_.wl_proxy_destroy(shm_);
  if (queue_ != nullptr) wl_.wl_event_queue_destroy(queue_);
  wl_.wl_display_flush(display_);
}

bool WaylandBuffers::bindSharedMemory(std::string& why) {
  queue_ = wl_.wl_display_create_queue(display_);
  if (queue_ == nullptr) {
    why = "no Wayland event queue can be made";
    return false;
  }
  // The registry on the window's own queue, through a wrapper of the
  // display, so that SDL's queue sees none of its events.
  auto* const wrapper = static_cast<wl_proxy*>(wl_.wl_proxy_create_wrapper(display_));
  if (wrapper == nullptr) {
    why = "no Wayland display wrapper can be made";
    return false;
  }
  wl_.wl_proxy_set_queue(wrapper, queue_);
  wl_proxy* const registry = wl_.wl_proxy_marshal_flags(wrapper, WL_DISPLAY_GET_REGISTRY, wl_.wl_registry_interface,
                                                         wl_.wl_proxy_get_version(wrapper), 0, nullptr);
  wl_.wl_proxy_wrapper_destroy(wrapper);
  if (registry == nullptr) {
    why = "the Wayland registry cannot be had";
    return false;
  }
  struct Found {
    const Library* wl;
    wl_proxy* registry;
    wl_proxy* shm = nullptr;
  } found{&wl_, registry};
  static const wl_registry_listener listener{
      [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* f = static_cast<Found*>(data);
        if (f->shm != nullptr || std::strcmp(interface, f->wl->wl_shm_interface->name) != 0) return;
        f->shm = f->wl->wl_proxy_marshal_flags(f->registry, WL_REGISTRY_BIND, f->wl->wl_shm_interface, 1, 0, name,
                                               f->wl->wl_shm_interface->name, 1u, nullptr);
      },
      [](void*, wl_registry*, std::uint32_t) {},
  };
  wl_.wl_proxy_add_listener(registry, reinterpret_cast<void (**)(void)>(const_cast<wl_registry_listener*>(&listener)),
                            &found);
  const int round = wl_.wl_display_roundtrip_queue(display_, queue_);
  wl_.wl_proxy_destroy(registry);
  shm_ = found.shm;
  if (round < 0) {
    why = std::string("the compositor does not answer: ") + std::strerror(errno);
    return false;
  }
  if (shm_ == nullptr) {
    why = "the compositor offers no shared memory (wl_shm)";
    return false;
  }
  return true;
}

CanvasPixels WaylandBuffers::pixels(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    canvas_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (const auto& buffer : buffers_) buffer->stale = true;
    // What waited for a buffer was of the old size: the new one is drawn
    // whole.
    waiting_ = false;
    damage_.clear();
    takeReleases();
  }
  return {canvas_.data(), width_, height_, width_};
}

void WaylandBuffers::show(std::span<const PixelRect> parts) {
  if (width_ <= 0 || parts.empty()) return;
  addParts(damage_, parts);
  for (const auto& buffer : buffers_) {
    if (!buffer->stale) addParts(buffer->owed, parts);
  }
  takeReleases();
  if (waiting_) return;  // the release of a buffer sends it
  Buffer* buffer = freeBuffer();
  if (buffer == nullptr) {
    waiting_ = true;
    return;
  }
  present(*buffer);
}

void WaylandBuffers::takeReleases() {
  if (queue_ == nullptr) return;
  wl_.wl_display_dispatch_queue_pending(display_, queue_);
  // Buffers of an earlier size go as soon as the compositor is done.
  for (auto it = buffers_.begin(); it != buffers_.end();) {
    if ((*it)->stale && !(*it)->busy) {
      destroy(**it);
      it = buffers_.erase(it);
    } else {
      ++it;
    }
  }
  if (!waiting_) return;
  if (Buffer* buffer = freeBuffer()) {
    waiting_ = false;
    present(*buffer);
  }
}

bool WaylandBuffers::failed() const { return wl_.wl_display_get_error(display_) != 0; }

WaylandBuffers::Buffer* WaylandBuffers::freeBuffer() {
  for (const auto& buffer : buffers_) {
    if (!buffer->busy && !buffer->stale) return buffer.get();
  }
  const auto live = std::count_if(buffers_.begin(), buffers_.end(), [](const auto& b) { return !b->stale; });
  if (static_cast<std::size_t>(live) >= kMaxBuffers) return nullptr;
  std::string why;
  return makeBuffer(why);
}

WaylandBuffers::Buffer* WaylandBuffers::makeBuffer(std::string& why) {
  auto buffer = std::make_unique<Buffer>();
  buffer->owner = this;
  buffer->width = width_;
  buffer->height = height_;
  const std::uint32_t stride = static_cast<std::uint32_t>(width_) * kBytesPerPixel;
  buffer->bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height_);
  const int fd = ::memfd_create("torva-window", MFD_CLOEXEC);
  if (fd < 0) {
    why = std::string("no shared memory for the window: ") + std::strerror(errno);
    return nullptr;
  }
  if (::ftruncate(fd, static_cast<off_t>(buffer->bytes)) != 0) {
    why = std::string("no shared memory for the window: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  buffer->memory = ::mmap(nullptr, buffer->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (buffer->memory == MAP_FAILED) {
    why = std::string("the window's shared memory cannot be mapped: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  wl_proxy* const pool = wl_.wl_proxy_marshal_flags(shm_, WL_SHM_CREATE_POOL, wl_.wl_shm_pool_interface,
                                                     wl_.wl_proxy_get_version(shm_), 0, nullptr, fd,
                                                     static_cast<std::int32_t>(buffer->bytes));
  // The compositor has its own copy of the descriptor once the request is
  // sent; the pool may go as soon as its buffer is made.
  if (pool != nullptr) {
    buffer->buffer = reinterpret_cast<wl_buffer*>(
        wl_.wl_proxy_marshal_flags(pool, WL_SHM_POOL_CREATE_BUFFER, wl_.wl_buffer_interface,
                                   wl_.wl_proxy_get_version(pool), 0, nullptr, 0, width_, height_,
                                   static_cast<std::int32_t>(stride), static_cast<std::uint32_t>(WL_SHM_FORMAT_XRGB8888)));
    wl_.wl_proxy_marshal_flags(pool, WL_SHM_POOL_DESTROY, nullptr, wl_.wl_proxy_get_version(pool),
                               WL_MARSHAL_FLAG_DESTROY);
  }
  ::close(fd);
  if (buffer->buffer == nullptr) {
    ::munmap(buffer->memory, buffer->bytes);
    why = "the compositor's shared memory gives no buffer";
    return nullptr;
  }
  static const wl_buffer_listener listener{&WaylandBuffers::released};
  wl_.wl_proxy_add_listener(reinterpret_cast<wl_proxy*>(buffer->buffer),
                            reinterpret_cast<void (**)(void)>(const_cast<wl_buffer_listener*>(&listener)),
                            buffer.get());
  // A new buffer holds nothing of the canvas yet.
  buffer->owed.assign(1, PixelRect{0, 0, width_, height_});
  ++buffersMade_;
  buffers_.push_back(std::move(buffer));
  return buffers_.back().get();
}

void WaylandBuffers::released(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }

void WaylandBuffers::present(Buffer& buffer) {
  auto* const to = static_cast<std::uint32_t*>(buffer.memory);
  for (const PixelRect& part : buffer.owed) {
    const int left = std::clamp(part.x, 0, width_);
    const int right = std::clamp(part.x + part.width, 0, width_);
    const int top = std::clamp(part.y, 0, height_);
    const int bottom = std::clamp(part.y + part.height, 0, height_);
    if (right <= left) continue;
    for (int y = top; y < bottom; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(left);
      std::memcpy(to + at, canvas_.data() + at, static_cast<std::size_t>(right - left) * kBytesPerPixel);
    }
  }
  buffer.owed.clear();
  auto* const surface = reinterpret_cast<wl_proxy*>(surface_);
  const std::uint32_t version = wl_.wl_proxy_get_version(surface);
  wl_.wl_proxy_marshal_flags(surface, WL_SURFACE_ATTACH, nullptr, version, 0, buffer.buffer, 0, 0);
  // Damage in the buffer's pixels where the compositor takes it (version
  // 4); before that in the surface's, the same at the scale of 1 that SDL
  // gives a window without high-DPI.
  const std::uint32_t damage = version >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION ? WL_SURFACE_DAMAGE_BUFFER
                                                                                  : WL_SURFACE_DAMAGE;
  for (const PixelRect& part : damage_) {
    wl_.wl_proxy_marshal_flags(surface, damage, nullptr, version, 0, part.x, part.y, part.width, part.height);
  }
  damage_.clear();
  wl_.wl_proxy_marshal_flags(surface, WL_SURFACE_COMMIT, nullptr, version, 0);
  buffer.busy = true;
  ++commits_;
  wl_.wl_display_flush(display_);
}

void WaylandBuffers::destroy(Buffer& buffer) {
  if (buffer.buffer != nullptr) {
    auto* const proxy = reinterpret_cast<wl_proxy*>(buffer.buffer);
    wl_.wl_proxy_marshal_flags(proxy, WL_BUFFER_DESTROY, nullptr, wl_.wl_proxy_get_version(proxy),
                               WL_MARSHAL_FLAG_DESTROY);
    buffer.buffer = nullptr;
  }
  if (buffer.memory != MAP_FAILED) ::munmap(buffer.memory, buffer.bytes);
  buffer.memory = MAP_FAILED;
}

}  // namespace torva
