/*
 * Holds what the element renderers have in common: the texture budget of a preparation pass, the
 * numbering of frames by id, and the factory that picks a renderer for an element. Frame counting
 * parses the SVG text, collects the numbers found under a prefix and accepts them only as an
 * unbroken run from 0, so callers can build every id from the count with frame_id.
 */
#include "core/src/renderer/svg/element/element.hpp"

#include "core/src/renderer/svg/element/glyph.hpp"
#include "core/src/renderer/svg/element/rotate.hpp"
#include "core/src/renderer/svg/element/sprite.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace tessavane::core::renderer::svg::element {

namespace xml = core::svg::xml;

TextureBudget TextureBudget::for_device(const platform::gpu::Device& device) {
    const std::uint64_t reported = device.texture_memory_size();
    // A reported 0 is taken as "unknown" and gets the full budget, not as a device without memory.
    return TextureBudget(reported == 0 ? TEXTURE_MEMORY_BUDGET : std::min(reported, TEXTURE_MEMORY_BUDGET));
}

std::uint64_t TextureBudget::image_bytes(std::uint64_t count, std::uint32_t width, std::uint32_t height) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t pixels = std::uint64_t{width} * height;  // fits 64 bits; times 4 may not
    // Saturating makes an enormous size fail in reserve, where a wrapped product could look small
    // enough to fit. A 1024x1024 image takes 4 MiB, so 256 of them fill 1 GiB exactly.
    if (pixels > MAX / 4) return MAX;
    const std::uint64_t one = pixels * 4;
    if (one != 0 && count > MAX / one) return MAX;
    return one * count;
}

std::expected<void, std::string> TextureBudget::reserve(std::uint64_t bytes, std::string_view what) {
    // Compared before subtracting, since the unsigned remainder would wrap; a request for exactly
    // what remains succeeds.
    if (bytes > remaining_) {
        constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
        return std::unexpected(fmt::format("The clock's images need more than {} MiB of texture memory ({}: {} MiB)",
                                           limit_ / MIB, what, bytes / MIB + (bytes % MIB != 0 ? 1 : 0)));
    }
    remaining_ -= bytes;
    return {};
}

std::optional<std::uint32_t> parse_frame_number(std::string_view id, std::size_t prefix_len) {
    // The length test comes first and keeps the index in range. With prefix length 3, "num_07"
    // gives 7, while "num_" and "number_1" give none.
    if (id.size() <= prefix_len + 1 || id[prefix_len] != '_') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : id.substr(prefix_len + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the value is below 2^32 before each multiplication and 64
        // bits cannot overflow, however long the id is.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::uint32_t> collect_frame_numbers(const xml::Document& document, std::string_view prefix) {
    std::vector<std::uint32_t> numbers;
    for (std::size_t i = 0; i < document.node_count(); ++i) {
        xml::Node node = document.node(static_cast<xml::NodeId>(i));
        if (!node.is_element()) continue;
        const xml::Attribute* id = node.attribute("id");
        // The prefix itself must be matched here, because parse_frame_number looks only at its
        // length.
        if (id == nullptr || !id->value().starts_with(prefix)) continue;
        if (auto n = parse_frame_number(id->value(), prefix.size())) numbers.push_back(*n);
    }
    return numbers;
}

std::expected<std::uint32_t, std::string> count_frames(std::string_view svg_text, std::string_view prefix) {
    auto document = xml::Document::parse(svg_text);
    if (!document) return std::unexpected(fmt::format("Failed to parse SVG: {}", document.error().message));
    std::vector<std::uint32_t> numbers = collect_frame_numbers(*document, prefix);
    std::sort(numbers.begin(), numbers.end());
    // Removes repeats, which sorting has made neighbours: ids ending in _1 and _01 count as one
    // frame.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (numbers.empty()) return std::unexpected(fmt::format("no frames {}_0, {}_1 and on in the drawing", prefix, prefix));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // In a sorted list without repeats the first mismatch is the first gap: 0, 2 stops at i =
        // 1 and reports frame 1.
        if (numbers[i] != i) {
            return std::unexpected(
                fmt::format("frame {}_{} is missing: frames are numbered from 0 without gaps", prefix, i));
        }
    }
    // Distinct 32-bit numbers from 0 without gaps: at most 2^32 of them, and the last is size - 1.
    return static_cast<std::uint32_t>(numbers.size());
}

std::string frame_id(std::string_view prefix, std::uint32_t n) { return fmt::format("{}_{}", prefix, n); }

std::expected<std::unique_ptr<ElementRenderer>, std::string> create_element_renderer(metadata::ClockElement element) {
    if (element.transform.rotate()) return std::make_unique<RotateRenderer>(std::move(element));
    const auto* sprite = element.transform.sprite();
    if (sprite != nullptr && !sprite->glyphs) return std::make_unique<SpriteRenderer>(std::move(element));
    // Also reached by an element that is neither a rotation nor a sprite; GlyphRenderer::create
    // answers that with an error.
    auto glyph = GlyphRenderer::create(std::move(element));
    if (!glyph) return std::unexpected(glyph.error());
    return std::unique_ptr<ElementRenderer>(std::move(*glyph));
}

}  // namespace tessavane::core::renderer::svg::element
