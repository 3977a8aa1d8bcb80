// Surfaces: an X11 window's swap chain, and an offscreen target with read-back for tests.
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "platform/gpu/vulkan_internal.hpp"

namespace tessavane::platform::gpu::vk {
namespace {

// The limit on one wait in vkAcquireNextImageKHR, which takes nanoseconds: one second. When it
// passes, the call gives VK_TIMEOUT and the caller gets SurfaceErrorKind::Timeout instead of
// hanging.
constexpr std::uint64_t ACQUIRE_TIMEOUT_NS = 1'000'000'000;

// Maps the four formats a surface may use. Any other yields nullopt, and capabilities() then
// leaves that format out instead of reporting an error.
std::optional<TextureFormat> from_vk(VkFormat f) {
    switch (f) {
        case VK_FORMAT_R8G8B8A8_UNORM: return TextureFormat::Rgba8Unorm;
        case VK_FORMAT_R8G8B8A8_SRGB: return TextureFormat::Rgba8UnormSrgb;
        case VK_FORMAT_B8G8R8A8_UNORM: return TextureFormat::Bgra8Unorm;
        case VK_FORMAT_B8G8R8A8_SRGB: return TextureFormat::Bgra8UnormSrgb;
        default: return std::nullopt;
    }
}

VkPresentModeKHR to_vk(PresentMode m) {
    switch (m) {
        case PresentMode::Fifo: return VK_PRESENT_MODE_FIFO_KHR;
        case PresentMode::FifoRelaxed: return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
        case PresentMode::Immediate: return VK_PRESENT_MODE_IMMEDIATE_KHR;
        case PresentMode::Mailbox: return VK_PRESENT_MODE_MAILBOX_KHR;
    }
    // Reached only by a value outside the enum. FIFO is the one present mode Vulkan requires of
    // every surface that can be presented to.
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkCompositeAlphaFlagBitsKHR to_vk(CompositeAlphaMode m) {
    switch (m) {
        case CompositeAlphaMode::Opaque: return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        case CompositeAlphaMode::PreMultiplied: return VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
        case CompositeAlphaMode::PostMultiplied: return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
        case CompositeAlphaMode::Inherit: return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    }
    return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

// Sorts a failed acquire by what the caller can do about it. A lost device counts as Lost, just
// like a lost surface, and results without a case of their own become Other.
SurfaceErrorKind error_kind(VkResult r) {
    switch (r) {
        case VK_TIMEOUT:
        case VK_NOT_READY: return SurfaceErrorKind::Timeout;
        case VK_ERROR_OUT_OF_DATE_KHR: return SurfaceErrorKind::Outdated;
        case VK_ERROR_SURFACE_LOST_KHR:
        case VK_ERROR_DEVICE_LOST: return SurfaceErrorKind::Lost;
        case VK_ERROR_OUT_OF_HOST_MEMORY:
        case VK_ERROR_OUT_OF_DEVICE_MEMORY: return SurfaceErrorKind::OutOfMemory;
        default: return SurfaceErrorKind::Other;
    }
}

// Shared by both surfaces, which call it before they replace any state, so a refused configuration
// leaves the previous one in use. Each choice must appear in the matching list of caps; an empty
// list therefore refuses every configuration. The extent is passed separately because the surface
// decides it, and it may differ from config.width and config.height.
std::expected<void, std::string> check_config(const DeviceCore& core, const SurfaceConfiguration& config,
                                              const SurfaceCapabilities& caps, Extent extent) {
    if (config.usage != TextureUsage::RENDER_ATTACHMENT) {
        return std::unexpected(std::string("only RENDER_ATTACHMENT usage is supported for a surface"));
    }
    if (std::find(caps.formats.begin(), caps.formats.end(), config.format) == caps.formats.end()) {
        return std::unexpected(fmt::format("the surface does not offer the format {}", format_name(config.format)));
    }
    if (std::find(caps.present_modes.begin(), caps.present_modes.end(), config.present_mode) == caps.present_modes.end()) {
        return std::unexpected(fmt::format("the surface does not offer the present mode {}", present_mode_name(config.present_mode)));
    }
    if (std::find(caps.alpha_modes.begin(), caps.alpha_modes.end(), config.alpha_mode) == caps.alpha_modes.end()) {
        return std::unexpected(fmt::format("the surface does not offer the alpha mode {}", alpha_mode_name(config.alpha_mode)));
    }
    // Repeating the surface's own format is allowed; only a different one is refused.
    for (TextureFormat f : config.view_formats) {
        if (f != config.format) return std::unexpected(std::string("other view formats are not supported"));
    }
    // Vulkan does not allow a swap chain or an image with a zero side, so this must be caught
    // before anything is created. A minimised window can report such a size on some platforms.
    if (extent.width == 0 || extent.height == 0) {
        return std::unexpected(fmt::format("the surface has a size of {}x{}", extent.width, extent.height));
    }
    if (extent.width > core.limits.max_texture_dimension_2d || extent.height > core.limits.max_texture_dimension_2d) {
        return std::unexpected(fmt::format("the surface size {}x{} exceeds the device's limit of {} pixels a side",
                                           extent.width, extent.height, core.limits.max_texture_dimension_2d));
    }
    return {};
}

// Presents a swap chain image or keeps an offscreen frame: the common frame object.
class FrameTexture final : public SurfaceTexture {
public:
    using Presenter = std::function<void()>;
    FrameTexture(std::shared_ptr<Texture> texture, Presenter present, Presenter drop)
        : texture_(std::move(texture)), present_(std::move(present)), drop_(std::move(drop)) {}
    ~FrameTexture() override {
        if (!presented_ && drop_) drop_();
    }
    const std::shared_ptr<Texture>& texture() const override { return texture_; }
    void present() override {
        if (presented_) return;
        // Set before the callback runs, so a second call returns early and the destructor does not
        // also drop the frame.
        presented_ = true;
        if (present_) present_();
    }

private:
    // Keeps the texture alive for as long as the caller holds the frame, even if the surface is
    // reconfigured meanwhile.
    std::shared_ptr<Texture> texture_;
    Presenter present_;
    Presenter drop_;
    bool presented_ = false;
};

// ---- offscreen -----------------------------------------------------------------------------------

class OffscreenSurface final : public Surface, public std::enable_shared_from_this<OffscreenSurface> {
public:
    OffscreenSurface(std::shared_ptr<InstanceCore> instance, OffscreenTarget target, std::shared_ptr<const void> owner)
        : instance_(std::move(instance)), target_(std::move(target)), owner_(std::move(owner)) {}
    ~OffscreenSurface() override {
        // core_ is set by the first successful configure(), so a surface that was never configured
        // has nothing to drain.
        if (core_) core_->drain();
    }

    SurfaceCapabilities get_capabilities(const Adapter&) const override { return caps(); }
    // Takes no lock, because configure() calls it while holding mutex_ and a std::mutex cannot be
    // locked twice by one thread. It reads only the formats, which do not change after
    // construction; the size in target_ does.
    SurfaceCapabilities caps() const {
        return {target_.formats, {PresentMode::Fifo, PresentMode::Immediate}, {CompositeAlphaMode::Opaque}};
    }

    std::expected<void, std::string> configure(const std::shared_ptr<Device>& device,
                                               const SurfaceConfiguration& config) override {
        if (!device) return std::unexpected(std::string("configure: no device"));
        std::lock_guard lock(mutex_);
        const auto& core = device_core(*device);
        // The size comes from the target, not from config.width and config.height, much as a
        // window dictates its own size.
        Extent extent{target_.width, target_.height};
        if (auto ok = check_config(*core, config, caps(), extent); !ok) {
            return ok;
        }
        std::vector<std::shared_ptr<Texture>> textures;
        // One texture more than the wanted latency, kept between 2 and 4: a latency of 0 gives 2
        // textures, 2 gives 3, and 10 gives 4.
        std::uint32_t count = std::clamp<std::uint32_t>(config.desired_maximum_frame_latency + 1, 2, 4);
        for (std::uint32_t i = 0; i < count; ++i) {
            TextureDescriptor desc;
            desc.label = "Offscreen Frame";
            desc.size = extent;
            desc.format = config.format;
            // COPY_SRC is added to the usage the caller asked for so that a presented frame can be
            // read back.
            desc.usage = TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC;
            auto t = create_texture(core, desc, 0);
            if (!t) return std::unexpected(t.error());
            textures.push_back(std::move(*t));
        }
        // State changes only from here on. A texture that failed to be created has already
        // returned, leaving the old ring and its size in place.
        core_ = core;
        textures_ = std::move(textures);
        configured_extent_ = extent;
        next_ = 0;
        return {};
    }

    std::expected<std::unique_ptr<SurfaceTexture>, SurfaceError> get_current_texture() override {
        std::lock_guard lock(mutex_);
        // An injected failure comes before every other check, so it is reported even on an
        // unconfigured surface. It is cleared here and affects one call only.
        if (injected_) {
            SurfaceErrorKind kind = *injected_;
            injected_.reset();
            return std::unexpected(SurfaceError{kind, fmt::format("the next frame was set to fail ({})", surface_error_name(kind))});
        }
        if (textures_.empty()) return std::unexpected(SurfaceError{SurfaceErrorKind::Other, "the surface is not configured"});
        // After set_offscreen_extent() changes the size, each acquire reports Outdated until
        // configure() builds textures of the new size, as a resized window would make a swap chain
        // do.
        if (configured_extent_.width != target_.width || configured_extent_.height != target_.height) {
            return std::unexpected(SurfaceError{SurfaceErrorKind::Outdated, "the surface's size changed"});
        }
        std::shared_ptr<Texture> t = textures_[next_];
        // The ring advances on acquire, whether or not the frame is later presented. With three
        // textures the order is 0, 1, 2, 0. Nothing marks a texture as taken, so a frame kept for
        // a whole round shares its texture with a newer one.
        next_ = (next_ + 1) % textures_.size();
        // A weak reference, so that a frame the caller still holds does not keep the surface
        // alive. Presenting after the surface is gone does nothing.
        std::weak_ptr<OffscreenSurface> self = shared_from_this();
        return std::make_unique<FrameTexture>(
            t,
            [self, t] {
                if (auto s = self.lock()) {
                    std::lock_guard lock(s->mutex_);
                    s->presented_ = t;
                }
            },
            nullptr);
    }

    std::expected<Image, std::string> read_presented() override {
        std::shared_ptr<Texture> t;
        std::shared_ptr<DeviceCore> core;
        {
            std::lock_guard lock(mutex_);
            // Both pointers are copied under the lock and the read happens after it is released,
            // so a slow copy does not block other threads that acquire or present. The local
            // references keep the texture and the device core alive meanwhile.
            t = presented_;
            core = core_;
        }
        if (!t) return std::unexpected(std::string("no frame has been presented"));
        return read_texture(core, t);
    }

    void fail_next_acquire(SurfaceErrorKind kind) override {
        std::lock_guard lock(mutex_);
        injected_ = kind;
    }

    // Changes the target only; the existing textures keep their size. The next
    // get_current_texture() notices the difference from configured_extent_.
    void set_offscreen_extent(std::uint32_t width, std::uint32_t height) override {
        std::lock_guard lock(mutex_);
        target_.width = width;
        target_.height = height;
    }

private:
    std::shared_ptr<InstanceCore> instance_;
    OffscreenTarget target_;
    std::shared_ptr<const void> owner_;
    // Guards the target's size and the members below it that configuring, acquiring and presenting
    // change. The present callback locks it too, so it must not be held when a frame is presented.
    std::mutex mutex_;
    std::shared_ptr<DeviceCore> core_;
    std::vector<std::shared_ptr<Texture>> textures_;
    // The size the textures were made with, compared with target_ on each acquire to detect a
    // resize.
    Extent configured_extent_;
    std::size_t next_ = 0;
    // The last presented texture, empty until the first present. It is one of the ring's textures
    // and not a copy, so drawing to it again changes what is read back.
    std::shared_ptr<Texture> presented_;
    std::optional<SurfaceErrorKind> injected_;
};

// ---- X11 window ------------------------------------------------------------------------------------

// The VkSurfaceKHR, owned by the surface and by every swap chain made for it, so that it goes
// only after them.
struct SurfaceHandle {
    // Held because vkDestroySurfaceKHR needs a live instance. The destructor body runs before the
    // members are released, so the instance and the window both still exist when the surface is
    // destroyed.
    std::shared_ptr<InstanceCore> instance;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    std::shared_ptr<const void> owner;  // the window
    ~SurfaceHandle() {
        if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance->instance, surface, nullptr);
    }
};

// Owns the VkSwapchainKHR together with the objects tied to its images. Frames and submissions
// share it, so it can outlive its place in WindowSurface after a reconfigure. The surface handle
// is released only after the destructor body has destroyed the swap chain, the order Vulkan
// demands.
struct Swapchain {
    std::shared_ptr<SurfaceHandle> surface;
    std::shared_ptr<DeviceCore> core;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<TextureImpl>> images;
    // One semaphore per image, not per frame in flight: vkQueuePresentKHR gives no signal of when
    // it has finished waiting, but once the same image has been acquired again its semaphore is
    // free for reuse.
    std::vector<VkSemaphore> present_ready;  // per image
    ~Swapchain() {
        if (!core) return;
        {
            std::lock_guard lock(core->mutex);
            // Vulkan requires that a queue be used by one thread at a time, hence the lock. The
            // wait lets submitted work finish before the semaphores and images it uses are
            // destroyed.
            vkQueueWaitIdle(core->queue);
            // An image acquired and never drawn leaves its acquire semaphore unwaited.
            for (auto& image : images) {
                if (image->acquire_wait != VK_NULL_HANDLE) vkDestroySemaphore(core->device, image->acquire_wait, nullptr);
                image->acquire_wait = VK_NULL_HANDLE;
            }
        }
        // The textures wrap images that belong to the swap chain, so they are let go before it is
        // destroyed.
        images.clear();
        for (VkSemaphore s : present_ready) vkDestroySemaphore(core->device, s, nullptr);
        if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(core->device, swapchain, nullptr);
    }
};

// Drives a real swap chain. configure() builds it, get_current_texture() acquires an image and
// notes its index in held_, and present() submits the final layout change and queues the image for
// display. At most one image is held at a time. It must be owned by a shared_ptr, since frames
// refer back to it weakly.
class WindowSurface final : public Surface, public std::enable_shared_from_this<WindowSurface> {
public:
    WindowSurface(std::shared_ptr<InstanceCore> instance, VkSurfaceKHR surface, std::shared_ptr<const void> owner)
        : handle_(std::make_shared<SurfaceHandle>()), surface_(surface) {
        handle_->instance = std::move(instance);
        handle_->surface = surface;
        handle_->owner = std::move(owner);
    }

    ~WindowSurface() override {
        held_.reset();
        if (swapchain_) {
            // Copied out first, because the core is reached through the swap chain that the next
            // line lets go. The drain comes after, as present() also hands the chain to its
            // submissions.
            auto core = swapchain_->core;
            swapchain_.reset();
            core->drain();
        }
    }

    VkSurfaceKHR handle() const { return surface_; }

    SurfaceCapabilities get_capabilities(const Adapter& adapter) const override {
        return capabilities(adapter_physical(adapter));
    }

    // Lists what the surface offers on this device, in this program's own terms. A failed query
    // leaves its list empty, which check_config() and surface_supports() both treat as unusable.
    SurfaceCapabilities capabilities(VkPhysicalDevice physical) const {
        SurfaceCapabilities caps;
        std::uint32_t count = 0;
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface_, &count, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(count);
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface_, &count, formats.data());
        // The second call writes back how many entries it filled, which can be fewer than the
        // first call announced, so the unused tail is cut off.
        formats.resize(count);
        for (const auto& f : formats) {
            auto ours = from_vk(f.format);
            // Only the sRGB non-linear colour space counts, because configure() always creates the
            // swap chain with it. A format offered solely with another colour space would pass the
            // check and then fail at creation.
            if (ours && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR &&
                std::find(caps.formats.begin(), caps.formats.end(), *ours) == caps.formats.end()) {
                caps.formats.push_back(*ours);
            }
        }
        count = 0;
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface_, &count, nullptr);
        std::vector<VkPresentModeKHR> modes(count);
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface_, &count, modes.data());
        modes.resize(count);
        for (PresentMode m : {PresentMode::Fifo, PresentMode::FifoRelaxed, PresentMode::Immediate, PresentMode::Mailbox}) {
            if (std::find(modes.begin(), modes.end(), to_vk(m)) != modes.end()) caps.present_modes.push_back(m);
        }
        VkSurfaceCapabilitiesKHR vk_caps{};
        if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface_, &vk_caps) == VK_SUCCESS) {
            for (CompositeAlphaMode m : {CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied,
                                         CompositeAlphaMode::PostMultiplied, CompositeAlphaMode::Inherit}) {
                // supportedCompositeAlpha is a bit mask and to_vk() gives a single bit, so each
                // mode is tested by itself.
                if ((vk_caps.supportedCompositeAlpha & to_vk(m)) != 0) caps.alpha_modes.push_back(m);
            }
        }
        return caps;
    }

    std::expected<void, std::string> configure(const std::shared_ptr<Device>& device,
                                               const SurfaceConfiguration& config) override {
        if (!device) return std::unexpected(std::string("configure: no device"));
        const auto& core = device_core(*device);
        VkBool32 supported = VK_FALSE;
        // Presentation depends on the queue family as well as the device, so it is checked for the
        // family this device's queue comes from.
        vkGetPhysicalDeviceSurfaceSupportKHR(core->physical, core->family, surface_, &supported);
        if (!supported) return std::unexpected(std::string("the device cannot present to this surface"));
        VkSurfaceCapabilitiesKHR vk_caps{};
        VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(core->physical, surface_, &vk_caps);
        if (r != VK_SUCCESS) return std::unexpected("the surface's capabilities are unavailable: " + result_name(r));
        Extent extent{config.width, config.height};
        // All bits set is Vulkan's mark for a surface whose size follows the swap chain; only then
        // does the requested size count, clamped to the allowed range. Asking for 5000 pixels with
        // a maximum of 4096 gives 4096. Otherwise the window's current size wins over the request.
        if (vk_caps.currentExtent.width != 0xFFFFFFFFu) {
            extent = {vk_caps.currentExtent.width, vk_caps.currentExtent.height};
        } else {
            extent.width = std::clamp(extent.width, vk_caps.minImageExtent.width, vk_caps.maxImageExtent.width);
            extent.height = std::clamp(extent.height, vk_caps.minImageExtent.height, vk_caps.maxImageExtent.height);
        }
        if (auto ok = check_config(*core, config, capabilities(core->physical), extent); !ok) return ok;

        // One image more than the wanted latency, but no fewer than the driver's minimum. A
        // latency of 2 with a minimum of 2 gives 3 images; a maximum of 2 would bring that down to
        // 2.
        std::uint32_t images = std::max(config.desired_maximum_frame_latency + 1, vk_caps.minImageCount);
        // A maxImageCount of 0 means there is no upper limit, so clamping to it would be wrong.
        if (vk_caps.maxImageCount != 0) images = std::min(images, vk_caps.maxImageCount);
        VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
        info.surface = surface_;
        info.minImageCount = images;
        // Qualified because the to_vk overloads in the unnamed namespace hide the one for texture
        // formats declared outside it.
        info.imageFormat = vk::to_vk(config.format);
        info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        info.imageExtent = {extent.width, extent.height};
        info.imageArrayLayers = 1;
        info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.preTransform = vk_caps.currentTransform;
        info.compositeAlpha = to_vk(config.alpha_mode);
        info.presentMode = to_vk(config.present_mode);
        info.clipped = VK_TRUE;

        // The old swap chain goes first: its held image and the work on it finish before.
        held_.reset();
        // Moving it out leaves swapchain_ empty, so if creation fails below the surface counts as
        // unconfigured and needs another configure(). The local reference keeps the old handle
        // valid while it is passed as oldSwapchain.
        std::shared_ptr<Swapchain> old = std::move(swapchain_);
        info.oldSwapchain = old ? old->swapchain : VK_NULL_HANDLE;
        auto chain = std::make_shared<Swapchain>();
        chain->surface = handle_;
        chain->core = core;
        r = vkCreateSwapchainKHR(core->device, &info, nullptr, &chain->swapchain);
        old.reset();
        if (r != VK_SUCCESS) {
            // A null handle tells the Swapchain destructor that there is nothing to destroy.
            chain->swapchain = VK_NULL_HANDLE;
            return std::unexpected("vkCreateSwapchainKHR failed: " + result_name(r));
        }
        // The driver may create more images than minImageCount asked for, so the real count is
        // queried and one texture and one semaphore are made for each.
        std::uint32_t count = 0;
        vkGetSwapchainImagesKHR(core->device, chain->swapchain, &count, nullptr);
        std::vector<VkImage> vk_images(count);
        vkGetSwapchainImagesKHR(core->device, chain->swapchain, &count, vk_images.data());
        for (std::uint32_t i = 0; i < count; ++i) {
            auto tex = std::make_shared<TextureImpl>();
            tex->core = core;
            tex->image = vk_images[i];
            tex->vk_format = vk::to_vk(config.format);
            tex->label_ = "Surface Texture";
            tex->width_ = extent.width;
            tex->height_ = extent.height;
            tex->format_ = config.format;
            tex->usage_ = TextureUsage::RENDER_ATTACHMENT;
            tex->owner = chain;
            chain->images.push_back(std::move(tex));
            VkSemaphoreCreateInfo sinfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            VkSemaphore s = VK_NULL_HANDLE;
            vkCreateSemaphore(core->device, &sinfo, nullptr, &s);
            chain->present_ready.push_back(s);
        }
        swapchain_ = std::move(chain);
        return {};
    }

    // Returns the image already held if there is one, and otherwise acquires a new one. A frame
    // dropped without being presented therefore costs nothing: held_ keeps its index and the next
    // call hands out the same image again.
    std::expected<std::unique_ptr<SurfaceTexture>, SurfaceError> get_current_texture() override {
        if (injected_) {
            SurfaceErrorKind kind = *injected_;
            injected_.reset();
            return std::unexpected(SurfaceError{kind, fmt::format("the next frame was set to fail ({})", surface_error_name(kind))});
        }
        if (!swapchain_) return std::unexpected(SurfaceError{SurfaceErrorKind::Other, "the surface is not configured"});
        auto chain = swapchain_;
        auto& core = chain->core;
        if (!held_) {
            VkSemaphore acquired = VK_NULL_HANDLE;
            {
                // The lock covers only the semaphore pool. It is released before the acquire,
                // which may block for up to a second and would otherwise stall every other user of
                // the core's mutex.
                std::lock_guard lock(core->mutex);
                auto s = core->semaphore_locked();
                if (!s) return std::unexpected(SurfaceError{SurfaceErrorKind::OutOfMemory, s.error()});
                acquired = *s;
            }
            std::uint32_t index = 0;
            VkResult r = vkAcquireNextImageKHR(core->device, chain->swapchain, ACQUIRE_TIMEOUT_NS, acquired, VK_NULL_HANDLE, &index);
            // A suboptimal result still delivers an image and signals the semaphore, so it is used
            // like a success.
            if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
                std::lock_guard lock(core->mutex);
                // A failed acquire does not signal the semaphore, so it can go straight back to
                // the pool.
                core->free_semaphores.push_back(acquired);
                return std::unexpected(SurfaceError{error_kind(r), "vkAcquireNextImageKHR: " + result_name(r)});
            }
            {
                std::lock_guard lock(core->mutex);
                // Stored with the image so that the first submission using it waits until the
                // image is really available. present() does that waiting itself if the semaphore
                // is still here.
                chain->images[index]->acquire_wait = acquired;
            }
            held_ = index;
        }
        std::uint32_t index = *held_;
        std::shared_ptr<Texture> tex = chain->images[index];
        std::weak_ptr<WindowSurface> self = shared_from_this();
        // The frame holds the chain strongly, so its image stays valid after a reconfigure, but
        // the surface only weakly. There is no drop callback, since a dropped image simply stays
        // held.
        return std::make_unique<FrameTexture>(tex, [self, chain, index] {
            if (auto s = self.lock()) s->present(chain, index);
        }, nullptr);
    }

    std::expected<Image, std::string> read_presented() override {
        return std::unexpected(std::string("a window surface cannot be read back"));
    }
    void fail_next_acquire(SurfaceErrorKind kind) override { injected_ = kind; }
    void set_offscreen_extent(std::uint32_t, std::uint32_t) override {}

