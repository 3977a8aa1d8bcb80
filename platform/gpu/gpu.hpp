#pragma once
// A small GPU layer in the shape of WebGPU, over Vulkan.
//
// Rules every object follows:
// - Objects are handed out as std::shared_ptr and keep their parents alive (a view keeps its
//   texture, a bind group its layout and resources, everything the device).
// - Objects may be created, written and released on any thread while another thread draws.
//   Destruction of the Vulkan object is deferred until every submission that used it has
//   finished; a staged upload keeps its destination alive until it has been submitted.
// - All queue access goes under one lock. write_buffer and write_texture take effect at the
//   start of the next submit, ordered after every submit before them.
// - Clip space is WebGPU's: x to the right, y up, z from 0 to 1; texture coordinates and
//   fragment positions have their origin at the top-left corner.
// - The device enforces the WebGPU default limits itself (2D textures up to 8192 pixels), even
//   where the Vulkan driver allows more.
// - Errors are returned as readable English texts; bad input never reaches the driver.
//
// Clients record their drawing with CommandEncoder and RenderPass; the recording is turned into
// Vulkan commands when the command buffer is submitted.
//
// Sections, in order:
//   plain values   enums, AdapterInfo, Limits, Color, Extent, Image
//   descriptors    what each object is created from, down to RenderPassDescriptor
//   objects        Buffer, Texture, TextureView, Sampler, layouts and bind groups, ShaderModule,
//                  RenderPipeline, CommandBuffer, RenderPass, CommandEncoder, Queue, Device,
//                  then the surface, the adapter and the Instance every client starts from
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessavane::platform::gpu {

// ---- plain values ------------------------------------------------------------------------------

enum class TextureFormat {
    Rgba8Unorm,
    Rgba8UnormSrgb,
    Bgra8Unorm,
    Bgra8UnormSrgb,
};

// "Rgba8Unorm", "Bgra8UnormSrgb", ...
std::string_view format_name(TextureFormat format);
// The format without its sRGB suffix (Bgra8UnormSrgb -> Bgra8Unorm); other formats unchanged.
TextureFormat remove_srgb_suffix(TextureFormat format);
// True when the format differs from itself with the sRGB suffix removed.
bool is_srgb(TextureFormat format);

enum class PresentMode { Fifo, FifoRelaxed, Immediate, Mailbox };
enum class CompositeAlphaMode { Opaque, PreMultiplied, PostMultiplied, Inherit };
std::string_view present_mode_name(PresentMode mode);
std::string_view alpha_mode_name(CompositeAlphaMode mode);

enum class Backend { Vulkan };
enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
std::string_view backend_name(Backend backend);        // "Vulkan"
std::string_view device_type_name(DeviceType type);    // "Cpu", "DiscreteGpu", ...

enum class PowerPreference { None, LowPower, HighPerformance };

struct AdapterInfo {
    std::string name;
    Backend backend = Backend::Vulkan;
    DeviceType device_type = DeviceType::Other;
};

// Device limits. defaults() are the default limits of the WebGPU standard.
struct Limits {
    std::uint32_t max_texture_dimension_1d = 8192;
    std::uint32_t max_texture_dimension_2d = 8192;
    std::uint32_t max_texture_dimension_3d = 2048;
    std::uint32_t max_texture_array_layers = 256;
    std::uint32_t max_bind_groups = 4;
    std::uint32_t max_bindings_per_bind_group = 1000;
    std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
    std::uint32_t max_sampled_textures_per_shader_stage = 16;
    std::uint32_t max_samplers_per_shader_stage = 16;
    std::uint32_t max_uniform_buffers_per_shader_stage = 12;
    std::uint64_t max_uniform_buffer_binding_size = 65536;
    std::uint32_t min_uniform_buffer_offset_alignment = 256;
    std::uint32_t max_vertex_buffers = 8;
    std::uint64_t max_buffer_size = 268435456;
    std::uint32_t max_vertex_attributes = 16;
    std::uint32_t max_vertex_buffer_array_stride = 2048;
    std::uint32_t max_color_attachments = 8;

    static Limits defaults() { return Limits{}; }
};

struct Color {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;
};

struct Extent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// An image read back from the GPU: RGBA, 8 bits per channel, rows top to bottom, no padding.
// The channels are in RGBA order whatever the texture's format (a BGRA texture is swizzled).
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    // The four bytes of pixel (x, y); both must be in range.
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

// Usage flags.
namespace TextureUsage {
inline constexpr std::uint32_t COPY_SRC = 1u << 0;
inline constexpr std::uint32_t COPY_DST = 1u << 1;
inline constexpr std::uint32_t TEXTURE_BINDING = 1u << 2;
inline constexpr std::uint32_t RENDER_ATTACHMENT = 1u << 4;
}  // namespace TextureUsage

namespace BufferUsage {
inline constexpr std::uint32_t COPY_SRC = 1u << 2;
inline constexpr std::uint32_t COPY_DST = 1u << 3;
inline constexpr std::uint32_t INDEX = 1u << 4;
inline constexpr std::uint32_t VERTEX = 1u << 5;
inline constexpr std::uint32_t UNIFORM = 1u << 6;
}  // namespace BufferUsage

namespace ShaderStage {
inline constexpr std::uint32_t VERTEX = 1u << 0;
inline constexpr std::uint32_t FRAGMENT = 1u << 1;
}  // namespace ShaderStage

namespace ColorWrites {
inline constexpr std::uint32_t RED = 1u << 0;
inline constexpr std::uint32_t GREEN = 1u << 1;
inline constexpr std::uint32_t BLUE = 1u << 2;
inline constexpr std::uint32_t ALPHA = 1u << 3;
inline constexpr std::uint32_t COLOR = RED | GREEN | BLUE;
inline constexpr std::uint32_t ALL = RED | GREEN | BLUE | ALPHA;
}  // namespace ColorWrites

// ---- descriptors -------------------------------------------------------------------------------

enum class TextureDimension { D1, D2, D3 };

struct TextureDescriptor {
    std::string label;
    Extent size;
    std::uint32_t depth_or_array_layers = 1;
    std::uint32_t mip_level_count = 1;
    std::uint32_t sample_count = 1;
    TextureDimension dimension = TextureDimension::D2;
    TextureFormat format = TextureFormat::Rgba8Unorm;
    std::uint32_t usage = 0;  // TextureUsage flags
    std::vector<TextureFormat> view_formats;
};

enum class AddressMode { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode { Nearest, Linear };

struct SamplerDescriptor {
    std::string label;
    AddressMode address_mode_u = AddressMode::ClampToEdge;
    AddressMode address_mode_v = AddressMode::ClampToEdge;
    AddressMode address_mode_w = AddressMode::ClampToEdge;
    FilterMode mag_filter = FilterMode::Nearest;
    FilterMode min_filter = FilterMode::Nearest;
    FilterMode mipmap_filter = FilterMode::Nearest;
    float lod_min_clamp = 0.0f;
    float lod_max_clamp = 32.0f;
    std::uint16_t anisotropy_clamp = 1;
};

struct BufferDescriptor {
    std::string label;
    std::uint64_t size = 0;
    std::uint32_t usage = 0;  // BufferUsage flags
    bool mapped_at_creation = false;  // not supported: must stay false
};

enum class BindingType { UniformBuffer, Texture, Sampler };

struct BindGroupLayoutEntry {
    std::uint32_t binding = 0;
    std::uint32_t visibility = 0;  // ShaderStage flags
    BindingType type = BindingType::UniformBuffer;
    // UniformBuffer
    bool has_dynamic_offset = false;
    std::uint64_t min_binding_size = 0;  // 0: none
    // Texture (2D, float sample type)
    bool filterable = true;
    bool multisampled = false;
    // Sampler
    bool filtering = true;

    static BindGroupLayoutEntry uniform_buffer(std::uint32_t binding, std::uint32_t visibility,
                                               bool has_dynamic_offset);
    static BindGroupLayoutEntry texture(std::uint32_t binding, std::uint32_t visibility,
                                        bool filterable);
    static BindGroupLayoutEntry sampler(std::uint32_t binding, std::uint32_t visibility,
                                        bool filtering);
    friend bool operator==(const BindGroupLayoutEntry&, const BindGroupLayoutEntry&) = default;
};

struct BindGroupLayoutDescriptor {
    std::string label;
    std::vector<BindGroupLayoutEntry> entries;
};

class Buffer;
class Texture;
class TextureView;
class Sampler;
class BindGroupLayout;
class BindGroup;
class PipelineLayout;
class ShaderModule;
class RenderPipeline;
class CommandBuffer;
class Device;
class Queue;
class Surface;
class Adapter;

struct BufferBinding {
    std::shared_ptr<Buffer> buffer;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> size;  // none: the rest of the buffer
};

using BindingResource =
    std::variant<BufferBinding, std::shared_ptr<TextureView>, std::shared_ptr<Sampler>>;

struct BindGroupEntry {
    std::uint32_t binding = 0;
    BindingResource resource;
};

struct BindGroupDescriptor {
    std::string label;
    std::shared_ptr<BindGroupLayout> layout;
    std::vector<BindGroupEntry> entries;
};

struct PipelineLayoutDescriptor {
    std::string label;
    std::vector<std::shared_ptr<BindGroupLayout>> bind_group_layouts;
};

enum class VertexFormat { Float32, Float32x2, Float32x3, Float32x4 };
enum class VertexStepMode { Vertex, Instance };

struct VertexAttribute {
    VertexFormat format = VertexFormat::Float32;
    std::uint64_t offset = 0;
    std::uint32_t shader_location = 0;
};

struct VertexBufferLayout {
    std::uint64_t array_stride = 0;
    VertexStepMode step_mode = VertexStepMode::Vertex;
    std::vector<VertexAttribute> attributes;
};

enum class BlendFactor {
    Zero,
    One,
    Src,
    OneMinusSrc,
    SrcAlpha,
    OneMinusSrcAlpha,
    Dst,
    OneMinusDst,
    DstAlpha,
    OneMinusDstAlpha,
    Constant,
    OneMinusConstant,
};
enum class BlendOperation { Add, Subtract, ReverseSubtract, Min, Max };

struct BlendComponent {
    BlendFactor src_factor = BlendFactor::One;
    BlendFactor dst_factor = BlendFactor::Zero;
    BlendOperation operation = BlendOperation::Add;
};

struct BlendState {
    BlendComponent color;
    BlendComponent alpha;
};

struct ColorTargetState {
    TextureFormat format = TextureFormat::Rgba8Unorm;
    std::optional<BlendState> blend;
    std::uint32_t write_mask = ColorWrites::ALL;
};

enum class PrimitiveTopology { TriangleList, TriangleStrip };
enum class FrontFace { Ccw, Cw };
enum class CullMode { None, Front, Back };

struct PrimitiveState {
    PrimitiveTopology topology = PrimitiveTopology::TriangleList;
    FrontFace front_face = FrontFace::Ccw;
    CullMode cull_mode = CullMode::None;
};

struct VertexState {
    std::shared_ptr<ShaderModule> module;
    std::string entry_point;
    std::vector<VertexBufferLayout> buffers;
};

struct FragmentState {
    std::shared_ptr<ShaderModule> module;
    std::string entry_point;
    std::vector<ColorTargetState> targets;
};

struct RenderPipelineDescriptor {
    std::string label;
    std::shared_ptr<PipelineLayout> layout;
    VertexState vertex;
    FragmentState fragment;
    PrimitiveState primitive;
    std::uint32_t sample_count = 1;
    std::uint32_t sample_mask = 0xffffffffu;
    bool alpha_to_coverage = false;
};

enum class LoadOp { Clear, Load };
enum class StoreOp { Store, Discard };
enum class IndexFormat { Uint16, Uint32 };

struct RenderPassColorAttachment {
    std::shared_ptr<TextureView> view;
    LoadOp load = LoadOp::Clear;
    Color clear_value;
    StoreOp store = StoreOp::Store;
};

struct RenderPassDescriptor {
    std::string label;
    std::vector<RenderPassColorAttachment> color_attachments;
};

// ---- objects -----------------------------------------------------------------------------------

// The label of every object is kept and can be read back; it also names the Vulkan object
// for debugging tools.

class Buffer {
public:
    virtual ~Buffer() = default;
    const std::string& label() const { return label_; }
    std::uint64_t size() const { return size_; }
    std::uint32_t usage() const { return usage_; }

protected:
    std::string label_;
    std::uint64_t size_ = 0;
    std::uint32_t usage_ = 0;
};

class Texture {
public:
    virtual ~Texture() = default;
    const std::string& label() const { return label_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    TextureFormat format() const { return format_; }
    std::uint32_t usage() const { return usage_; }
    // A view of the whole texture with default settings; it keeps the texture alive.
    virtual std::expected<std::shared_ptr<TextureView>, std::string> create_view() = 0;

protected:
    std::string label_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    TextureFormat format_ = TextureFormat::Rgba8Unorm;
    std::uint32_t usage_ = 0;
};

class TextureView {
public:
    virtual ~TextureView() = default;
    virtual const std::shared_ptr<Texture>& texture() const = 0;
};

class Sampler {
public:
    virtual ~Sampler() = default;
    const std::string& label() const { return label_; }

protected:
    std::string label_;
};

class BindGroupLayout {
public:
    virtual ~BindGroupLayout() = default;
    const std::string& label() const { return label_; }
    const std::vector<BindGroupLayoutEntry>& entries() const { return entries_; }

protected:
    std::string label_;
    std::vector<BindGroupLayoutEntry> entries_;
};

class BindGroup {
public:
    virtual ~BindGroup() = default;
    const std::string& label() const { return label_; }

protected:
    std::string label_;
};

class PipelineLayout {
public:
    virtual ~PipelineLayout() = default;
    const std::string& label() const { return label_; }

protected:
    std::string label_;
};

class ShaderModule {
public:
    virtual ~ShaderModule() = default;
    const std::string& label() const { return label_; }

protected:
    std::string label_;
};

class RenderPipeline {
public:
    virtual ~RenderPipeline() = default;
    const std::string& label() const { return label_; }

protected:
    std::string label_;
};

// A finished recording, ready for Queue::submit. Submitting it consumes it.
class CommandBuffer {
public:
    virtual ~CommandBuffer() = default;
};

// Records the commands of one render pass into its encoder. Calls after end() are ignored.
// A command that breaks a rule (no pipeline before a draw, a missing bind group, a wrong number
// of dynamic offsets, ...) is not recorded; the encoder keeps the first such error and
// CommandEncoder::finish reports it.
class RenderPass {
public:
    virtual ~RenderPass() = default;
    virtual void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) = 0;
    virtual void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                                std::span<const std::uint32_t> dynamic_offsets = {}) = 0;
    // size none: to the end of the buffer.
    virtual void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer,
                                   std::uint64_t offset = 0,
                                   std::optional<std::uint64_t> size = std::nullopt) = 0;
    virtual void set_index_buffer(const std::shared_ptr<Buffer>& buffer, IndexFormat format,
                                  std::uint64_t offset = 0,
                                  std::optional<std::uint64_t> size = std::nullopt) = 0;
    // The blend constant of the pass; (0, 0, 0, 0) at the start of every pass.
    virtual void set_blend_constant(const Color& color) = 0;
    virtual void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1,
                      std::uint32_t first_vertex = 0, std::uint32_t first_instance = 0) = 0;
    virtual void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count = 1,
                              std::uint32_t first_index = 0, std::int32_t base_vertex = 0,
                              std::uint32_t first_instance = 0) = 0;
    virtual void end() = 0;
};

