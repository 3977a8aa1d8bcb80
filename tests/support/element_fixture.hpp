/*
 * Tests get a wrapper around the real device that passes creation calls on and books the results,
 * and the clock's pipelines are built through that wrapper, so their objects are in its counts
 * from the start. A drawing is parsed into a pass, the pass is turned into a preparation context
 * that names the same wrapper, and finished renderers go to the frame function, which draws,
 * presents and reads back pixels. The wrapper owns a share of the device, so it and the pipelines
 * must be released before the base fixture tears the device down.
 */
#pragma once
// Element renderers on lavapipe: a device that counts what it creates (by label, and how much of
// it is still alive), a preparation pass for a drawing, and frames drawn the way the clock draws
// its elements, read back from an offscreen target.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/renderer/pipelines.hpp"
#include "core/src/renderer/svg/element/element.hpp"
#include "core/src/renderer/svg/layers.hpp"
#include "core/src/svg/raster.hpp"
#include "support/gpu_draw.hpp"
#include "support/gpu_fixture.hpp"

namespace tessavane::test {

namespace element = core::renderer::svg::element;
using core::renderer::svg::PixelSize;

// Forwards to a real device and keeps a weak reference and the label of everything it creates.
class CountingDevice final : public gpu::Device {
public:
    explicit CountingDevice(std::shared_ptr<gpu::Device> inner) : inner_(std::move(inner)) {}

    const gpu::Limits& limits() const override { return inner_->limits(); }
    std::uint64_t texture_memory_size() const override {
        // Loaded once, so that the test for zero and the returned value agree even if another
        // thread changes the override in between. Zero means no override, so a device with no
        // texture memory cannot be pretended.
        const std::uint64_t pretend = memory_override_.load();
        return pretend != 0 ? pretend : inner_->texture_memory_size();
    }
    // Pretends the device has this much texture memory (0: what the device reports).
    void set_texture_memory_size(std::uint64_t bytes) { memory_override_ = bytes; }

    std::expected<std::shared_ptr<gpu::Buffer>, std::string> create_buffer(const gpu::BufferDescriptor& d) override {
        return track(inner_->create_buffer(d), d.label);
    }
    std::expected<std::shared_ptr<gpu::Buffer>, std::string> create_buffer_init(std::string label,
                                                                               std::span<const std::byte> contents,
                                                                               std::uint32_t usage) override {
        // The label is moved into the inner call, so the count needs its own copy. The overloads
        // that take a descriptor only lend it and can still read d.label afterwards.
        std::string copy = label;
        return track(inner_->create_buffer_init(std::move(label), contents, usage), copy);
    }
    std::expected<std::shared_ptr<gpu::Texture>, std::string> create_texture(const gpu::TextureDescriptor& d) override {
        return track(inner_->create_texture(d), d.label);
    }
    std::expected<std::shared_ptr<gpu::Sampler>, std::string> create_sampler(const gpu::SamplerDescriptor& d) override {
        return track(inner_->create_sampler(d), d.label);
    }
    std::expected<std::shared_ptr<gpu::BindGroupLayout>, std::string> create_bind_group_layout(
        const gpu::BindGroupLayoutDescriptor& d) override {
        return track(inner_->create_bind_group_layout(d), d.label);
    }
    std::expected<std::shared_ptr<gpu::BindGroup>, std::string> create_bind_group(
        const gpu::BindGroupDescriptor& d) override {
        return track(inner_->create_bind_group(d), d.label);
    }
    std::expected<std::shared_ptr<gpu::PipelineLayout>, std::string> create_pipeline_layout(
        const gpu::PipelineLayoutDescriptor& d) override {
        return track(inner_->create_pipeline_layout(d), d.label);
    }
    std::expected<std::shared_ptr<gpu::ShaderModule>, std::string> create_shader_module(
        std::string label, std::span<const std::byte> spirv) override {
        std::string copy = label;
        return track(inner_->create_shader_module(std::move(label), spirv), copy);
    }
    std::expected<std::shared_ptr<gpu::RenderPipeline>, std::string> create_render_pipeline(
        const gpu::RenderPipelineDescriptor& d) override {
        return track(inner_->create_render_pipeline(d), d.label);
    }
    // Encoders are handed out as unique_ptr, which no weak_ptr can watch, so they appear in none
    // of the counts.
    std::unique_ptr<gpu::CommandEncoder> create_command_encoder(std::string label) override {
        return inner_->create_command_encoder(std::move(label));
    }

    // How many objects created here are still alive.
    std::size_t live() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        // An entry expires when the last shared owner lets go, whether that is the test, a
        // renderer or another GPU object that holds it.
        for (const auto& w : objects_) n += w.expired() ? 0 : 1;
        return n;
    }
    // How many objects with this label were created.
    std::size_t created(const std::string& label) const {
        std::lock_guard lock(mutex_);
        // Looked up with find, since operator[] would add an entry for an unknown label and cannot
        // be used on a const map.
        auto found = labels_.find(label);
        return found == labels_.end() ? 0 : found->second;
    }
    // Expired entries stay in the list, so this number never falls: after five creations and two
    // releases it is still 5, while live() gives 3.
    std::size_t created_total() const {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }

private:
    // Books a successful creation and hands the result on unchanged; a failed one passes through
    // uncounted. The inner call has already returned by then, so the lock covers only the
    // bookkeeping.
    template <typename T>
    std::expected<std::shared_ptr<T>, std::string> track(std::expected<std::shared_ptr<T>, std::string> made,
                                                         const std::string& label) {
        if (made) {
            std::lock_guard lock(mutex_);
            // Converting to const void drops the type but shares the same ownership count, so one
            // list can watch buffers, textures and pipelines alike without keeping them alive.
            objects_.push_back(std::weak_ptr<const void>(std::static_pointer_cast<const void>(*made)));
            ++labels_[label];
        }
        return made;
    }

