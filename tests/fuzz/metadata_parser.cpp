// The clock metadata parser over arbitrary text: it must give a model or an error text, never
// crash, hang or read past the input, and what it accepts must keep the model's invariants.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/src/metadata/parser.hpp"
#include "platform/log/log.hpp"
#include "tests/fuzz/check.hpp"

using namespace tessavane::core;
using tessavane::test::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tessavane::platform::log::Capture quiet("off");
    std::string_view text(reinterpret_cast<const char*>(data), size);
    SettingsMap settings;
    settings.set("size", SettingValue::number(75));
    settings.set("seconds", SettingValue::choice("x"));
    settings.set("backgroundcolor", SettingValue::color(Color{1, 2, 3}));
    auto parsed = metadata::parse_clock_metadata(text, settings);
    if (!parsed) {
        check(!parsed.error().empty());
        return 0;
    }
    for (const auto& action : parsed->actions) {
        check(!action.ids.empty());
        check(action.value.formula != nullptr);
    }
    for (const auto& element : parsed->elements) {
        check(!element.id.empty());
        if (const auto* rotate = element.transform.rotate()) {
            check(rotate->angle_expr.formula != nullptr);
            if (rotate->pivot) check(rotate->center.has_value());
        } else {
            const auto* sprite = element.transform.sprite();
            check(sprite->value_expr.formula != nullptr);
            if (sprite->glyphs) check(sprite->glyphs->position.has_value());
        }
        (void)element.transform.fmt_debug();
    }
    return 0;
}