class CommandEncoder {
public:
    virtual ~CommandEncoder() = default;
    // Only one pass is open at a time: beginning a new one ends the previous.
    virtual std::unique_ptr<RenderPass> begin_render_pass(const RenderPassDescriptor& desc) = 0;
    // Ends any open pass; gives the command buffer or the first recording error.
    virtual std::expected<std::shared_ptr<CommandBuffer>, std::string> finish() = 0;
};

// The queue of a device. Safe to use from any thread.
class Queue {
public:
    virtual ~Queue() = default;
    // Writes bytes into a buffer (usage COPY_DST); offset and size multiples of 4.
    virtual std::expected<void, std::string> write_buffer(const std::shared_ptr<Buffer>& buffer,
                                                          std::uint64_t offset,
                                                          std::span<const std::byte> data) = 0;
    // Writes the whole of mip level 0 of a 2D texture (usage COPY_DST) from rows of
    // bytes_per_row bytes each; data must hold bytes_per_row * height bytes.
    virtual std::expected<void, std::string> write_texture(const std::shared_ptr<Texture>& texture,
                                                           std::span<const std::byte> data,
                                                           std::uint32_t bytes_per_row) = 0;
    // Submits command buffers in order, after the pending writes.
    virtual std::expected<void, std::string> submit(
        std::span<const std::shared_ptr<CommandBuffer>> buffers) = 0;
    // Blocks until everything submitted so far has finished on the GPU.
    virtual void wait_idle() = 0;
    // Reads back a whole texture (usage COPY_SRC) after all submitted work; blocks.
    virtual std::expected<Image, std::string> read_texture(const std::shared_ptr<Texture>& texture) = 0;
};

