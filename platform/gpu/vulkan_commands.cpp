// Command recording and its translation into Vulkan at submission.
//
// Encoders record plain commands; Queue::submit turns them into one Vulkan command buffer under
// the queue lock, where the layout of every texture is known in submission order, so each pass
// gets exactly the transitions it needs.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/gpu/vulkan_internal.hpp"

namespace tessavane::platform::gpu::vk {
namespace {

// Commands hold shared pointers, so the objects they name stay alive from recording until the
// command buffer itself is dropped.
struct SetPipeline { std::shared_ptr<RenderPipelineImpl> pipeline; };
// The offsets are in the order of the group's dynamics, one for each.
struct SetBindGroup { std::uint32_t index; std::shared_ptr<BindGroupImpl> group; std::vector<std::uint32_t> offsets; };
struct SetVertexBuffer { std::uint32_t slot; std::shared_ptr<BufferImpl> buffer; std::uint64_t offset; };
struct SetIndexBuffer { std::shared_ptr<BufferImpl> buffer; IndexFormat format; std::uint64_t offset; };
struct SetBlend { Color color; };
struct Draw { std::uint32_t vertices, instances, first_vertex, first_instance; };
struct DrawIndexed { std::uint32_t indices, instances, first_index; std::int32_t base_vertex; std::uint32_t first_instance; };
using Command = std::variant<SetPipeline, SetBindGroup, SetVertexBuffer, SetIndexBuffer, SetBlend, Draw, DrawIndexed>;

// The target is non-null in each recorded pass: begin_render_pass adds one only after checking the
// view.
struct RecordedPass {
    std::string label;
    std::shared_ptr<TextureViewImpl> target;
    LoadOp load = LoadOp::Clear;
    Color clear;
    StoreOp store = StoreOp::Store;
    std::vector<Command> commands;
};

struct CommandBufferImpl final : CommandBuffer {
    std::vector<RecordedPass> passes;
    bool submitted = false;
};

// Shared by the encoder and its passes, so a pass object may outlive the encoder. The passes live
// here, and a pass object reaches its own by index.
struct EncoderState {
    std::shared_ptr<DeviceCore> core;
    std::string label;
    std::vector<RecordedPass> passes;
    std::optional<std::string> error;
    bool pass_open = false;
    bool finished = false;
    void fail(std::string text) {
        // The first error wins, because later ones are often just its consequences. Recording
        // calls return nothing; finish() reports the text.
        if (!error) error = std::move(text);
    }
};

// Checks each call as it is recorded and appends a command only if the check succeeds. A failed
// call leaves an error in the shared state, which makes finish() fail for the whole encoder.
class RenderPassImpl final : public RenderPass {
public:
    RenderPassImpl(std::shared_ptr<EncoderState> state, std::size_t index) : state_(std::move(state)), index_(index) {}
    ~RenderPassImpl() override { end(); }

    void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) override {
        if (!open()) return;
        if (!pipeline) return fail("set_pipeline: no pipeline");
        auto p = std::static_pointer_cast<RenderPipelineImpl>(pipeline);
        // With dynamic rendering a pipeline is built for a fixed attachment format, so a mismatch
        // has to be caught before the draw reaches Vulkan.
        if (p->target_format != pass().target->impl().format()) {
            return fail(fmt::format("set_pipeline: pipeline \"{}\" draws {} but the pass's target is {}", p->label(),
                                    format_name(p->target_format), format_name(pass().target->impl().format())));
        }
        pipeline_ = p;
        pass().commands.push_back(SetPipeline{std::move(p)});
    }

