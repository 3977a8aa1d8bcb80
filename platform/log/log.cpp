// Interim back end until the configured logger lands: errors only, to standard error.
#include "platform/log/log.hpp"

#include <cstdio>

namespace tessavane::platform::log {

bool enabled(Level level, std::string_view) { return level == Level::Error; }

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) return;
    std::fprintf(stderr, "[ERROR %.*s] %.*s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
}

}  // namespace tessavane::platform::log
