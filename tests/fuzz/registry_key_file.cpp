// Any bytes as a registry key file: reading never fails, and writing what was read and reading it
// again gives the same entries (nothing a save writes back changes on the next read).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry/key_file.hpp"

using namespace tessavane::platform::registry;

namespace {

bool same(const KeyFile& a, const KeyFile& b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const auto* va = std::get_if<StoredValue>(&a.entries[i]);
        const auto* vb = std::get_if<StoredValue>(&b.entries[i]);
        if ((va == nullptr) != (vb == nullptr)) return false;
        if (va != nullptr) {
            if (va->name != vb->name || va->type != vb->type || va->data != vb->data) return false;
        } else if (std::get<KeptLine>(a.entries[i]).text != std::get<KeptLine>(b.entries[i]).text) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const KeyFile first = parse_key_file(text);
    const std::string written = write_key_file(first, "Software\\Tessavane\\Sorvel");
    const KeyFile second = parse_key_file(written);
    if (!same(first, second)) std::abort();
    if (write_key_file(second, "Software\\Tessavane\\Sorvel") != written) std::abort();
    return 0;
}