    void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                        std::span<const std::uint32_t> offsets) override {
        if (!open()) return;
        const Limits& limits = state_->core->limits;
        if (index >= limits.max_bind_groups) return fail(fmt::format("set_bind_group: index {} is out of range", index));
        if (!group) return fail("set_bind_group: no bind group");
        auto g = std::static_pointer_cast<BindGroupImpl>(group);
        // Equal counts are also what makes indexing dynamics with i valid in the loop below.
        if (offsets.size() != g->dynamics.size()) {
            return fail(fmt::format("set_bind_group: bind group \"{}\" needs {} dynamic offsets, {} given", g->label(),
                                    g->dynamics.size(), offsets.size()));
        }
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const auto& d = g->dynamics[i];
            // The shifted range must still lie inside the buffer. With alignment 256, a base
            // offset of 0, a range of 64 and a buffer of 1024 bytes, 768 passes (832 bytes), 960
            // fails the alignment and 1024 fails the range (1088).
            if (offsets[i] % limits.min_uniform_buffer_offset_alignment != 0 ||
                d.offset + offsets[i] + d.range > d.buffer_size) {
                return fail(fmt::format("set_bind_group: dynamic offset {} of bind group \"{}\" is out of range", offsets[i],
                                        g->label()));
            }
        }
        // A texture has one tracked layout, and record_pass puts sampled textures and the target
        // into different ones before rendering starts, so one texture cannot be both in the same
        // pass.
        for (TextureImpl* t : g->textures) {
            if (t == &pass().target->impl()) {
                return fail(fmt::format("set_bind_group: texture \"{}\" is the pass's target", t->label()));
            }
        }
        if (groups_.size() <= index) groups_.resize(index + 1);
        // A raw pointer is enough because the command added next owns the group. It must be taken
        // before g is moved into that command.
        groups_[index] = g.get();
        pass().commands.push_back(SetBindGroup{index, std::move(g), {offsets.begin(), offsets.end()}});
    }

    void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                           std::optional<std::uint64_t> size) override {
        if (!open()) return;
        if (slot >= state_->core->limits.max_vertex_buffers) return fail(fmt::format("set_vertex_buffer: slot {} is out of range", slot));
        if (!buffer) return fail("set_vertex_buffer: no buffer");
        auto b = std::static_pointer_cast<BufferImpl>(buffer);
        if ((b->usage() & BufferUsage::VERTEX) == 0) return fail(fmt::format("set_vertex_buffer: buffer \"{}\" lacks VERTEX usage", b->label()));
        // Without a size the binding runs to the end of the buffer. An offset past the end gives 0
        // here instead of wrapping around, and the test below then refuses it.
        std::uint64_t bound = size.value_or(offset <= b->size() ? b->size() - offset : 0);
        // The offset is tested before size() - offset is formed, so the subtraction cannot wrap.
        // Comparing with the remainder also avoids overflow in offset + bound when the caller
        // passes a huge size.
        if (offset % 4 != 0 || offset > b->size() || bound > b->size() - offset) {
            return fail(fmt::format("set_vertex_buffer: range of buffer \"{}\" is invalid", b->label()));
        }
        if (vertex_sizes_.size() <= slot) vertex_sizes_.resize(slot + 1);
        vertex_sizes_[slot] = bound;
        pass().commands.push_back(SetVertexBuffer{slot, std::move(b), offset});
    }

    void set_index_buffer(const std::shared_ptr<Buffer>& buffer, IndexFormat format, std::uint64_t offset,
                          std::optional<std::uint64_t> size) override {
        if (!open()) return;
        if (!buffer) return fail("set_index_buffer: no buffer");
        auto b = std::static_pointer_cast<BufferImpl>(buffer);
        if ((b->usage() & BufferUsage::INDEX) == 0) return fail(fmt::format("set_index_buffer: buffer \"{}\" lacks INDEX usage", b->label()));
        // Bytes per index. The offset must be a multiple of it, as Vulkan requires for index
        // buffers.
        std::uint64_t unit = format == IndexFormat::Uint16 ? 2 : 4;
        std::uint64_t bound = size.value_or(offset <= b->size() ? b->size() - offset : 0);
        if (offset % unit != 0 || offset > b->size() || bound > b->size() - offset) {
            return fail(fmt::format("set_index_buffer: range of buffer \"{}\" is invalid", b->label()));
        }
        // Whole indices only: 11 bytes of 32-bit indices count as 2. draw_indexed checks its range
        // against this number.
        index_count_ = bound / unit;
        pass().commands.push_back(SetIndexBuffer{std::move(b), format, offset});
    }

    void set_blend_constant(const Color& color) override {
        if (!open()) return;
        pass().commands.push_back(SetBlend{color});
    }

    void draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
              std::uint32_t first_instance) override {
        // The ends are added in 64 bits, so a large first_vertex plus vertices cannot wrap to a
        // small number and slip past the size check.
        if (!open() || !ready_to_draw("draw", std::uint64_t{first_vertex} + vertices,
                                      std::uint64_t{first_instance} + instances)) {
            return;
        }
        pass().commands.push_back(Draw{vertices, instances, first_vertex, first_instance});
    }

    void draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index,
                      std::int32_t base_vertex, std::uint32_t first_instance) override {
        if (!open()) return;
        if (!index_count_) return fail("draw_indexed: no index buffer is set");
        // Also a 64-bit sum. With 36 indices bound, first_index 30 and 6 indices end at 36 and
        // pass; 7 indices end at 37 and fail.
        if (std::uint64_t{first_index} + indices > *index_count_) {
            return fail(fmt::format("draw_indexed: indices {}..{} exceed the {} of the index buffer", first_index,
                                    std::uint64_t{first_index} + indices, *index_count_));
        }
        // Vertex fetches through indices are kept in range by the device's robust buffer access.
        if (!ready_to_draw("draw_indexed", 0, std::uint64_t{first_instance} + instances)) return;
        pass().commands.push_back(DrawIndexed{indices, instances, first_index, base_vertex, first_instance});
    }

    // May be called twice, since the destructor calls it again. Only the newest pass may clear
    // pass_open: if pass 0 is destroyed after pass 1 began, there are 2 passes while index_ + 1 is
    // 1, and pass 1 stays open.
    void end() override {
        if (ended_) return;
        ended_ = true;
        if (!state_->finished && state_->passes.size() == index_ + 1) state_->pass_open = false;
    }

