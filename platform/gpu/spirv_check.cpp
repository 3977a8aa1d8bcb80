/*
 * Runs the SPIR-V tools' validator over a module, then walks its instructions once to collect what
 * a pipeline has to match. The walk only fills maps keyed by id, because decorations come before
 * the variables they describe. A second loop joins the maps: a variable leads to its pointer type,
 * that to the pointee type, and the pointee gives the resource kind. Validation has to come first,
 * since the walk takes operand positions on trust.
 */
#include "platform/gpu/spirv_check.hpp"

#include <spirv-tools/libspirv.h>

#include <map>

namespace tessavane::platform::gpu::spirv {
namespace {

// Compared with a whole word in host byte order, so a module stored in the opposite byte order is
// refused.
constexpr std::uint32_t MAGIC = 0x07230203;
constexpr std::uint32_t OP_ENTRY_POINT = 15;
constexpr std::uint32_t OP_TYPE_IMAGE = 25;
constexpr std::uint32_t OP_TYPE_SAMPLER = 26;
constexpr std::uint32_t OP_TYPE_STRUCT = 30;
constexpr std::uint32_t OP_TYPE_POINTER = 32;
constexpr std::uint32_t OP_VARIABLE = 59;
constexpr std::uint32_t OP_DECORATE = 71;
constexpr std::uint32_t DECORATION_LOCATION = 30;
constexpr std::uint32_t DECORATION_BINDING = 33;
constexpr std::uint32_t DECORATION_DESCRIPTOR_SET = 34;
constexpr std::uint32_t STORAGE_INPUT = 1;
constexpr std::uint32_t STORAGE_UNIFORM = 2;
constexpr std::uint32_t STORAGE_OUTPUT = 3;
constexpr std::uint32_t STORAGE_UNIFORM_CONSTANT = 0;

// SPIR-V packs four characters into a word, lowest byte first, and ends the string with a zero
// byte: 0x6e69616d followed by 0 reads "main". Stopping at the zero matters because the caller
// passes the rest of the instruction, which may hold more operands after the name.
std::string literal_string(std::span<const std::uint32_t> words) {
    std::string s;
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            char c = static_cast<char>((w >> (8 * i)) & 0xff);
            if (c == 0) return s;
            s.push_back(c);
        }
    }
    return s;
}

}  // namespace

std::expected<Interface, std::string> check(std::span<const std::uint32_t> words) {
    // The header is five words long. The size is tested first, so an empty span is refused before
    // words[0] is read.
    if (words.size() < 5 || words[0] != MAGIC) {
        return std::unexpected(std::string("not SPIR-V code (no SPIR-V header)"));
    }
    spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
    if (context == nullptr) return std::unexpected(std::string("the SPIR-V validator could not start"));
    spv_diagnostic diagnostic = nullptr;
    spv_result_t result = spvValidateBinary(context, words.data(), words.size(), &diagnostic);
    std::string message;
    if (result != SPV_SUCCESS) {
        // The text belongs to the diagnostic, so it is copied into the string before the
        // diagnostic is destroyed.
        message = diagnostic != nullptr && diagnostic->error != nullptr ? diagnostic->error : "invalid SPIR-V code";
    }
    spvDiagnosticDestroy(diagnostic);
    spvContextDestroy(context);
    if (result != SPV_SUCCESS) return std::unexpected("invalid SPIR-V code: " + message);

    // The validator accepted the code, so every instruction's word count is sound.
    Interface out;
    std::map<std::uint32_t, std::uint32_t> locations, sets, bindings;
    std::map<std::uint32_t, ResourceKind> type_kind;          // type id -> kind
    std::map<std::uint32_t, std::uint32_t> pointer_pointee;    // pointer type id -> pointee
    struct Var { std::uint32_t type; std::uint32_t storage; };
    std::map<std::uint32_t, Var> variables;
    std::size_t i = 5;
    while (i < words.size()) {
        // The first word holds the length in its high half, itself included, and the opcode in its
        // low half: 0x0004003b is a four-word instruction with opcode 59, OpVariable.
        std::uint32_t count = words[i] >> 16;
        std::uint32_t op = words[i] & 0xffff;
        // A count of zero would keep the loop on the same word forever.
        if (count == 0 || i + count > words.size()) break;
        std::span<const std::uint32_t> ins = words.subspan(i, count);
        switch (op) {
            case OP_ENTRY_POINT:
                // The operands are the execution model, the function id and then the name, which
                // is why the name starts at word 3.
                if (count >= 4) out.entry_points.push_back({ins[1], literal_string(ins.subspan(3))});
                break;
            case OP_DECORATE:
                if (count >= 4) {
                    if (ins[2] == DECORATION_LOCATION) locations[ins[1]] = ins[3];
                    if (ins[2] == DECORATION_BINDING) bindings[ins[1]] = ins[3];
                    if (ins[2] == DECORATION_DESCRIPTOR_SET) sets[ins[1]] = ins[3];
                }
                break;
            case OP_TYPE_IMAGE: if (count >= 2) type_kind[ins[1]] = ResourceKind::Texture; break;
            case OP_TYPE_SAMPLER: if (count >= 2) type_kind[ins[1]] = ResourceKind::Sampler; break;
            case OP_TYPE_STRUCT: if (count >= 2) type_kind[ins[1]] = ResourceKind::UniformBuffer; break;
            case OP_TYPE_POINTER: if (count >= 4) pointer_pointee[ins[1]] = ins[3]; break;
            // OpVariable puts its result type before its result id, so the key is word 2 here but
            // word 1 for the type instructions.
            case OP_VARIABLE: if (count >= 4) variables[ins[2]] = {ins[1], ins[3]}; break;
            default: break;
        }
        i += count;
    }
    // The map is ordered by id, so the output lists follow variable ids and not locations or
    // binding numbers.
    for (const auto& [id, var] : variables) {
        if (var.storage == STORAGE_INPUT || var.storage == STORAGE_OUTPUT) {
            auto loc = locations.find(id);
            // Built-ins such as the vertex position carry no Location and are left out.
            if (loc == locations.end()) continue;
            (var.storage == STORAGE_INPUT ? out.input_locations : out.output_locations).push_back(loc->second);
        } else if (var.storage == STORAGE_UNIFORM || var.storage == STORAGE_UNIFORM_CONSTANT) {
            auto b = bindings.find(id);
            if (b == bindings.end()) continue;
            Binding binding;
            binding.binding = b->second;
            auto s = sets.find(id);
            binding.set = s == sets.end() ? 0 : s->second;
            auto pointee = pointer_pointee.find(var.type);
            if (pointee != pointer_pointee.end()) {
                auto k = type_kind.find(pointee->second);
                // Pointee types outside the map, such as arrays, leave the kind at Other.
                if (k != type_kind.end()) binding.kind = k->second;
            }
            if (var.storage == STORAGE_UNIFORM && binding.kind != ResourceKind::UniformBuffer) {
                binding.kind = ResourceKind::Other;
            }
            out.bindings.push_back(binding);
        }
    }
    return out;
}

}  // namespace tessavane::platform::gpu::spirv
