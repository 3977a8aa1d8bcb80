#pragma once
// A fresh folder under /tmp made the XDG_CONFIG_HOME of this process, so that the per-user
// registry a test reads and writes starts empty. The caller removes the folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace tessavane::test {

// The folder, or an empty path when it cannot be made.
inline std::filesystem::path make_config_home(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return {};
    setenv("XDG_CONFIG_HOME", tmpl.c_str(), 1);
    return tmpl;
}

}  // namespace tessavane::test