private:
    // Valid only after open() returned true. The element is looked up on each call because the
    // vector may move its contents when another pass begins.
    RecordedPass& pass() { return state_->passes[index_]; }
    // False once this pass ended, a later one began or the encoder finished. For the index
    // size_t(-1), index_ + 1 wraps to 0, which equals the size while no pass is recorded;
    // pass_open is false then and keeps the pass closed.
    bool open() const { return !ended_ && state_->pass_open && state_->passes.size() == index_ + 1; }
    void fail(std::string text) { state_->fail(std::move(text)); }

    // The checks wait until the draw because pipeline, bind groups and buffers may be set in any
    // order before it. Success also guarantees what record_pass relies on: a pipeline, and a group
    // at each index its layout uses.
    bool ready_to_draw(const char* what, std::uint64_t vertex_end, std::uint64_t instance_end) {
        if (!pipeline_) {
            fail(fmt::format("{}: no pipeline is set", what));
            return false;
        }
        const auto& groups = pipeline_->layout->groups;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            // Only the groups the pipeline uses are checked; extra ones at higher indices do no
            // harm.
            if (i >= groups_.size() || groups_[i] == nullptr) {
                fail(fmt::format("{}: pipeline \"{}\" needs bind group {}, which is not set", what, pipeline_->label(), i));
                return false;
            }
            // Compares the entries and not the layout objects, so a group made with another layout
            // of equal entries is accepted.
            if (groups_[i]->layout->entries() != groups[i]->entries()) {
                fail(fmt::format("{}: bind group \"{}\" does not match group {} of pipeline \"{}\"", what,
                                 groups_[i]->label(), i, pipeline_->label()));
                return false;
            }
        }
        for (std::size_t slot = 0; slot < pipeline_->vertex_strides.size(); ++slot) {
            if (slot >= vertex_sizes_.size() || !vertex_sizes_[slot]) {
                fail(fmt::format("{}: pipeline \"{}\" needs vertex buffer {}, which is not set", what, pipeline_->label(), slot));
                return false;
            }
            // Per-instance buffers are measured by the last instance, the others by the last
            // vertex. With stride 16 and 64 bytes bound, a vertex end of 4 fits and 5 needs 80 and
            // fails. draw_indexed passes a vertex end of 0, so its per-vertex buffers only have to
            // be set.
            std::uint64_t count = pipeline_->per_instance[slot] ? instance_end : vertex_end;
            if (count * pipeline_->vertex_strides[slot] > *vertex_sizes_[slot]) {
                fail(fmt::format("{}: vertex buffer {} is too small for the draw", what, slot));
                return false;
            }
        }
        return true;
    }

    std::shared_ptr<EncoderState> state_;
    std::size_t index_;
    bool ended_ = false;
    std::shared_ptr<RenderPipelineImpl> pipeline_;
    std::vector<BindGroupImpl*> groups_;
    // Bytes bound at each slot. An empty optional means the slot was not set, which differs from a
    // binding of zero bytes.
    std::vector<std::optional<std::uint64_t>> vertex_sizes_;
    std::optional<std::uint64_t> index_count_;
};

