// The mode a command line asks for and the preview's window handle.
#include "windows/src/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host = tessavane::host;
using host::Mode;

namespace {

// Only these paths exist, whatever the file system holds.
bool fake_exists(const std::string& path) {
    return path == "clock.SVG" || path == "face.png" || path == "/some/folder" || path == "/c" || path == "x\xff.bin";
}

struct DispatchCase {
    std::vector<std::string> arguments;  // after the program path
    Mode mode;
};

class Dispatch : public testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, PicksTheMode) {
    std::vector<std::string> arguments{"sorvel"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(host::dispatch(arguments, fake_exists), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Dispatch,
    testing::Values(
        DispatchCase{{}, Mode::Saver}, DispatchCase{{"/s"}, Mode::Saver}, DispatchCase{{"-S"}, Mode::Saver},
        DispatchCase{{"/S:1234"}, Mode::Saver}, DispatchCase{{"/c"}, Mode::Settings},
        DispatchCase{{"-C"}, Mode::Settings}, DispatchCase{{"/c:4711"}, Mode::Settings},
        DispatchCase{{"/p", "42"}, Mode::Preview}, DispatchCase{{"-P"}, Mode::Preview},
        DispatchCase{{"/p:"}, Mode::Preview},
        // Only the first argument counts; the overrides after it do not change the mode.
        DispatchCase{{"/s", "--size", "60"}, Mode::Saver}, DispatchCase{{"--size", "60"}, Mode::Saver},
        // Cut at the first ':' only: "/cx" is three bytes.
        DispatchCase{{"/cx:1"}, Mode::Saver}, DispatchCase{{"/x"}, Mode::Saver},
        DispatchCase{{"hello"}, Mode::Saver}, DispatchCase{{""}, Mode::Saver},
        // The extension test takes the argument unchanged, in exactly this letter case...
        DispatchCase{{"missing.svg"}, Mode::File}, DispatchCase{{"old.swf"}, Mode::File},
        DispatchCase{{".svg"}, Mode::File}, DispatchCase{{"/p.svg"}, Mode::File},
        // ...else the path must exist.
        DispatchCase{{"missing.SVG"}, Mode::Saver}, DispatchCase{{"clock.SVG"}, Mode::File},
        DispatchCase{{"face.png"}, Mode::File}, DispatchCase{{"face.json"}, Mode::Saver},
        DispatchCase{{"/some/folder"}, Mode::File}, DispatchCase{{"svg"}, Mode::Saver},
        // A switch wins over an existing path of the same name.
        DispatchCase{{"/c"}, Mode::Settings},
        // Bytes that are not UTF-8 are compared and looked up as they are.
        DispatchCase{{"x\xff.bin"}, Mode::File}, DispatchCase{{"\xff\xfe"}, Mode::Saver},
        DispatchCase{{"/\xc3\xa9"}, Mode::Saver}));

struct HandleCase {
    std::string text;
    std::optional<std::uint64_t> handle;
};

class WindowHandle : public testing::TestWithParam<HandleCase> {};

TEST_P(WindowHandle, Reads) { EXPECT_EQ(host::read_window_handle(GetParam().text), GetParam().handle); }

INSTANTIATE_TEST_SUITE_P(
    CommandLine, WindowHandle,
    testing::Values(HandleCase{"1234", 1234}, HandleCase{" +42 ", 42}, HandleCase{"\t0017\n", 17},
                    HandleCase{"\u00a042\u3000", 42}, HandleCase{"0", 0}, HandleCase{"4294967297", 4294967297u},
                    HandleCase{"18446744073709551615", UINT64_MAX}, HandleCase{"18446744073709551616", std::nullopt},
                    HandleCase{"-5", std::nullopt}, HandleCase{"-0", std::nullopt}, HandleCase{"+", std::nullopt},
                    HandleCase{"++1", std::nullopt}, HandleCase{"abc", std::nullopt}, HandleCase{"", std::nullopt},
                    HandleCase{"  ", std::nullopt}, HandleCase{"0x10", std::nullopt}, HandleCase{"1 2", std::nullopt},
                    HandleCase{"12\xff", std::nullopt}));

TEST(CommandLine, PathExistsFollowsTheFileSystem) {
    EXPECT_TRUE(host::path_exists("/"));
    EXPECT_TRUE(host::path_exists(TEST_SOURCE_DIR "/assets/builtin-clock.svg"));
    EXPECT_FALSE(host::path_exists(TEST_SOURCE_DIR "/assets/no-such-file.svg"));
    EXPECT_FALSE(host::path_exists(""));
}

}  // namespace