class Device {
public:
    virtual ~Device() = default;
    virtual const Limits& limits() const = 0;
    // The bytes of the largest memory heap that holds the device's textures (device-local memory;
    // on a CPU device the system memory the driver reports).
    virtual std::uint64_t texture_memory_size() const = 0;
    virtual std::expected<std::shared_ptr<Buffer>, std::string> create_buffer(
        const BufferDescriptor& desc) = 0;
    // A buffer created holding these bytes (usage gets COPY_DST added); size a multiple of 4.
    virtual std::expected<std::shared_ptr<Buffer>, std::string> create_buffer_init(
        std::string label, std::span<const std::byte> contents, std::uint32_t usage) = 0;
    virtual std::expected<std::shared_ptr<Texture>, std::string> create_texture(
        const TextureDescriptor& desc) = 0;
    virtual std::expected<std::shared_ptr<Sampler>, std::string> create_sampler(
        const SamplerDescriptor& desc) = 0;
    virtual std::expected<std::shared_ptr<BindGroupLayout>, std::string> create_bind_group_layout(
        const BindGroupLayoutDescriptor& desc) = 0;
    virtual std::expected<std::shared_ptr<BindGroup>, std::string> create_bind_group(
        const BindGroupDescriptor& desc) = 0;
    virtual std::expected<std::shared_ptr<PipelineLayout>, std::string> create_pipeline_layout(
        const PipelineLayoutDescriptor& desc) = 0;
    // A module from SPIR-V code (validated before the driver sees it).
    virtual std::expected<std::shared_ptr<ShaderModule>, std::string> create_shader_module(
        std::string label, std::span<const std::byte> spirv) = 0;
    virtual std::expected<std::shared_ptr<RenderPipeline>, std::string> create_render_pipeline(
        const RenderPipelineDescriptor& desc) = 0;
    virtual std::unique_ptr<CommandEncoder> create_command_encoder(std::string label) = 0;
};