class CommandEncoderImpl final : public CommandEncoder {
public:
    CommandEncoderImpl(std::shared_ptr<DeviceCore> core, std::string label) : state_(std::make_shared<EncoderState>()) {
        state_->core = std::move(core);
        state_->label = std::move(label);
    }

    std::unique_ptr<RenderPass> begin_render_pass(const RenderPassDescriptor& desc) override {
        // Starting a pass closes the previous one even if end() was not called on it; later calls
        // on that one are ignored.
        state_->pass_open = false;
        RecordedPass pass;
        pass.label = desc.label;
        if (state_->finished) {
            state_->fail("begin_render_pass: the encoder is finished");
        } else if (desc.color_attachments.size() != 1 || !desc.color_attachments[0].view) {
            state_->fail(fmt::format("begin_render_pass \"{}\": exactly one colour attachment is supported", desc.label));
        } else {
            const auto& a = desc.color_attachments[0];
            auto view = std::static_pointer_cast<TextureViewImpl>(a.view);
            if ((view->impl().usage() & TextureUsage::RENDER_ATTACHMENT) == 0) {
                state_->fail(fmt::format("begin_render_pass \"{}\": texture \"{}\" lacks RENDER_ATTACHMENT usage",
                                         desc.label, view->impl().label()));
            } else {
                pass.target = std::move(view);
                pass.load = a.load;
                pass.clear = a.clear_value;
                pass.store = a.store;
                // The pass object gets an index, not a reference, because push_back may move the
                // passes already recorded.
                state_->passes.push_back(std::move(pass));
                state_->pass_open = true;
                return std::make_unique<RenderPassImpl>(state_, state_->passes.size() - 1);
            }
        }
        // A pass that records nothing: every call on it is ignored.
        return std::make_unique<RenderPassImpl>(state_, std::size_t(-1));
    }

    std::expected<std::shared_ptr<CommandBuffer>, std::string> finish() override {
        if (state_->finished) return std::unexpected(std::string("finish: the encoder is already finished"));
        // Set before the error check, so an encoder that failed cannot be finished a second time
        // either.
        state_->finished = true;
        state_->pass_open = false;
        if (state_->error) return std::unexpected(fmt::format("Command encoder \"{}\": {}", state_->label, *state_->error));
        auto buffer = std::make_shared<CommandBufferImpl>();
        // Empties the shared state. A pass object still alive does not touch it, because pass_open
        // is already false.
        buffer->passes = std::move(state_->passes);
        return std::shared_ptr<CommandBuffer>(buffer);
    }

private:
    std::shared_ptr<EncoderState> state_;
};