private:
    void present(const std::shared_ptr<Swapchain>& chain, std::uint32_t index) {
        // Ignores a frame from a replaced swap chain or one whose image is no longer held. If two
        // frames were handed out for the same held image, the first present clears held_ and the
        // second ends here.
        if (chain != swapchain_ || held_ != index) return;
        held_.reset();
        auto& core = chain->core;
        TextureImpl& tex = *chain->images[index];
        // Declared before the lock so that it is destroyed after the mutex is unlocked. Releasing
        // the last reference to a Swapchain runs a destructor that locks the same mutex, which
        // would deadlock if it happened under the lock.
        std::vector<std::shared_ptr<const void>> released;
        std::lock_guard lock(core->mutex);
        auto begun = core->begin_commands_locked();
        if (!begun) return;
        // An image must be in the PRESENT_SRC layout before it can be presented. The last argument
        // is true only for an image whose layout is still undefined, which has no contents to
        // keep.
        transition(*begun, tex, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, tex.layout == VK_IMAGE_LAYOUT_UNDEFINED);
        vkEndCommandBuffer(*begun);
        std::vector<VkSemaphore> waits;
        // Still set only if no earlier submission took the semaphore, as when nothing was drawn to
        // the image. It is cleared because one signal may be waited on only once, and so that
        // ~Swapchain does not destroy a semaphore that is in use.
        if (tex.acquire_wait != VK_NULL_HANDLE) {
            waits.push_back(tex.acquire_wait);
            tex.acquire_wait = VK_NULL_HANDLE;
        }
        VkSemaphore ready = chain->present_ready[index];
        // The present below waits on ready, which only this submission signals, so without the
        // submission there must be no present.
        if (!core->submit_locked(*begun, std::move(waits), ready, {chain}, released)) return;
        VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &ready;
        info.swapchainCount = 1;
        info.pSwapchains = &chain->swapchain;
        info.pImageIndices = &index;
        // An outdated or lost surface shows at the next acquire, which reports it.
        vkQueuePresentKHR(core->queue, &info);
    }

    std::shared_ptr<SurfaceHandle> handle_;
    VkSurfaceKHR surface_;
    std::shared_ptr<Swapchain> swapchain_;
    // Index of the image acquired but not yet presented. It refers to swapchain_, so configure()
    // clears it before replacing the chain.
    std::optional<std::uint32_t> held_;
    std::optional<SurfaceErrorKind> injected_;
};

}  // namespace