struct SurfaceCapabilities {
    std::vector<TextureFormat> formats;        // in the surface's order of preference
    std::vector<PresentMode> present_modes;    // Fifo first
    std::vector<CompositeAlphaMode> alpha_modes;
};

struct SurfaceConfiguration {
    std::uint32_t usage = TextureUsage::RENDER_ATTACHMENT;
    TextureFormat format = TextureFormat::Bgra8Unorm;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PresentMode present_mode = PresentMode::Fifo;
    std::uint32_t desired_maximum_frame_latency = 2;
    CompositeAlphaMode alpha_mode = CompositeAlphaMode::Opaque;
    std::vector<TextureFormat> view_formats;
};

enum class SurfaceErrorKind { Timeout, Outdated, Lost, OutOfMemory, Other };
std::string_view surface_error_name(SurfaceErrorKind kind);  // "Timeout", "Outdated", ...

struct SurfaceError {
    SurfaceErrorKind kind = SurfaceErrorKind::Other;
    std::string message;
};

// The texture of one frame. present() shows it; dropping it without present() keeps the image
// for the next get_current_texture.
class SurfaceTexture {
public:
    virtual ~SurfaceTexture() = default;
    virtual const std::shared_ptr<Texture>& texture() const = 0;
    virtual void present() = 0;
};