// Call with the device lock held and in submission order: the barriers are chosen from the layout
// each texture has at this point. The commands were checked while recording and are not checked
// again.
void record_pass(VkCommandBuffer cmd, RecordedPass& pass) {
    TextureImpl& target = pass.target->impl();
    // Textures sampled in the pass become shader-readable first.
    std::set<TextureImpl*> sampled;
    // Collected up front because layout barriers for these images must be recorded before
    // rendering begins, not between its draws. The set removes textures bound more than once.
    for (const Command& c : pass.commands) {
        if (const auto* g = std::get_if<SetBindGroup>(&c)) {
            for (TextureImpl* t : g->group->textures) sampled.insert(t);
        }
    }
    for (TextureImpl* t : sampled) {
        if (t->layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
            transition(cmd, *t, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, t->layout == VK_IMAGE_LAYOUT_UNDEFINED);
        }
    }
    // Called even when the target already has this layout, because two passes in a row that write
    // the same target still need a dependency between them. The last argument is true when the old
    // contents need not survive: the pass clears, or there are none.
    transition(cmd, target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
               pass.load == LoadOp::Clear || target.layout == VK_IMAGE_LAYOUT_UNDEFINED);

    VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    attachment.imageView = pass.target->view;
    attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.loadOp = pass.load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    // With DONT_CARE the contents of the target are undefined after the pass.
    attachment.storeOp = pass.store == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.clearValue.color.float32[0] = static_cast<float>(pass.clear.r);
    attachment.clearValue.color.float32[1] = static_cast<float>(pass.clear.g);
    attachment.clearValue.color.float32[2] = static_cast<float>(pass.clear.b);
    attachment.clearValue.color.float32[3] = static_cast<float>(pass.clear.a);
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{0, 0}, {target.width(), target.height()}};
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &attachment;
    vkCmdBeginRendering(cmd, &info);

    // WebGPU's clip space has y up: the viewport is flipped.
    VkViewport viewport{0.0f, static_cast<float>(target.height()), static_cast<float>(target.width()),
                        -static_cast<float>(target.height()), 0.0f, 1.0f};
    // For a height of 600 the viewport starts at y 600 with height -600, so clip y +1 lands on row
    // 0 and -1 on row 600. No recorded command changes viewport or scissor, so these hold for the
    // whole pass.
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    VkRect2D scissor{{0, 0}, {target.width(), target.height()}};
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    // Blend constants carry over from an earlier pass in the same Vulkan command buffer, so each
    // pass starts again from zero.
    const float zero[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(cmd, zero);

    // Descriptor sets are bound lazily, just before a draw. Binding needs a pipeline layout, and a
    // bind group may be recorded before any pipeline.
    RenderPipelineImpl* pipeline = nullptr;
    VkPipelineLayout bound_layout = VK_NULL_HANDLE;
    std::vector<const SetBindGroup*> groups;
    std::vector<bool> dirty;
    // Binds the changed groups the current pipeline uses. Groups beyond its layout stay dirty
    // until a pipeline needs them. ready_to_draw made sure that the pipeline and these groups
    // exist.
    auto flush = [&] {
        for (std::uint32_t i = 0; i < pipeline->layout->groups.size(); ++i) {
            if (!dirty[i]) continue;
            const SetBindGroup* g = groups[i];
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout->layout, i, 1, &g->group->set,
                                    static_cast<std::uint32_t>(g->offsets.size()), g->offsets.data());
            dirty[i] = false;
        }
    };
    for (const Command& c : pass.commands) {
        if (const auto* p = std::get_if<SetPipeline>(&c)) {
            pipeline = p->pipeline.get();
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline);
            // Sets bound through another layout may no longer be valid, so each one is bound
            // again. The first pipeline takes this path too, since bound_layout starts as null.
            if (pipeline->layout->layout != bound_layout) {
                bound_layout = pipeline->layout->layout;
                std::fill(dirty.begin(), dirty.end(), true);
            }
        } else if (const auto* g = std::get_if<SetBindGroup>(&c)) {
            if (groups.size() <= g->index) {
                // Setting index 2 first leaves null entries at 0 and 1. They are not dereferenced
                // unless a pipeline uses them, and then the draw would have been refused while
                // recording.
                groups.resize(g->index + 1, nullptr);
                dirty.resize(g->index + 1, false);
            }
            // Only the latest group at an index is kept, so one replaced before a draw is never
            // bound. The pointer stays valid because the command list does not change during this
            // loop.
            groups[g->index] = g;
            dirty[g->index] = true;
        } else if (const auto* v = std::get_if<SetVertexBuffer>(&c)) {
            VkDeviceSize offset = v->offset;
            vkCmdBindVertexBuffers(cmd, v->slot, 1, &v->buffer->buffer, &offset);
        } else if (const auto* ib = std::get_if<SetIndexBuffer>(&c)) {
            vkCmdBindIndexBuffer(cmd, ib->buffer->buffer, ib->offset,
                                 ib->format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
        } else if (const auto* b = std::get_if<SetBlend>(&c)) {
            const float k[4] = {static_cast<float>(b->color.r), static_cast<float>(b->color.g),
                                static_cast<float>(b->color.b), static_cast<float>(b->color.a)};
            vkCmdSetBlendConstants(cmd, k);
        } else if (const auto* d = std::get_if<Draw>(&c)) {
            flush();
            vkCmdDraw(cmd, d->vertices, d->instances, d->first_vertex, d->first_instance);
        } else if (const auto* di = std::get_if<DrawIndexed>(&c)) {
            flush();
            vkCmdDrawIndexed(cmd, di->indices, di->instances, di->first_index, di->base_vertex, di->first_instance);
        }
    }
    vkCmdEndRendering(cmd);
}

}  // namespace