// Picks the surface type from the target's alternative. Both are made with make_shared because
// they use shared_from_this(). The owner is kept by the surface, so whatever it stands for lives
// at least as long.
std::expected<std::shared_ptr<Surface>, std::string> create_surface(const std::shared_ptr<InstanceCore>& instance,
                                                                    const SurfaceTarget& target,
                                                                    std::shared_ptr<const void> owner) {
    if (const auto* off = std::get_if<OffscreenTarget>(&target)) {
        if (off->formats.empty()) return std::unexpected(std::string("an offscreen target needs at least one format"));
        return std::make_shared<OffscreenSurface>(instance, *off, std::move(owner));
    }
    const auto& x = std::get<XlibWindowTarget>(target);
    // The Xlib entry point may be called only if the instance was created with that extension, so
    // this is checked before the window itself.
    if (!instance->has_xlib_surface) {
        return std::unexpected(std::string("the Vulkan driver offers no X11 (Xlib) surfaces"));
    }
    if (x.display == nullptr || x.window == 0) return std::unexpected(std::string("no X11 window was given"));
    VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    info.dpy = static_cast<Display*>(x.display);
    info.window = static_cast<Window>(x.window);
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkResult r = vkCreateXlibSurfaceKHR(instance->instance, &info, nullptr, &surface);
    if (r != VK_SUCCESS) return std::unexpected("vkCreateXlibSurfaceKHR failed: " + result_name(r));
    return std::make_shared<WindowSurface>(instance, surface, std::move(owner));
}

// Meant for choosing a device: the queue family must be able to present, and each capability list
// must have an entry. With an empty list check_config() would refuse every configuration, so such
// a device is turned down here.
bool surface_supports(const Surface& surface, VkPhysicalDevice device, std::uint32_t family) {
    const auto* window = dynamic_cast<const WindowSurface*>(&surface);
    if (window == nullptr) return true;  // offscreen targets suit every device
    VkBool32 supported = VK_FALSE;
    if (vkGetPhysicalDeviceSurfaceSupportKHR(device, family, window->handle(), &supported) != VK_SUCCESS) return false;
    if (!supported) return false;
    SurfaceCapabilities caps = window->capabilities(device);
    return !caps.formats.empty() && !caps.present_modes.empty() && !caps.alpha_modes.empty();
}

}  // namespace tessavane::platform::gpu::vk
