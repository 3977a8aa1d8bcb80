#pragma once
// A clock element that turns: the group is rendered once per preparation at its place on an image
// of the whole fitted drawing; every frame only the 80-byte transform uniform changes and the
// dynamic pipeline's shader turns the texture coordinates about the pivot. Logs nothing.
#include "core/src/renderer/svg/element/element.hpp"

#include <memory>
#include <optional>

namespace tessavane::core::renderer::svg::element {

class RotateRenderer final : public ElementRenderer {
public:
    // Unprepared: no GPU objects, pivot (0.5, 0.5), aspect 1. The element must be a rotation.
    explicit RotateRenderer(metadata::ClockElement element);

    // Renders the group in place, uploads it ("{id} Texture"), makes the transform buffer
    // ("{id} Transform Buffer", 80 bytes) and its bind group ("{id} Transform Bind Group"), and
    // takes the pivot from `center` (or the middle; also when the centre is not a finite point).
    // A failure leaves the renderer exactly as it was.
    std::expected<void, std::string> prepare(const PrepareContext& context) override;
    // Writes the transform for the angle of the time (0 degrees when the formula fails or gives
    // a value that is not finite).
    void update(platform::gpu::Queue& queue, ClockTime time) override;
    void draw(platform::gpu::RenderPass& pass, ClockTime time) override;
    // True when the angle formula reads $millisecond.
    bool is_animating() const override;
    std::uint8_t pipeline_index() const override { return 1; }

    // The uniform for an angle in degrees (NaN and infinities count as 0), with this pivot and aspect.
    static TransformUniform transform_for(float degrees, const float pivot[2], float aspect);

    const metadata::ClockElement& element() const { return element_; }
    const float* pivot() const { return pivot_; }
    float aspect() const { return aspect_; }

private:
    metadata::ClockElement element_;
    ValueExpression angle_expr_;
    std::optional<LayerTexture> texture_;
    std::shared_ptr<platform::gpu::Buffer> transform_buffer_;
    std::shared_ptr<platform::gpu::BindGroup> transform_bind_group_;
    float pivot_[2] = {0.5f, 0.5f};
    std::optional<metadata::PointF> center_;
    float aspect_ = 1.0f;
};

}  // namespace tessavane::core::renderer::svg::element