// What a surface is made for: an X11 window, or an offscreen target (for tests) that offers the
// given formats and keeps the last presented frame for read-back.
struct XlibWindowTarget {
    void* display = nullptr;    // Display*
    unsigned long window = 0;   // Window
};
struct OffscreenTarget {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<TextureFormat> formats = {TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8Unorm};
};
using SurfaceTarget = std::variant<XlibWindowTarget, OffscreenTarget>;

// A surface is configured, acquired from and presented on one thread (the main thread).
class Surface {
public:
    virtual ~Surface() = default;
    virtual SurfaceCapabilities get_capabilities(const Adapter& adapter) const = 0;
    // Creates the swap chain at the surface's current extent (a window's size wins over the
    // configuration's width and height). Fails for a zero or over-limit size.
    virtual std::expected<void, std::string> configure(const std::shared_ptr<Device>& device,
                                                       const SurfaceConfiguration& config) = 0;
    // The next frame's texture; never waits longer than one second.
    virtual std::expected<std::unique_ptr<SurfaceTexture>, SurfaceError> get_current_texture() = 0;

    // Offscreen targets only: the last presented frame, read back; and a failure injected into
    // the next get_current_texture.
    virtual std::expected<Image, std::string> read_presented() = 0;
    virtual void fail_next_acquire(SurfaceErrorKind kind) = 0;
    // Offscreen targets only: a new current extent, as a window's resize would give.
    virtual void set_offscreen_extent(std::uint32_t width, std::uint32_t height) = 0;
};

