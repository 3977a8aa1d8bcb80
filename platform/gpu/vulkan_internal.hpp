/*
 * Declares the free functions that create, fill, submit and read back GPU objects on a shared
 * DeviceCore, plus accessors that reach the Vulkan handles behind the public types. Calls that can
 * fail return std::expected with a readable message. Objects build on one another: bind group
 * layouts come first, then bind groups and pipeline layouts, and a render pipeline needs a
 * pipeline layout and its shader modules. Results are handed out as the public types, except that
 * create_staging returns a BufferImpl so that callers inside the layer can reach its mapped
 * memory.
 */
#pragma once
// Internal to the GPU layer: the functions behind Device, Queue and Instance.
#include "platform/gpu/vulkan_core.hpp"

namespace tessavane::platform::gpu::vk {

std::expected<std::shared_ptr<Buffer>, std::string> create_buffer(const std::shared_ptr<DeviceCore>& core,
                                                                  const BufferDescriptor& desc);
// A host-visible buffer holding a copy of the bytes, the source of an upload.
std::expected<std::shared_ptr<BufferImpl>, std::string> create_staging(const std::shared_ptr<DeviceCore>& core,
                                                                       const void* data, std::uint64_t size);
// Success means that the write was recorded among the core's pending uploads, not that the GPU has
// carried it out. The bytes are copied before the call returns, so the caller may free them at
// once.
std::expected<void, std::string> write_buffer(const std::shared_ptr<DeviceCore>& core,
                                              const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                              std::span<const std::byte> data);
// `extra_usage` are Vulkan image usage bits added for the layer's own needs.
std::expected<std::shared_ptr<Texture>, std::string> create_texture(const std::shared_ptr<DeviceCore>& core,
                                                                    const TextureDescriptor& desc,
                                                                    VkImageUsageFlags extra_usage);
std::expected<std::shared_ptr<Sampler>, std::string> create_sampler(const std::shared_ptr<DeviceCore>& core,
                                                                    const SamplerDescriptor& desc);
// Entries may come in any order; the layout stores them sorted by binding number, and
// create_bind_group later pairs resources with them by that number.
std::expected<std::shared_ptr<BindGroupLayout>, std::string> create_bind_group_layout(
    const std::shared_ptr<DeviceCore>& core, const BindGroupLayoutDescriptor& desc);
// The group holds shared references to its layout and to each bound resource, so the caller may
// drop its own.
std::expected<std::shared_ptr<BindGroup>, std::string> create_bind_group(const std::shared_ptr<DeviceCore>& core,
                                                                         const BindGroupDescriptor& desc);
std::expected<std::shared_ptr<PipelineLayout>, std::string> create_pipeline_layout(
    const std::shared_ptr<DeviceCore>& core, const PipelineLayoutDescriptor& desc);
std::expected<std::shared_ptr<ShaderModule>, std::string> create_shader_module(
    const std::shared_ptr<DeviceCore>& core, std::string label, std::span<const std::byte> spirv);
std::expected<std::shared_ptr<RenderPipeline>, std::string> create_render_pipeline(
    const std::shared_ptr<DeviceCore>& core, const RenderPipelineDescriptor& desc);

std::unique_ptr<CommandEncoder> create_command_encoder(const std::shared_ptr<DeviceCore>& core, std::string label);
std::expected<void, std::string> submit_command_buffers(const std::shared_ptr<DeviceCore>& core,
                                                        std::span<const std::shared_ptr<CommandBuffer>> buffers);
std::expected<Image, std::string> read_texture(const std::shared_ptr<DeviceCore>& core,
                                               const std::shared_ptr<Texture>& texture);

std::expected<std::shared_ptr<Surface>, std::string> create_surface(const std::shared_ptr<InstanceCore>& instance,
                                                                    const SurfaceTarget& target,
                                                                    std::shared_ptr<const void> owner);
bool surface_supports(const Surface& surface, VkPhysicalDevice device, std::uint32_t family);

VkPhysicalDevice adapter_physical(const Adapter& adapter);
const std::shared_ptr<DeviceCore>& device_core(const Device& device);

}  // namespace tessavane::platform::gpu::vk
