#pragma once
// Software framebuffer presenters: a buffer of 32-bit 0x00RRGGBB pixels that the CPU fills and
// that is then put into a window, with no GPU involved.
// Main thread only, like the window they draw into.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/window.hpp"

namespace tessavane::platform::window {

// The pixels of the next frame, lent out by a presenter until its present(): `height` rows of
// `width` pixels, each 0x00RRGGBB, row y starting at pixels + y * pitch (pitch >= width).
// Its size is the window's present one, which may differ from the size last asked for.
struct FrameBuffer {
    std::uint32_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t pitch = 0;  // in pixels
};

class FramebufferPresenter {
public:
    virtual ~FramebufferPresenter() = default;
    // The size of the image the following frames show. Error for a side of 0 or of 2^31 or more,
    // which no window can have; the size asked for before stays.
    virtual std::expected<void, std::string> resize(std::uint32_t width, std::uint32_t height) = 0;
    // The buffer to fill for the next frame. Its content is undefined.
    virtual std::expected<FrameBuffer, std::string> buffer() = 0;
    // Puts the buffer last handed out into the window.
    virtual std::expected<void, std::string> present() = 0;
};

// The largest side a presenter takes: SDL's sizes are ints.
inline constexpr std::uint32_t MAX_PRESENTER_SIDE = 0x7fffffffu;

// The size check every presenter makes in resize(): none for a fitting size, else the error text.
std::expected<void, std::string> check_presenter_size(std::uint32_t width, std::uint32_t height);

// Presents through SDL's window surface (on X11 an XImage, shared memory where the server offers
// it; never an OpenGL texture). The surface is fetched again for every frame, so a resize of the
// window is picked up at once; it works on a window made for Vulkan too.
class SoftwarePresenter final : public FramebufferPresenter {
public:
    // Fails with SDL's reason when the window has no surface to draw into.
    static std::expected<std::unique_ptr<SoftwarePresenter>, std::string> create(std::shared_ptr<Window> window);
    ~SoftwarePresenter() override;
    SoftwarePresenter(const SoftwarePresenter&) = delete;
    SoftwarePresenter& operator=(const SoftwarePresenter&) = delete;

    std::expected<void, std::string> resize(std::uint32_t width, std::uint32_t height) override;
    std::expected<FrameBuffer, std::string> buffer() override;
    std::expected<void, std::string> present() override;

    // The size last asked for by resize(); 0 x 0 at first.
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    explicit SoftwarePresenter(std::shared_ptr<Window> window) : window_(std::move(window)) {}
    void unlock();

    std::shared_ptr<Window> window_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    // The surface locked by buffer(), until present().
    void* locked_ = nullptr;  // SDL_Surface*
    // A surface whose pixels are not 0x00RRGGBB words gets them converted from this buffer.
    std::vector<std::uint32_t> staging_;
    // The last buffer() handed out the staging buffer: present() converts it into the surface,
    // fetched again then.
    bool staging_pending_ = false;
};

}  // namespace tessavane::platform::window