struct DeviceDescriptor {
    std::string label;
    Limits required_limits = Limits::defaults();
};

struct DeviceAndQueue {
    std::shared_ptr<Device> device;
    std::shared_ptr<Queue> queue;
};

class Adapter {
public:
    virtual ~Adapter() = default;
    virtual const AdapterInfo& info() const = 0;
    virtual std::expected<DeviceAndQueue, std::string> request_device(
        const DeviceDescriptor& desc) = 0;
};

struct RequestAdapterOptions {
    PowerPreference power_preference = PowerPreference::None;
    bool force_fallback_adapter = false;
    const Surface* compatible_surface = nullptr;
};

struct InstanceDescriptor {
    // Turns on the Khronos validation layer; its messages go to the log at error level under
    // "tessavane_platform::gpu". (VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation does the same
    // without the log.)
    bool validation = false;
};

class Instance {
public:
    virtual ~Instance() = default;
    // Fails with the Vulkan loader's reason when no Vulkan driver can be loaded.
    static std::expected<std::shared_ptr<Instance>, std::string> create(
        const InstanceDescriptor& desc = {});
    virtual std::expected<std::shared_ptr<Adapter>, std::string> request_adapter(
        const RequestAdapterOptions& options) = 0;
    // The surface keeps `owner` (the window) alive as long as it lives.
    virtual std::expected<std::shared_ptr<Surface>, std::string> create_surface(
        const SurfaceTarget& target, std::shared_ptr<const void> owner) = 0;
    // The number of validation messages of error severity seen so far (validation on only).
    virtual std::uint32_t validation_errors() const = 0;
};

// The validation errors of every instance of the process so far, also of instances already gone.
std::uint32_t validation_errors_in_process();

}  // namespace tessavane::platform::gpu