std::unique_ptr<CommandEncoder> create_command_encoder(const std::shared_ptr<DeviceCore>& core, std::string label) {
    return std::make_unique<CommandEncoderImpl>(core, std::move(label));
}

// Translates the buffers, in the order given, into one Vulkan command buffer. Null and already
// submitted buffers are refused before anything is recorded or marked.
std::expected<void, std::string> submit_command_buffers(const std::shared_ptr<DeviceCore>& core,
                                                        std::span<const std::shared_ptr<CommandBuffer>> buffers) {
    for (const auto& b : buffers) {
        if (!b) return std::unexpected(std::string("submit: no command buffer"));
        if (static_cast<CommandBufferImpl&>(*b).submitted) {
            return std::unexpected(std::string("submit: a command buffer was submitted twice"));
        }
    }
    // Filled under the lock but cleared after it, so destructors of released objects do not run
    // while the device mutex is held.
    std::vector<std::shared_ptr<const void>> released;
    std::expected<void, std::string> result;
    {
        std::lock_guard lock(core->mutex);
        VkCommandBuffer cmd = VK_NULL_HANDLE;
        std::vector<VkSemaphore> waits;
        std::vector<std::shared_ptr<const void>> keep;
        bool any_pass = false;
        // If no buffer has a pass, nothing is recorded and cmd stays null, but the submission step
        // below still runs.
        for (const auto& b : buffers) any_pass = any_pass || !static_cast<CommandBufferImpl&>(*b).passes.empty();
        if (any_pass) {
            auto begun = core->begin_commands_locked();
            if (!begun) return std::unexpected(begun.error());
            cmd = *begun;
            for (const auto& b : buffers) {
                for (RecordedPass& pass : static_cast<CommandBufferImpl&>(*b).passes) {
                    TextureImpl& target = pass.target->impl();
                    // A wait uses up the semaphore's signal, so the handle is cleared at once; a
                    // second pass on the same texture must not wait for it again.
                    if (target.acquire_wait != VK_NULL_HANDLE) {
                        waits.push_back(target.acquire_wait);
                        target.acquire_wait = VK_NULL_HANDLE;
                    }
                    record_pass(cmd, pass);
                }
            }
            vkEndCommandBuffer(cmd);
        }
        for (const auto& b : buffers) {
            // Marked before the result is known, so a buffer stays spent even if the submission
            // fails.
            static_cast<CommandBufferImpl&>(*b).submitted = true;
            // The command buffer owns its passes and, through them, the pipelines, buffers, groups
            // and views the GPU will use.
            keep.push_back(b);
        }
        result = core->submit_locked(cmd, std::move(waits), VK_NULL_HANDLE, std::move(keep), released);
    }
    released.clear();
    return result;
}

