/*
 * Shows one element of the drawing turned by an angle computed from the time. The costly work
 * happens in prepare, which rasterises and uploads the picture and makes a uniform buffer; update
 * then rewrites that buffer alone, and draw binds picture and buffer together. Until a prepare has
 * succeeded, update and draw return without doing anything. An update has to come before the first
 * draw, since prepare creates the buffer without writing an angle to it.
 */
#include "core/src/renderer/svg/element/rotate.hpp"

#include "core/src/svg/raster.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace tessavane::core::renderer::svg::element {

namespace gpu = platform::gpu;

RotateRenderer::RotateRenderer(metadata::ClockElement element) : element_(std::move(element)) {
    if (const auto* rotate = element_.transform.rotate()) {
        angle_expr_ = rotate->angle_expr;
        center_ = rotate->center;
    }
}

std::expected<void, std::string> RotateRenderer::prepare(const PrepareContext& context) {
    auto image = core::svg::render_element_full(context.tree, element_.id, context.target_size.width,
                                                context.target_size.height);
    if (!image) return std::unexpected(image.error());
    auto budget = context.texture_budget.reserve(TextureBudget::image_bytes(1, image->width(), image->height()),
                                                 fmt::format("element '{}'", element_.id));
    if (!budget) return std::unexpected(budget.error());

    auto texture = create_texture_bind_group(context.device, context.queue, *image,
                                             fmt::format("{} Texture", element_.id));
    if (!texture) return std::unexpected(texture.error());
    auto buffer = context.device.create_buffer(gpu::BufferDescriptor{
        fmt::format("{} Transform Buffer", element_.id), sizeof(TransformUniform),
        gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST, false});
    if (!buffer) return std::unexpected(buffer.error());
    auto bind_group = context.device.create_bind_group(gpu::BindGroupDescriptor{
        fmt::format("{} Transform Bind Group", element_.id),
        context.pipelines.transform_layout,
        {gpu::BindGroupEntry{0, gpu::BufferBinding{*buffer, 0, std::nullopt}}}});
    if (!bind_group) return std::unexpected(bind_group.error());

    float pivot[2] = {0.5f, 0.5f};
    if (center_) {
        // The pivot is a fraction of the drawing, so it does not depend on the pixel size: a
        // centre of (50, 25) in a 200 x 100 drawing gives (0.25, 0.25).
        const core::svg::TreeSize size = context.tree.size();
        const float x = center_->x / size.width;
        const float y = center_->y / size.height;
        // A centre of "inf" or "nan", or a drawing of zero size, would turn the picture about a
        // point outside it and draw nothing: the hand turns about the middle instead.
        if (std::isfinite(x) && std::isfinite(y)) {
            pivot[0] = x;
            pivot[1] = y;
        }
    }
    // Members change only from here on, so any new step that can fail belongs above this line.
    texture_ = std::move(*texture);
    transform_buffer_ = std::move(*buffer);
    transform_bind_group_ = std::move(*bind_group);
    pivot_[0] = pivot[0];
    pivot_[1] = pivot[1];
    aspect_ = static_cast<float>(image->width()) / static_cast<float>(image->height());
    return {};
}

TransformUniform RotateRenderer::transform_for(float degrees, const float pivot[2], float aspect) {
    if (!std::isfinite(degrees)) degrees = 0.0f;
    // This is degrees times -pi/180. The sign is negative because the shader turns texture
    // coordinates, and turning those one way moves the picture the other way. For 90 degrees, a is
    // about -1.571, c about 0 and s about -1, so the first row starts 0, 1 and the second -1, 0.
    const float a = degrees * -0.017453292f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    return TransformUniform{{c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {pivot[0], pivot[1], aspect, 0}};
}

void RotateRenderer::update(gpu::Queue& queue, ClockTime time) {
    if (!transform_buffer_) return;
    const float degrees = angle_expr_.formula ? angle_expr_.evaluate_number(time) : 0.0f;
    const TransformUniform uniform = transform_for(degrees, pivot_, aspect_);
    // A failed write leaves last frame's angle; there is nothing better to show.
    (void)queue.write_buffer(transform_buffer_, 0, std::as_bytes(std::span(&uniform, 1)));
}

void RotateRenderer::draw(gpu::RenderPass& pass, ClockTime) {
    if (!texture_ || !transform_bind_group_) return;
    static constexpr std::uint32_t OFFSETS[1] = {0};
    pass.set_bind_group(0, texture_->bind_group);
    pass.set_bind_group(1, transform_bind_group_, OFFSETS);
    // Six indices make the two triangles of the quad. No pipeline, vertex buffer or index buffer
    // is set here, so the caller must have bound them.
    pass.draw_indexed(6, 1, 0, 0, 0);
}

bool RotateRenderer::is_animating() const {
    return angle_expr_.formula && angle_expr_.formula->uses_variable("millisecond");
}

}  // namespace tessavane::core::renderer::svg::element
