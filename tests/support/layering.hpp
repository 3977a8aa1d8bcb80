#pragma once
// The layering rule of the source tree, checked over the #include lines of every source file:
//   platform/  includes only platform/ and system headers;
//   core/      includes core/, platform/ and system headers;
//   windows/, tests/ and bench/ include anything.
// An include is judged by the file it names in the tree (found beside the including file or from
// the repository root, as the compiler finds it); one that names no file of the tree is judged by
// its leading folder, and one that names none of ours is a system header.
#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane::test::layering {

enum class Layer { Platform, Core, Host, Tests, Bench, System };

struct Violation {
    std::string file;  // relative to the root
    std::size_t line = 0;
    std::string message;  // "<file>:<line>: error: ..."
};

struct Report {
    std::size_t files = 0;
    std::size_t includes = 0;
    std::vector<Violation> violations;
};

inline constexpr std::array<std::string_view, 5> SOURCE_FOLDERS{"platform", "core", "windows", "tests", "bench"};

// The layer of a path relative to the root; System for anything outside our folders.
inline Layer layer_of(const std::filesystem::path& relative) {
    auto it = relative.begin();
    if (it == relative.end()) return Layer::System;
    const std::string first = it->string();
    if (first == "platform") return Layer::Platform;
    if (first == "core") return Layer::Core;
    if (first == "windows") return Layer::Host;
    if (first == "tests") return Layer::Tests;
    if (first == "bench") return Layer::Bench;
    return Layer::System;
}

inline std::string_view rule_of(Layer from) {
    switch (from) {
        case Layer::Platform: return "platform/ may include only platform/ and system headers";
        case Layer::Core: return "core/ may include only core/, platform/ and system headers";
        default: return "";
    }
}

inline bool allowed(Layer from, Layer to) {
    if (to == Layer::System) return true;
    switch (from) {
        case Layer::Platform: return to == Layer::Platform;
        case Layer::Core: return to == Layer::Core || to == Layer::Platform;
        default: return true;
    }
}

// `relative` normalised, or nothing when it leaves the root.
inline std::optional<std::filesystem::path> inside_root(const std::filesystem::path& relative) {
    const auto normal = relative.lexically_normal();
    if (normal.empty() || *normal.begin() == "..") return std::nullopt;
    return normal;
}

// The path relative to the root of the file an include names, or nothing for a system header.
inline std::optional<std::filesystem::path> resolve(const std::filesystem::path& root,
                                                    const std::filesystem::path& including, bool quoted,
                                                    const std::string& name) {
    std::vector<std::filesystem::path> candidates;
    if (quoted) candidates.push_back(including.parent_path() / name);
    candidates.push_back(std::filesystem::path(name));
    for (const auto& candidate : candidates) {
        auto relative = inside_root(candidate);
        std::error_code ec;
        if (relative && std::filesystem::is_regular_file(root / *relative, ec)) return relative;
    }
    // Named but not (yet) in the tree: its leading folder says where it would be.
    auto relative = inside_root(std::filesystem::path(name));
    if (relative && layer_of(*relative) != Layer::System) return relative;
    return std::nullopt;
}

// Checks one file; `relative` is its path below the root, `text` its contents.
inline void check_text(const std::filesystem::path& root, const std::filesystem::path& relative,
                       const std::string& text, Report& report) {
    static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^>"]*)[>"])");
    const Layer from = layer_of(relative);
    std::istringstream lines(text);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::smatch m;
        if (!std::regex_search(line, m, include_line)) continue;
        ++report.includes;
        const bool quoted = m[1] == "\"";
        const std::string name = m[2];
        const auto target = resolve(root, relative, quoted, name);
        const Layer to = target ? layer_of(*target) : Layer::System;
        if (allowed(from, to)) continue;
        std::string message = relative.generic_string() + ":" + std::to_string(number) +
                              ": error: stray include of " + target->generic_string() + " (" +
                              (quoted ? "\"" + name + "\"" : "<" + name + ">") + "): " +
                              std::string(rule_of(from));
        report.violations.push_back({relative.generic_string(), number, std::move(message)});
    }
}

inline bool is_source(const std::filesystem::path& path) {
    static constexpr std::array<std::string_view, 8> extensions{".cpp", ".hpp", ".h", ".cc", ".hh", ".cxx", ".inc", ".ipp"};
    const std::string ext = path.extension().string();
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// Checks every source file under the root's source folders, in a stable order.
inline Report check_tree(const std::filesystem::path& root) {
    Report report;
    std::vector<std::filesystem::path> files;
    for (auto folder : SOURCE_FOLDERS) {
        std::error_code ec;
        const auto top = root / folder;
        if (!std::filesystem::is_directory(top, ec)) continue;
        for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && is_source(it->path())) {
                files.push_back(it->path().lexically_relative(root));
            }
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& relative : files) {
        std::ifstream in(root / relative, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        ++report.files;
        check_text(root, relative, text.str(), report);
    }
    return report;
}

}  // namespace tessavane::test::layering
