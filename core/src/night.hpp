#pragma once
// Night settings: whether and when the clock dims, and how bright it is then, read from the
// user's settings. Log target: "tessavane_core::night".
#include <cstdint>
#include <string>

#include "core/src/settings/map.hpp"

namespace tessavane::core {

enum class NightMode : std::uint8_t {
    Off,       // never dims ("off", no setting, or not a word)
    Schedule,  // dims from the start of hour start_hour until the start of hour end_hour
    On,        // always dimmed
};

struct NightSettings {
    std::uint32_t start_hour = 21;  // 0 to 23
    std::uint32_t end_hour = 7;     // 0 to 23; smaller than start_hour: the night runs past midnight
    float brightness = 0.30f;       // 0 (black) to 1 (undimmed)
    NightMode mode = NightMode::Off;

    friend bool operator==(const NightSettings&, const NightSettings&) = default;
};

// Reads `nightmode` (a Choice: "off", "schedule", "on"), `nightstart` and `nightend` (the number
// view, 0 to 23), `nightbrightness` (the number view in percent, clamped to 0..100). Never fails;
// unreadable values give the defaults (Off, 21, 7, 0.30), an unknown mode word logs
// "Night mode {} is unknown, the clock does not dim" at warn level.
NightSettings read_night_settings(const SettingsMap& settings);

}  // namespace tessavane::core
