#pragma once
// The inputs of the SVG rasteriser's fuzz corpus on which it does not return, and how each ends.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tessavane::test {

inline const std::filesystem::path RASTER_CORPUS = std::filesystem::path(TEST_SOURCE_DIR) / "tests/fuzz/corpus/svg_raster";
inline const std::filesystem::path ABNORMAL_ENDINGS =
    std::filesystem::path(TEST_SOURCE_DIR) / "tests/fixtures/raster/abnormal-endings.txt";

// The (name, kind) of each line of ABNORMAL_ENDINGS in order, empty lines and '#' comments left
// out; none when the file cannot be opened.
inline std::optional<std::vector<std::pair<std::string, std::string>>> read_abnormal_endings() {
    std::ifstream in(ABNORMAL_ENDINGS);
    if (!in) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> endings;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, kind;
        words >> name >> kind;
        endings.emplace_back(std::move(name), std::move(kind));
    }
    return endings;
}

}  // namespace tessavane::test