    std::shared_ptr<gpu::Device> inner_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<const void>> objects_;
    std::map<std::string, std::size_t> labels_;
    std::atomic<std::uint64_t> memory_override_ = 0;
};

class ElementGpuTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the code below would go on with a null device.
        if (HasFatalFailure()) return;
        counting_ = std::make_shared<CountingDevice>(device_);
        auto p = core::ClockPipelines::create(*counting_, FORMAT);
        ASSERT_TRUE(p.has_value()) << p.error();
        pipelines_ = *p;
    }
    void TearDown() override {
        pipelines_.reset();
        counting_.reset();
        GpuTest::TearDown();
    }

    // The pipelines are built for this format, so a surface given to frame() must have it too. It
    // is also the default of offscreen().
    static constexpr gpu::TextureFormat FORMAT = gpu::TextureFormat::Rgba8Unorm;

    // One preparation pass over a drawing for a window, at a scale of the window.
    struct Pass {
        std::string svg;
        core::svg::RenderTree tree;
        // The glyph sets and the budget belong to one pass: a new pass starts with no cached
        // glyphs and its full budget.
        element::GlyphSetCache glyph_sets;
        element::TextureBudget budget;
        PixelSize window, target, fitted;
    };

    // Gives null, with the failure recorded, when the SVG does not parse. The text is parsed first
    // and moved into the Pass only afterwards, because the parser still needs it.
    std::unique_ptr<Pass> pass(std::string svg, PixelSize window, float scale = 1.0f,
                               std::uint64_t budget = element::TEXTURE_MEMORY_BUDGET) {
        auto tree = core::svg::parse_svg_tree(svg);
        EXPECT_TRUE(tree.has_value()) << tree.error();
        if (!tree) return nullptr;
        const PixelSize target = core::renderer::svg::target_size(window, scale);
        // The target comes from the window and the scale; the drawing's own size is then fitted
        // into that target, so all three sizes are kept apart.
        const core::svg::FittedSize f = core::svg::fit_size(tree->size(), target.width, target.height);
        return std::unique_ptr<Pass>(new Pass{std::move(svg), std::move(*tree), {}, element::TextureBudget(budget),
                                              window, target, PixelSize{f.width, f.height}});
    }

    element::PrepareContext context(Pass& p) {
        return element::PrepareContext{*counting_, *queue_, *pipelines_, p.svg, p.tree, p.glyph_sets,
                                       p.budget, p.window, p.target, p.fitted};
    }

    // Draws the renderers as a frame of the clock does (the shared quad at the fitted size, the
    // pipeline of each renderer's pipeline_index) over the clear colour and reads the frame back.
    gpu::Image frame(gpu::Surface& surface, PixelSize fitted, PixelSize window,
                     const std::vector<element::ElementRenderer*>& renderers, core::ClockTime time = {},
                     gpu::Color clear = {0, 0, 0, 1}) {
        // The quad must be written before the pass is submitted, since every renderer of the frame
        // draws with this one vertex buffer. A failed write is recorded, but the frame goes on.
        auto quad = core::write_quad(*queue_, *pipelines_,
                                     core::quad_vertices(fitted.width, fitted.height, window.width, window.height));
        EXPECT_TRUE(quad.has_value());
        auto texture = surface.get_current_texture();
        EXPECT_TRUE(texture.has_value());
        if (!texture) return {};
        auto view = (*texture)->texture()->create_view();
        EXPECT_TRUE(view.has_value());
        if (!view) return {};
        auto submitted = submit_pass(*device_, *queue_, *pipelines_, *view, clear, [&](gpu::RenderPass& rp) {
            for (element::ElementRenderer* r : renderers) {
                // Bound again for each renderer, because the one before may have left its own
                // vertex buffer or pipeline set.
                rp.set_vertex_buffer(0, pipelines_->vertex_buffer);
                rp.set_pipeline(pipelines_->pipeline(r->pipeline_index()));
                r->draw(rp, time);
            }
        });
        EXPECT_TRUE(submitted.has_value()) << submitted.error();
        (*texture)->present();
        // Only a presented texture can be read here, so this has to follow present(). Failures
        // give an empty image, as the function returns a value and so cannot use ASSERT.
        auto image = surface.read_presented();
        EXPECT_TRUE(image.has_value()) << image.error();
        return image ? *image : gpu::Image{};
    }

    // Pixels whose colour is not the clear colour (black) within a tolerance.
    static std::size_t count_not_clear(const gpu::Image& image, int tolerance = 8) {
        // Right only for frames cleared to opaque black, the default of frame(). With tolerance 8
        // a pixel of (8, 8, 8, 255) still counts as clear and (9, 0, 0, 255) does not, so very
        // dark drawing is missed.
        return image.width * image.height - count_near(image, {0, 0, 0, 255}, tolerance);
    }

    std::shared_ptr<CountingDevice> counting_;
    std::shared_ptr<core::ClockPipelines> pipelines_;
};

// The first two fields stay zero: at_second(15, 500) gives {0, 0, 15, 500}.
inline core::ClockTime at_second(std::uint32_t s, std::uint32_t ms = 0) { return core::ClockTime{0, 0, s, ms}; }

}  // namespace tessavane::test