// Copies the texture into a staging buffer and blocks until the GPU is done, so it is costly to
// call in a frame loop. The result has tightly packed rows in RGBA order.
std::expected<Image, std::string> read_texture(const std::shared_ptr<DeviceCore>& core,
                                               const std::shared_ptr<Texture>& texture) {
    if (!texture) return std::unexpected(std::string("read_texture: no texture"));
    auto& tex = static_cast<TextureImpl&>(*texture);
    if ((tex.usage() & TextureUsage::COPY_SRC) == 0) {
        return std::unexpected(fmt::format("read_texture: texture \"{}\" lacks COPY_SRC usage", tex.label()));
    }
    // Four bytes per texel. The cast comes first so that the product is formed in 64 bits: 32768 x
    // 32768 x 4 is 2^32 and would wrap to 0 in 32.
    std::uint64_t size = static_cast<std::uint64_t>(tex.width()) * tex.height() * 4;
    auto staging = create_staging(core, nullptr, size);
    if (!staging) return std::unexpected(staging.error());
    std::vector<std::shared_ptr<const void>> released;
    {
        std::lock_guard lock(core->mutex);
        auto begun = core->begin_commands_locked();
        if (!begun) return std::unexpected(begun.error());
        VkCommandBuffer cmd = *begun;
        std::vector<VkSemaphore> waits;
        // If the read is the first use of an acquired image, this submission has to do the waiting
        // that a render pass would otherwise do.
        if (tex.acquire_wait != VK_NULL_HANDLE) {
            waits.push_back(tex.acquire_wait);
            tex.acquire_wait = VK_NULL_HANDLE;
        }
        // Remembered so the texture can go back to the layout it had before the copy.
        VkImageLayout before = tex.layout;
        transition(cmd, tex, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, before == VK_IMAGE_LAYOUT_UNDEFINED);
        VkBufferImageCopy region{};
        // Row length and image height stay zero in the region, which tells Vulkan that the rows
        // are tightly packed in the buffer.
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {tex.width(), tex.height(), 1};
        vkCmdCopyImageToBuffer(cmd, tex.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, (*staging)->buffer, 1, &region);
        // Vulkan does not allow a transition into these two layouts, so in those cases the texture
        // stays a transfer source.
        if (before != VK_IMAGE_LAYOUT_UNDEFINED && before != VK_IMAGE_LAYOUT_PREINITIALIZED) {
            transition(cmd, tex, before);
        }
        vkEndCommandBuffer(cmd);
        // The texture and the staging buffer are handed over so that they outlive the copy.
        auto submitted = core->submit_locked(cmd, std::move(waits), VK_NULL_HANDLE, {texture, *staging}, released);
        if (!submitted) return std::unexpected(submitted.error());
        // The mapped bytes may be read only after the copy has finished. The lock is held during
        // the wait, so other submissions are held up too.
        vkQueueWaitIdle(core->queue);
        core->collect_locked(released);
    }
    released.clear();
    Image image;
    image.width = tex.width();
    image.height = tex.height();
    image.rgba.resize(size);
    std::memcpy(image.rgba.data(), (*staging)->mapped, size);
    // Swaps the first and third byte of each texel: (10, 20, 30, 255) becomes (30, 20, 10, 255).
    // Only the order changes; sRGB values stay encoded.
    if (tex.format() == TextureFormat::Bgra8Unorm || tex.format() == TextureFormat::Bgra8UnormSrgb) {
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
    }
    return image;
}

}  // namespace tessavane::platform::gpu::vk
