/*
 * Adapts a platform window to the ClockWindow interface, asking the window anew at each call, so a
 * size is never stale.
 */
#include "core/src/renderer/clock_renderer.hpp"

#include "platform/window/window.hpp"

namespace tessavane::core {

// The window must not be null, since each query dereferences it unchecked.
PlatformClockWindow::PlatformClockWindow(std::shared_ptr<platform::window::Window> window) : window_(std::move(window)) {}

platform::gpu::SurfaceTarget PlatformClockWindow::window_handle() const {
    return platform::gpu::XlibWindowTarget{window_->x11_display(), window_->x11_window()};
}

void* PlatformClockWindow::display_handle() const { return window_->x11_display(); }

std::pair<std::uint32_t, std::uint32_t> PlatformClockWindow::inner_size() const { return window_->inner_size(); }

}  // namespace tessavane::core
