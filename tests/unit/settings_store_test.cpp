// The settings store: the read rules over values written through the raw registry calls, and
// saving (forms, deletions, the first save, refused values, failures that leave the file as it was).
#include "windows/src/settings_store.hpp"

#include <gtest/gtest.h>

#include "support/config_home.hpp"
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "windows/src/options.hpp"

namespace fs = std::filesystem;
namespace reg = tessavane::platform::registry;
using tessavane::core::Color;
using tessavane::core::OptionSpec;
using tessavane::core::SettingsMap;
using tessavane::core::SettingValue;
using tessavane::core::TimeFormat;
using tessavane::host::CLOCK_OPTIONS;
using tessavane::host::load_settings;
using tessavane::host::save_settings;

namespace {

// Binary mode keeps the bytes as stored for comparison. A file that cannot be opened gives an
// empty string, so tests that care about existence use fs::exists().
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the low byte of each unit first: # (0x23) becomes 23 00. nuls is the number of
// terminators: 1 for a plain string, 2 to end a REG_MULTI_SZ list, 0 for a value stored without
// one. NULs inside s are kept when the caller passes a length.
std::vector<std::uint8_t> utf16(std::u16string_view s, int nuls = 1) {
    std::vector<std::uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    for (int i = 0; i < nuls; ++i) out.insert(out.end(), {0, 0});
    return out;
}

// Low byte first, as REG_DWORD is stored. Negative numbers are passed in two's complement, so
// 0xFFFFFFFB gives FB FF FF FF and reads back as -5.
std::vector<std::uint8_t> dword(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// The first text is the stored value and the second the label; a label is refused in both loading
// and saving.
constexpr tessavane::core::OptionChoice MOODS[] = {{"dim", "Dim light"}, {"bright", "Bright light"}};
// Adds a time format, a choice and a range that goes below zero. The order matters: values are
// saved in list order, and EveryVariantIsWrittenInItsForm checks it.
constexpr OptionSpec MORE_OPTIONS[] = {
    {tessavane::core::TimeFormatOption{TimeFormat::Auto}, "clock", "Clock"},
    {tessavane::core::ChoiceOption{"dim", MOODS}, "mood", "Mood"},
    {tessavane::core::NumberOption{0, -10, 10}, "offset", "Offset"},
};

// Gives each test its own configuration folder, where the registry is kept as files. Tests can
// therefore prepare and inspect stored values directly, and deleting the tessavane folder resets
// the registry.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tessavane::test::make_config_home("settings-store-test");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Each part of the key path below the root is a folder, and the values of the key share one
    // values.reg. The path must match the key that store() writes.
    fs::path key_file() const {
        return dir_ / "tessavane" / "registry" / "Software" / "Tessavane" / "Sorvel" / "values.reg";
    }

    // Goes past save_settings(), which refuses unfit values, so that a test can store data whose
    // type or length is wrong, such as three bytes as a REG_DWORD.
    void store(std::string_view name, reg::ValueType type, const std::vector<std::uint8_t>& data) {
        auto key = reg::create_key(reg::HKEY_CURRENT_USER, "Software\\Tessavane\\Sorvel", reg::KEY_ALL_ACCESS);
        ASSERT_TRUE(key) << reg::describe_status(key.error());
        ASSERT_EQ(reg::reg_set_value_ex(key->get(), name, type, data.data(), static_cast<std::uint32_t>(data.size())),
                  reg::ERROR_SUCCESS);
    }

    fs::path dir_;
};

// Each stored form and what the loaded map holds for that option (none: absent).
TEST_F(SettingsStoreTest, ReadRules) {
    struct Case {
        const char* what;
        std::string name;
        reg::ValueType type;
        std::vector<std::uint8_t> data;
        std::optional<SettingValue> expected;
    };
    // The 7 characters and the NUL take 16 bytes; the extra one leaves half a unit at the end,
    // which must be ignored.
    std::vector<std::uint8_t> odd = utf16(u"#FF8800");
    odd.push_back(0x41);
    // With 1500 blanks the value takes (7 + 1500 + 1) * 2 = 3016 bytes, over 2048 but still read.
    // With 40000 it takes 80016 bytes, which is over 64 KiB, and is treated as absent.
    std::vector<std::uint8_t> long_color = utf16(u"#ff8800" + std::u16string(1500, u' '));
    std::vector<std::uint8_t> huge_color = utf16(u"#ff8800" + std::u16string(40000, u' '));
    // A number must have a DWORD type, four bytes and a value in range. A boolean takes a non-zero
    // DWORD as true; in the 2^24 case the low byte is zero, so the higher bytes must count too.
    // Text must come from a string type, and blanks around it are dropped. Colours may use either
    // case, but choices must match the stored name exactly. The surrogate literal is split in two
    // so that the hexadecimal escape does not swallow the digits 00.
    const std::vector<Case> cases = {
        {"size 120", "size", reg::REG_DWORD, dword(120), std::nullopt},
        {"size 49", "size", reg::REG_DWORD, dword(49), std::nullopt},
        {"size 50", "size", reg::REG_DWORD, dword(50), SettingValue::number(50)},
        {"size 100", "size", reg::REG_DWORD, dword(100), SettingValue::number(100)},
        {"size as REG_SZ 75", "size", reg::REG_SZ, utf16(u"75"), std::nullopt},
        {"size as REG_QWORD", "size", reg::REG_QWORD, {75, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"size as 3-byte DWORD", "size", reg::REG_DWORD, {75, 0, 0}, std::nullopt},
        {"size big-endian", "size", reg::REG_DWORD_BIG_ENDIAN, {0, 0, 0, 60}, SettingValue::number(60)},
        {"negative offset", "offset", reg::REG_DWORD, dword(0xFFFFFFFB), SettingValue::number(-5)},
        {"offset -11", "offset", reg::REG_DWORD, dword(0xFFFFFFF5), std::nullopt},
        {"seconds 7", "seconds", reg::REG_DWORD, dword(7), SettingValue::boolean(true)},
        {"seconds 0", "seconds", reg::REG_DWORD, dword(0), SettingValue::boolean(false)},
        {"seconds big-endian 1", "seconds", reg::REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, SettingValue::boolean(true)},
        {"seconds big-endian 2^24", "seconds", reg::REG_DWORD_BIG_ENDIAN, {1, 0, 0, 0}, SettingValue::boolean(true)},
        {"seconds as REG_BINARY", "seconds", reg::REG_BINARY, dword(1), std::nullopt},
        {"colour with blanks", "backgroundcolor", reg::REG_SZ, utf16(u"  #FF8800\t "),
         SettingValue::color(Color{255, 136, 0})},
        {"colour in REG_MULTI_SZ", "backgroundcolor", reg::REG_MULTI_SZ, utf16(u"#FF8800", 2),
         SettingValue::color(Color{255, 136, 0})},
        {"colour in REG_EXPAND_SZ", "backgroundcolor", reg::REG_EXPAND_SZ, utf16(u"#ff8800"),
         SettingValue::color(Color{255, 136, 0})},
        {"colour without NUL", "backgroundcolor", reg::REG_SZ, utf16(u"#ff8800", 0),
         SettingValue::color(Color{255, 136, 0})},
        {"colour with an odd last byte", "backgroundcolor", reg::REG_SZ, odd, SettingValue::color(Color{255, 136, 0})},
        {"colour with an unpaired surrogate", "backgroundcolor", reg::REG_SZ, utf16(u"#ff88\xD800" u"00"),
         std::nullopt},
        {"two strings in REG_MULTI_SZ", "backgroundcolor", reg::REG_MULTI_SZ,
         utf16(std::u16string(u"#ff8800\0#000000", 15), 2), std::nullopt},
        {"colour as type 12", "backgroundcolor", 12, utf16(u"#ff8800"), std::nullopt},
        {"colour as type 0xffffffff", "backgroundcolor", 0xFFFFFFFF, utf16(u"#ff8800"), std::nullopt},
        {"colour as REG_BINARY", "backgroundcolor", reg::REG_BINARY, utf16(u"#ff8800"), std::nullopt},
        {"colour over 2048 bytes", "backgroundcolor", reg::REG_SZ, long_color, SettingValue::color(Color{255, 136, 0})},
        {"colour over 64 KiB", "backgroundcolor", reg::REG_SZ, huge_color, std::nullopt},
        {"time format 24 with blanks", "clock", reg::REG_SZ, utf16(u" 24 "), SettingValue::time_format(TimeFormat::Hours24)},
        {"time format AUTO", "clock", reg::REG_SZ, utf16(u"AUTO"), std::nullopt},
        {"time format as DWORD", "clock", reg::REG_DWORD, dword(12), std::nullopt},
        {"choice with blanks", "mood", reg::REG_SZ, utf16(u" bright\n"), SettingValue::choice("bright")},
        {"choice label", "mood", reg::REG_SZ, utf16(u"Dim light"), std::nullopt},
        {"choice in other case", "mood", reg::REG_SZ, utf16(u"Dim"), std::nullopt},
    };
    std::vector<OptionSpec> options(CLOCK_OPTIONS.begin(), CLOCK_OPTIONS.end());
    options.insert(options.end(), std::begin(MORE_OPTIONS), std::end(MORE_OPTIONS));
    for (const auto& c : cases) {
        // Clears the value of the previous case, which would otherwise still be loaded and spoil
        // the size check below.
        fs::remove_all(dir_ / "tessavane");
        store(c.name, c.type, c.data);
        const SettingsMap map = load_settings("Sorvel", options);
        EXPECT_EQ(map.get(c.name), c.expected) << c.what;
        EXPECT_EQ(map.size(), c.expected ? 1u : 0u) << c.what;
    }
}

TEST(RegistryStrings, DecodingRules) {
    using tessavane::host::decode_registry_string;
    struct Case {
        reg::ValueType type;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> expected;
    };
    // Closing NULs are dropped, all three in the fourth row, while one inside a REG_SZ stays and
    // one between REG_MULTI_SZ strings becomes a newline. An unpaired surrogate turns into U+FFFD
    // and the text after it is kept. A valid pair is combined: 0x10000 + (0x3D << 10) + 0x150 =
    // 0x1F550. Empty data is an empty string, whereas a type that holds no text gives nullopt.
    const std::vector<Case> cases = {
        {reg::REG_SZ, utf16(u"a\xD800z"), "a\uFFFDz"},
        {reg::REG_SZ, utf16(u"a\xDC00"), "a\uFFFD"},
        {reg::REG_SZ, utf16(u"\xD83D\xDD50"), "\U0001F550"},
        {reg::REG_SZ, utf16(std::u16string(u"a\0b", 3), 3), std::string("a\0b", 3)},
        {reg::REG_MULTI_SZ, utf16(std::u16string(u"a\0b", 3), 2), "a\nb"},
        {reg::REG_SZ, {0x41, 0x00, 0x42}, "A"},
        {reg::REG_SZ, {}, ""},
        {reg::REG_DWORD, utf16(u"a"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_registry_string(c.type, c.bytes), c.expected);
    }
}

TEST_F(SettingsStoreTest, NoKeyGivesAnEmptyMapAndTheFirstSaveCreatesIt) {
    EXPECT_TRUE(load_settings("Sorvel", CLOCK_OPTIONS).empty());
    EXPECT_FALSE(fs::exists(key_file()));
    SettingsMap map;
    map.set("seconds", SettingValue::boolean(true));
    map.set("glass", SettingValue::boolean(false));
    map.set("size", SettingValue::number(90));
    ASSERT_TRUE(save_settings("Sorvel", CLOCK_OPTIONS, map));
    // The whole file is compared, so header, blank line and order count. Lines follow the option
    // list and not the map, which would put glass first; 90 is written as hexadecimal 5a.
    // backgroundcolor is missing from the map and gets no line.
    EXPECT_EQ(read_file(key_file()),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tessavane\\Sorvel]\n"
              "\"seconds\"=dword:00000001\n\"glass\"=dword:00000000\n\"size\"=dword:0000005a\n");
    EXPECT_EQ(load_settings("Sorvel", CLOCK_OPTIONS), map);
}

TEST_F(SettingsStoreTest, ColourWithBlanksIsWrittenBackInLowerCase) {
    store("backgroundcolor", reg::REG_SZ, utf16(u"  #FF8800  "));
    // Blanks and letter case are lost once the text becomes a Color, so the save writes its own
    // form and not the stored text.
    const SettingsMap loaded = load_settings("Sorvel", CLOCK_OPTIONS);
    ASSERT_TRUE(save_settings("Sorvel", CLOCK_OPTIONS, loaded));
    const std::string text = read_file(key_file());
    EXPECT_NE(text.find("\"backgroundcolor\"=\"#ff8800\"\n"), std::string::npos) << text;
}

TEST_F(SettingsStoreTest, AbsentValuesAreDeletedAndUndeclaredNamesLeftAlone) {
    store("backgroundcolor", reg::REG_SZ, utf16(u"#ff0000"));
    store("seconds", reg::REG_DWORD, dword(0));
    store("extra", reg::REG_DWORD, dword(5));
    SettingsMap map;
    map.set("seconds", SettingValue::boolean(true));
    map.set("color", SettingValue::color(Color{1, 2, 3}));  // declared by no option
    ASSERT_TRUE(save_settings("Sorvel", CLOCK_OPTIONS, map));
    // Deleting glass and size, which never existed, succeeds as well.
    const std::string text = read_file(key_file());
    EXPECT_EQ(text.find("backgroundcolor"), std::string::npos) << text;
    // The quotes keep this search from matching the end of backgroundcolor.
    EXPECT_EQ(text.find("\"color\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"extra\"=dword:00000005"), std::string::npos) << text;
    EXPECT_NE(text.find("\"seconds\"=dword:00000001"), std::string::npos) << text;
}

TEST_F(SettingsStoreTest, EveryVariantIsWrittenInItsForm) {
    SettingsMap map;
    map.set("clock", SettingValue::time_format(TimeFormat::Hours12));
    map.set("mood", SettingValue::choice("bright"));
    map.set("offset", SettingValue::number(-5));
    ASSERT_TRUE(save_settings("Sorvel", MORE_OPTIONS, map));
    const std::string text = read_file(key_file());
    // One search over three adjoining lines also checks their order. A time format is stored as
    // text, while -5 becomes the two's complement DWORD fffffffb.
    EXPECT_NE(text.find("\"clock\"=\"12\"\n\"mood\"=\"bright\"\n\"offset\"=dword:fffffffb\n"), std::string::npos)
        << text;
    EXPECT_EQ(load_settings("Sorvel", MORE_OPTIONS), map);
}

// A value that would not read back for its option is refused before anything is written.
TEST_F(SettingsStoreTest, ValuesThatWouldNotReadBackAreRefused) {
    store("seconds", reg::REG_DWORD, dword(0));
    const std::string before = read_file(key_file());
    struct Case {
        const char* name;
        SettingValue value;
        std::span<const OptionSpec> options;
    };
    // The last row is refused for its variant alone: the text 24 would be valid for clock, but it
    // comes as a choice and not as a time format.
    const std::vector<Case> cases = {
        {"size", SettingValue::boolean(true), CLOCK_OPTIONS},
        {"backgroundcolor", SettingValue::number(3), CLOCK_OPTIONS},
        {"size", SettingValue::number(101), CLOCK_OPTIONS},
        {"mood", SettingValue::choice("Dim light"), MORE_OPTIONS},
        {"clock", SettingValue::choice("24"), MORE_OPTIONS},
    };
    for (const auto& c : cases) {
        SettingsMap map;
        map.set("seconds", SettingValue::boolean(true));  // before the refused one in list order
        map.set(c.name, c.value);
        const auto saved = save_settings("Sorvel", c.options, map);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_NE(saved.error().find(c.name), std::string::npos) << saved.error();
        EXPECT_EQ(read_file(key_file()), before) << c.name;
    }
    SettingsMap map;
    map.set("size", SettingValue::boolean(true));
    // With no key present, a refused save must not create one either, so the values have to be
    // checked before the key is created.
    fs::remove_all(dir_ / "tessavane");
    EXPECT_FALSE(save_settings("Sorvel", CLOCK_OPTIONS, map));
    EXPECT_FALSE(fs::exists(dir_ / "tessavane"));
}

TEST_F(SettingsStoreTest, SaveUnderARegularFileFails) {
    const fs::path blocker = dir_ / "blocker";
    std::ofstream(blocker) << "x";
    // Points the configuration home below a regular file, where no folder can be created.
    setenv("XDG_CONFIG_HOME", (blocker / "config").c_str(), 1);
    SettingsMap map;
    map.set("size", SettingValue::number(60));
    const auto saved = save_settings("Sorvel", CLOCK_OPTIONS, map);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "The path does not exist or is not a folder. (os error 3)");
    EXPECT_TRUE(load_settings("Sorvel", CLOCK_OPTIONS).empty());
    EXPECT_EQ(read_file(blocker), "x");
}

// A write that fails half way (here: the file size limit of the process) leaves the stored file
// byte for byte as it was, stops at the first value and leaves no temporary file behind.
TEST_F(SettingsStoreTest, FailedWriteLeavesTheFileAsItWas) {
    store("backgroundcolor", reg::REG_SZ, utf16(u"#ff0000"));
    store("size", reg::REG_DWORD, dword(60));
    const std::string before = read_file(key_file());

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Past the limit the system sends SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that save_settings() can return.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The header line and the blank line take 38 bytes, so a limit of 40 cuts the write inside the
    // key line. Just the soft limit is lowered, because the process may raise it again up to the
    // hard one.
    small.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SettingsMap map;
    map.set("backgroundcolor", SettingValue::color(Color{0, 0, 255}));
    map.set("size", SettingValue::number(70));
    const auto saved = save_settings("Sorvel", CLOCK_OPTIONS, map);
    // Limit and handler are restored before the next assertion, since ASSERT_FALSE may leave the
    // test and the limit would then hold for the rest of the process.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "The registry file is larger than the limit. (os error 223)");
    EXPECT_EQ(read_file(key_file()), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(key_file().parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"values.reg"});
}

TEST_F(SettingsStoreTest, MalformedLineMakesOnlyThatValueAbsent) {
    fs::create_directories(key_file().parent_path());
    // g is no hexadecimal digit, so the seconds line cannot be parsed, yet the lines after it are
    // still read. 00000050 is hexadecimal and gives 80.
    std::ofstream(key_file()) << "Windows Registry Editor Version 5.00\n\n"
                                 "[HKEY_CURRENT_USER\\Software\\Tessavane\\Sorvel]\n"
                                 "\"backgroundcolor\"=\"#ff8800\"\n"
                                 "\"seconds\"=dword:0000000g\n"
                                 "\"glass\"=dword:00000000\n"
                                 "\"size\"=dword:00000050\n";
    SettingsMap expected;
    expected.set("backgroundcolor", SettingValue::color(Color{255, 136, 0}));
    expected.set("glass", SettingValue::boolean(false));
    expected.set("size", SettingValue::number(80));
    EXPECT_EQ(load_settings("Sorvel", CLOCK_OPTIONS), expected);
}

TEST_F(SettingsStoreTest, KeyFileOverOneMebibyteGivesAnEmptyMap) {
    store("size", reg::REG_DWORD, dword(60));
    // The semicolon makes this a comment line, so the stored size stays well formed and the file
    // is refused for its length alone. Adding 1024 * 1024 characters to the existing text takes it
    // past 1 MiB.
    std::ofstream(key_file(), std::ios::app) << ";" << std::string(1024 * 1024, 'x') << "\n";
    EXPECT_TRUE(load_settings("Sorvel", CLOCK_OPTIONS).empty());
    // A save does not replace a file it cannot read whole.
    const std::string before = read_file(key_file());
    SettingsMap map;
    map.set("size", SettingValue::number(70));
    const auto saved = save_settings("Sorvel", CLOCK_OPTIONS, map);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "The registry file is larger than the limit. (os error 223)");
    EXPECT_EQ(read_file(key_file()), before);
}

}  // namespace
