// The per-user registry: handles, the query protocol, names, refused paths, the key-file text form
// and what survives a corrupt file.
#include "platform/registry/key_file.hpp"
#include "platform/registry/registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/config_home.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tessavane::platform::registry;

namespace {

// Binary mode keeps CR, LF and NUL bytes as they are on disk, so the tests can compare the text
// byte for byte. A file that cannot be opened gives an empty string, which makes a later find
// report npos.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent folders too, so a test can plant a values.reg before any registry call; since a
// key is a folder, open() then finds it without create(). An existing file is truncated.
void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Encodes as UTF-16 little-endian, low byte first: u"a" becomes 61 00, followed by 00 00 when nul
// is set. Surrogates are copied unpaired or not, which the lone surrogate case relies on.
std::vector<std::uint8_t> utf16(std::u16string_view s, bool nul = true) {
    std::vector<std::uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (nul) out.insert(out.end(), {0, 0});
    return out;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tessavane::test::make_config_home("registry-test");
        ASSERT_FALSE(dir_.empty());
    }
    // The handles go first and the folder second, so no key is still open when its files
    // disappear.
    void TearDown() override {
        open_.clear();  // closes them
        fs::remove_all(dir_);
    }

    // Maps a key path to its folder: "Software\\Test" becomes
    // <dir_>/tessavane/registry/Software/Test. The split is done by hand because a backslash is an
    // ordinary file name character on POSIX systems. Each backslash flushes the part collected so
    // far, and the return adds the last one.
    fs::path key_folder(std::string_view sub) const {
        fs::path p = dir_ / "tessavane" / "registry";
        std::string part;
        for (char c : sub) {
            if (c == '\\') {
                p /= part;
                part.clear();
            } else {
                part += c;
            }
        }
        return p / part;
    }

    // The returned handle is borrowed: open_ owns it and closes it in TearDown. A test that wants
    // to close a handle itself calls the reg_ functions directly instead. A failed create is
    // reported but does not stop the test, and the caller then gets whatever the call left in key.
    HKey create(std::string_view sub = "Software\\Test", Access access = KEY_ALL_ACCESS) {
        HKey key = nullptr;
        EXPECT_EQ(reg_create_key_ex(HKEY_CURRENT_USER, sub, REG_OPTION_NON_VOLATILE, access, &key, nullptr),
                  ERROR_SUCCESS);
        open_.emplace_back(key);
        return key;
    }

    // Expects the key to exist already and asks for read access by default, so a test that wants
    // to write must pass KEY_ALL_ACCESS. Ownership works as in create().
    HKey open(std::string_view sub = "Software\\Test", Access access = KEY_READ) {
        HKey key = nullptr;
        EXPECT_EQ(reg_open_key_ex(HKEY_CURRENT_USER, sub, 0, access, &key), ERROR_SUCCESS);
        open_.emplace_back(key);
        return key;
    }

    // The stored type and bytes of a value, through the two-call protocol.
    std::pair<ValueType, std::vector<std::uint8_t>> query(HKey key, std::string_view name) {
        // Starts from a type that no test stores, so a call that forgot to fill it in would show
        // up in the comparison.
        ValueType type = 0xDEAD;
        std::uint32_t size = 0;
        EXPECT_EQ(reg_query_value_ex(key, name, &type, nullptr, &size), ERROR_SUCCESS) << name;
        // For an empty value this vector has no elements and data() may be null, so the second
        // call may be another size query. It must still succeed and report the type.
        std::vector<std::uint8_t> data(size);
        EXPECT_EQ(reg_query_value_ex(key, name, &type, data.data(), &size), ERROR_SUCCESS) << name;
        data.resize(size);
        return {type, data};
    }

    fs::path dir_;
    // Owns the handles given out by create() and open(); clearing it is what closes them.
    std::vector<Key> open_;
};

TEST_F(RegistryTest, QueryProtocolGivesSizeThenMoreDataThenBytes) {
    HKey key = create();
    const auto data = bytes("0123456789");
    ASSERT_EQ(reg_set_value_ex(key, "v", REG_BINARY, data.data(), 10), ERROR_SUCCESS);

    // A null buffer asks for the size and type only, and counts as success.
    std::uint32_t size = 0;
    ValueType type = 0;
    EXPECT_EQ(reg_query_value_ex(key, "v", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(type, REG_BINARY);

    std::uint8_t small[4] = {};
    // The size is read as the buffer's capacity and overwritten with the value's length, so it has
    // to be set again before each call. Here 4 goes in and 10 comes back along with
    // ERROR_MORE_DATA, telling the caller how much to allocate.
    size = sizeof small;
    EXPECT_EQ(reg_query_value_ex(key, "v", &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);

    std::uint8_t big[32] = {};
    size = sizeof big;
    EXPECT_EQ(reg_query_value_ex(key, "v", &type, big, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(big), 10), "0123456789");

    size = sizeof big;
    EXPECT_EQ(reg_query_value_ex(key, "missing", &type, big, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirFirstCase) {
    HKey key = create();
    const auto one = utf16(u"one");
    const auto two = utf16(u"two");
    ASSERT_EQ(reg_set_value_ex(key, "BackgroundColor", REG_SZ, one.data(), static_cast<std::uint32_t>(one.size())),
              ERROR_SUCCESS);
    // Same name in another letter case: this must replace the data of the first value, not add a
    // second one.
    ASSERT_EQ(reg_set_value_ex(key, "backgroundcolor", REG_SZ, two.data(), static_cast<std::uint32_t>(two.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(query(key, "BACKGROUNDCOLOR").second, two);
    // Case is ignored beyond ASCII as well: the value stored as "Ärger" is found as "äRGER".
    ASSERT_EQ(reg_set_value_ex(key, "Ärger", REG_SZ, one.data(), static_cast<std::uint32_t>(one.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(query(key, "äRGER").second, one);

    // The file must show the spelling of the first write with the data of the second.
    const std::string text = read_file(key_folder("Software\\Test") / "values.reg");
    EXPECT_NE(text.find("\"BackgroundColor\"=\"two\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"backgroundcolor\""), std::string::npos) << text;

    EXPECT_EQ(reg_delete_value(key, "BACKGROUNDcolor"), ERROR_SUCCESS);
    // The second delete finds nothing, which also shows that both spellings shared a single entry.
    EXPECT_EQ(reg_delete_value(key, "backgroundcolor"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, KeyFileHasTheRegeditForm) {
    HKey key = create("Software\\Tessavane\\Sorvel");
    const auto color = utf16(u"#012e0e");
    const std::uint8_t size[] = {0x5a, 0, 0, 0};
    const std::uint8_t blob[] = {1, 2, 0xff};
    const std::uint8_t qword[] = {1, 0, 0, 0, 0, 0, 0, 0};
    // The expected text below lists the values in the order they are set here, not sorted. The
    // dword bytes 5a 00 00 00 are little-endian and print as the number 0000005a, while the qword
    // prints as raw bytes. The string loses its terminator in the file.
    reg_set_value_ex(key, "size", REG_DWORD, size, 4);
    reg_set_value_ex(key, "backgroundcolor", REG_SZ, color.data(), static_cast<std::uint32_t>(color.size()));
    reg_set_value_ex(key, "blob", REG_BINARY, blob, 3);
    reg_set_value_ex(key, "big", REG_QWORD, qword, 8);
    // The empty name is the key's default value, which the file writes as @ without quotes.
    reg_set_value_ex(key, "", REG_DWORD, size, 4);
    EXPECT_EQ(read_file(key_folder("Software\\Tessavane\\Sorvel") / "values.reg"),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Tessavane\\Sorvel]\n"
              "\"size\"=dword:0000005a\n"
              "\"backgroundcolor\"=\"#012e0e\"\n"
              "\"blob\"=hex:01,02,ff\n"
              "\"big\"=hex(b):01,00,00,00,00,00,00,00\n"
              "@=dword:0000005a\n");
}

// Every value, whatever its name and bytes, comes back exactly after a new open.
TEST_F(RegistryTest, AwkwardNamesAndValuesRoundTrip) {
    struct Case {
        std::string name;
        ValueType type;
        std::vector<std::uint8_t> data;
    };
    // Strings with a NUL inside are built with an explicit length, since a plain literal would end
    // at the NUL. The data need not suit its type: a three-byte dword, a string of odd length or
    // one without a terminator must all come back unchanged.
    const std::vector<Case> cases = {
        {"quote\"and\\backslash", REG_SZ, utf16(u"say \"hi\" \\ there")},
        {"new\nline", REG_SZ, utf16(u"two\nlines\r\n")},
        {std::string("nul\0inside", 10), REG_SZ, utf16(std::u16string(u"a\0b", 3))},
        {"bad\xff\xfeutf8", REG_SZ, utf16(u"x")},
        {"lone surrogate", REG_SZ, utf16(u"a\xD800z")},
        {"no terminator", REG_SZ, utf16(u"abc", false)},
        {"odd length", REG_SZ, {0x41, 0x00, 0x42}},
        {"empty string", REG_SZ, {}},
        {"empty binary", REG_BINARY, {}},
        {"short dword", REG_DWORD, {1, 2, 3}},
        {"big endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
        {"multi", REG_MULTI_SZ, utf16(std::u16string(u"a\0b\0", 4))},
        {"type 12", 12, {1, 2}},
        {"largest type", 0xFFFFFFFFu, {9}},
        {"[section]", REG_SZ, utf16(u"]\n[x]")},
        {"emoji \xF0\x9F\x95\x90", REG_SZ, utf16(u"\U0001F550")},
    };
    {
        // The block ends only the name key; open_ still holds this handle, so the open() further
        // down works beside it and reads what was stored through this one.
        HKey key = create();
        for (const auto& c : cases) {
            ASSERT_EQ(reg_set_value_ex(key, c.name, c.type, c.data.data(), static_cast<std::uint32_t>(c.data.size())),
                      ERROR_SUCCESS)
                << c.name;
        }
    }
    const std::string text = read_file(key_folder("Software\\Test") / "values.reg");
    // Quotes and backslashes get a backslash, while control characters and bytes that are not
    // valid UTF-8 become \x escapes. Valid UTF-8 such as the emoji stays as it is. A string with
    // an unpaired surrogate cannot be written as text, so it falls back to hex(1) with its raw
    // bytes: 0xD800 appears as 00,d8.
    for (std::string_view line : {"\"quote\\\"and\\\\backslash\"=\"say \\\"hi\\\" \\\\ there\"\n",
                                  "\"new\\x0aline\"=\"two\\x0alines\\x0d\\x0a\"\n",
                                  "\"bad\\xff\\xfeutf8\"=\"x\"\n", "\"lone surrogate\"=hex(1):61,00,00,d8,7a,00,00,00\n",
                                  "\"emoji \xF0\x9F\x95\x90\"=\"\xF0\x9F\x95\x90\"\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    HKey key = open();
    for (const auto& c : cases) {
        const auto [type, data] = query(key, c.name);
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
}

TEST_F(RegistryTest, RefusedKeyPaths) {
    // Covers forward slashes, the parts "." and "..", empty parts from a doubled, leading or
    // trailing backslash, and a NUL inside a name. Key names become folder names, so a ".." that
    // got through would lead out of the key's folder.
    const std::vector<std::string> paths = {
        "Software/Test", "Software\\.", "Software\\..\\x", "..", ".", "Software\\\\Test", "\\Software",
        "Software\\", std::string("Soft\0ware", 9)};
    for (const auto& p : paths) {
        // Starts as null for each path, so the check at the end of the loop shows that a refused
        // call leaves no handle behind.
        HKey key = nullptr;
        EXPECT_EQ(reg_create_key_ex(HKEY_CURRENT_USER, p, 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_INVALID_PARAMETER)
            << p;
        EXPECT_EQ(reg_open_key_ex(HKEY_CURRENT_USER, p, 0, KEY_READ, &key), ERROR_INVALID_PARAMETER) << p;
        EXPECT_EQ(key, nullptr);
    }
    // The refusal must come before any folder is made, even where the first part of the path is
    // valid by itself, as in "Software\\..\\x".
    EXPECT_FALSE(fs::exists(dir_ / "tessavane" / "registry" / "Software"));
}

TEST_F(RegistryTest, CreateMakesTheWholePathAndSaysWhatItDid) {
    HKey key = nullptr;
    EXPECT_EQ(reg_open_key_ex(HKEY_CURRENT_USER, "A\\B\\C", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    Disposition d{};
    ASSERT_EQ(reg_create_key_ex(HKEY_CURRENT_USER, "A\\B\\C", 0, KEY_ALL_ACCESS, &key, &d), ERROR_SUCCESS);
    EXPECT_EQ(d, Disposition::CreatedNewKey);
    EXPECT_TRUE(fs::is_regular_file(key_folder("A\\B\\C") / "values.reg"));
    // This handle is not in open_, and the next create overwrites the variable, so it must be
    // closed here or it would be lost.
    reg_close_key(key);
    ASSERT_EQ(reg_create_key_ex(HKEY_CURRENT_USER, "A\\B\\C", 0, KEY_ALL_ACCESS, &key, &d), ERROR_SUCCESS);
    EXPECT_EQ(d, Disposition::OpenedExistingKey);
    HKey sub = nullptr;
    // A path can also start at an open key: "D" is resolved below A\B\C, not below the root.
    ASSERT_EQ(reg_create_key_ex(key, "D", 0, KEY_ALL_ACCESS, &sub, &d), ERROR_SUCCESS);
    EXPECT_EQ(d, Disposition::CreatedNewKey);
    EXPECT_TRUE(fs::is_directory(key_folder("A\\B\\C\\D")));
    const std::uint8_t one[] = {1, 0, 0, 0};
    EXPECT_EQ(reg_set_value_ex(sub, "x", REG_DWORD, one, 4), ERROR_SUCCESS);
    // The section header holds the full path from the root, although the subkey was created with a
    // relative one.
    EXPECT_NE(read_file(key_folder("A\\B\\C\\D") / "values.reg").find("[HKEY_CURRENT_USER\\A\\B\\C\\D]"),
              std::string::npos);
    reg_close_key(sub);
    reg_close_key(key);
}

TEST_F(RegistryTest, HandlesAndAccessRights) {
    // Makes the key so that the read-only open below has something to find.
    create();
    HKey reader = open("Software\\Test", KEY_READ);
    const std::uint8_t one[] = {1, 0, 0, 0};
    // Rights belong to the handle, not to the key. The delete is refused although "x" was never
    // stored, so the access check comes before the lookup.
    EXPECT_EQ(reg_set_value_ex(reader, "x", REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg_delete_value(reader, "x"), ERROR_ACCESS_DENIED);

    // Opened directly rather than through open(), because the test closes this handle itself and
    // then keeps using the stale value.
    HKey key = nullptr;
    ASSERT_EQ(reg_open_key_ex(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(reg_close_key(key), ERROR_SUCCESS);
    EXPECT_EQ(reg_close_key(key), ERROR_INVALID_HANDLE);
    std::uint32_t size = 0;
    EXPECT_EQ(reg_query_value_ex(key, "x", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg_set_value_ex(key, "x", REG_DWORD, one, 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg_close_key(HKEY_CURRENT_USER), ERROR_SUCCESS);  // the root stays open
}

// An owned key closes its handle exactly once, wherever ownership went; a closed handle is seen
// as one (ERROR_INVALID_HANDLE) by the next call.
TEST_F(RegistryTest, OwnedKeyClosesItsHandleOnce) {
    EXPECT_EQ(open_key(HKEY_CURRENT_USER, "Software\\Test", KEY_READ).error(), ERROR_FILE_NOT_FOUND);
    Disposition disposition = Disposition::OpenedExistingKey;
    auto created = create_key(HKEY_CURRENT_USER, "Software\\Test", KEY_ALL_ACCESS, &disposition);
    ASSERT_TRUE(created) << describe_status(created.error());
    EXPECT_EQ(disposition, Disposition::CreatedNewKey);
    // A plain copy of the handle value, kept to probe the handle after its owner is gone. It owns
    // nothing.
    const HKey first = created->get();
    const std::uint8_t one[] = {1, 0, 0, 0};
    ASSERT_EQ(reg_set_value_ex(first, "x", REG_DWORD, one, 4), ERROR_SUCCESS);

    Key moved = std::move(*created);
    // A key that was moved from is empty and tests false, so its destructor has nothing left to
    // close.
    EXPECT_FALSE(*created);
    EXPECT_EQ(moved.get(), first);
    {
        Key scoped = std::move(moved);
        EXPECT_EQ(query(scoped.get(), "x").second, std::vector<std::uint8_t>(one, one + 4));
    }
    // Closing the raw handle again serves as the probe: ERROR_INVALID_HANDLE means the owner has
    // already closed it.
    EXPECT_EQ(reg_close_key(first), ERROR_INVALID_HANDLE);  // closed when `scoped` ended

    auto opened = open_key(HKEY_CURRENT_USER, "Software\\Test", KEY_READ);
    ASSERT_TRUE(opened);
    const HKey second = opened->get();
    auto other = open_key(HKEY_CURRENT_USER, "Software\\Test", KEY_READ);
    ASSERT_TRUE(other);
    const HKey third = other->get();
    *opened = std::move(*other);  // assigning over a key closes the one it held
    // The handle opened first was closed by the assignment, and the one taken over from the other
    // key is now held in its place.
    EXPECT_EQ(reg_close_key(second), ERROR_INVALID_HANDLE);
    EXPECT_EQ(opened->get(), third);
    const HKey released = opened->release();  // the caller closes it now
    EXPECT_FALSE(*opened);
    EXPECT_EQ(reg_close_key(released), ERROR_SUCCESS);

    Key root(HKEY_CURRENT_USER);
    root.reset();  // the root stays open
    EXPECT_TRUE(open_key(HKEY_CURRENT_USER, "Software\\Test", KEY_READ));
}

TEST_F(RegistryTest, CorruptFileKeepsWhatReadsAndLosesNothingOnWrite) {
    const fs::path file = key_folder("Software\\Test") / "values.reg";
    // Neither of these lines has the form of a value. The length 9 keeps the NUL in the second
    // one.
    std::string garbage = "\x01\x02\xff\xfe binary junk\n";
    garbage += std::string("with\0nul\n", 9);
    const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Test]\n"
                             "\"good\"=dword:00000007\n" +
                             garbage +
                             "\"broken\"=dword:xyz\n"
                             "; a comment\n"
                             "\"unclosed=\"abc\n"
                             "\"wrapped\"=hex:01,02,\\\n"
                             "  03,04\n"
                             "\"dup\"=dword:00000001\n"
                             "\"DUP\"=dword:00000002\n"
                             "\"tail\"=\"cut off";
    // Planted before the key is opened, so the registry meets the damage on its first read.
    write_file(file, text);
    HKey key = open("Software\\Test", KEY_ALL_ACCESS);
    EXPECT_EQ(query(key, "good").second, (std::vector<std::uint8_t>{7, 0, 0, 0}));
    EXPECT_EQ(query(key, "wrapped").second, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // With "dup" and "DUP" both in the file, the first one read answers the query, so the result
    // is 1 and not 2.
    EXPECT_EQ(query(key, "dup").second, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    std::uint32_t size = 0;
    // These three have a bad number, no closing quote after the name and no closing quote after
    // the data. Each must be absent as a value, yet the lines stay in the file.
    for (const char* absent : {"broken", "unclosed", "tail"}) {
        EXPECT_EQ(reg_query_value_ex(key, absent, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND) << absent;
    }

    const std::uint8_t one[] = {1, 0, 0, 0};
    ASSERT_EQ(reg_set_value_ex(key, "new", REG_DWORD, one, 4), ERROR_SUCCESS);
    // The write rebuilds the file, and the lines that could not be read must come through it
    // unchanged, including the losing duplicate and the unfinished last line.
    const std::string after = read_file(file);
    for (std::string_view kept : {std::string_view("\x01\x02\xff\xfe binary junk"), std::string_view("with\0nul", 8),
                                  std::string_view("\"broken\"=dword:xyz"), std::string_view("; a comment"),
                                  std::string_view("\"unclosed=\"abc"), std::string_view("\"DUP\"=dword:00000002"),
                                  std::string_view("\"tail\"=\"cut off"), std::string_view("\"new\"=dword:00000001")}) {
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
    }
    // Writing again changes nothing but the value written.
    ASSERT_EQ(reg_set_value_ex(key, "new", REG_DWORD, one, 4), ERROR_SUCCESS);
    EXPECT_EQ(read_file(file), after);
}

TEST_F(RegistryTest, KeyFileOverTheLimitDoesNotOpen) {
    // The first line is a good value and the rest one long comment, so only the size can be the
    // reason for refusal. The text is 23 bytes longer than MAX_KEY_FILE_BYTES.
    std::string text = "\"good\"=dword:00000007\n;";
    text.append(MAX_KEY_FILE_BYTES, 'x');
    write_file(key_folder("Software\\Test") / "values.reg", text);
    HKey key = nullptr;
    EXPECT_EQ(reg_open_key_ex(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &key), ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(key, nullptr);
}

TEST_F(RegistryTest, KeyFileAtTheLimitWithManyValuesReads) {
    // Tens of thousands of short values just under the size limit, a duplicate name in another
    // letter case at the end: the file opens, the first of the pair wins and the second is kept.
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Test]\n";
    const std::string tail = "\"Last\"=dword:00000002\n\"LAST\"=dword:00000003\n";
    // The spare 32 bytes cover one more line: even with a ten-digit index it takes 29 bytes. The
    // finished text, tail included, therefore stays below the limit.
    for (int i = 0; text.size() + tail.size() + 32 < MAX_KEY_FILE_BYTES; ++i) {
        text += fmt::format("\"v{}\"=dword:{:08x}\n", i, i);
    }
    text += tail;
    write_file(key_folder("Software\\Test") / "values.reg", text);
    HKey key = open("Software\\Test", KEY_ALL_ACCESS);
    EXPECT_EQ(query(key, "v0").second, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // 40000 is 0x9c40, stored low byte first as 40 9c 00 00. The capital V also checks matching
    // without case among many values.
    EXPECT_EQ(query(key, "V40000").second, (std::vector<std::uint8_t>{0x40, 0x9c, 0, 0}));
    EXPECT_EQ(query(key, "last").second, (std::vector<std::uint8_t>{2, 0, 0, 0}));
    // Forces the large file to be written again, which is when the duplicate "LAST" could get
    // lost.
    ASSERT_EQ(reg_delete_value(key, "v0"), ERROR_SUCCESS);
    const std::string after = read_file(key_folder("Software\\Test") / "values.reg");
    EXPECT_EQ(after.find("\"v0\"="), std::string::npos);
    EXPECT_NE(after.find("\"LAST\"=dword:00000003\n"), std::string::npos);
}

TEST_F(RegistryTest, AKeyFileThatIsAFolderOrMissingFileBehaves) {
    // A folder without values.reg counts as an existing key with no values, so it opens, and both
    // queries and deletes report the value as not found.
    fs::create_directories(key_folder("Software\\Empty"));
    HKey key = open("Software\\Empty", KEY_ALL_ACCESS);
    std::uint32_t size = 0;
    EXPECT_EQ(reg_query_value_ex(key, "x", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg_delete_value(key, "x"), ERROR_FILE_NOT_FOUND);

    // Here values.reg is itself a folder and cannot be read as a file. The open must fail, but the
    // test does not fix which status it gives.
    fs::create_directories(key_folder("Software\\Odd") / "values.reg");
    HKey odd = nullptr;
    EXPECT_NE(reg_open_key_ex(HKEY_CURRENT_USER, "Software\\Odd", 0, KEY_READ, &odd), ERROR_SUCCESS);
}

TEST(KeyFileText, ParseOfWriteGivesTheSameEntries) {
    KeyFile file;
    file.set("a", REG_SZ, utf16(u"x\"y\\z"));
    file.set("b\n", 7, {1, 2, 3});
    // Entries hold values and kept lines in one sequence, so a comment line keeps its place
    // between the values when the file is written.
    file.entries.emplace_back(KeptLine{"; kept"});
    file.set("", REG_DWORD, {4, 3, 2, 1});
    const std::string text = write_key_file(file, "K\\L");
    const KeyFile again = parse_key_file(text);
    ASSERT_EQ(again.entries.size(), file.entries.size());
    // Writing the parsed file again must give identical text, which covers names, types, data and
    // order at once.
    EXPECT_EQ(write_key_file(again, "K\\L"), text);
    // Stored as "a" and looked up as "A": find ignores case too.
    ASSERT_NE(again.find("A"), nullptr);
    EXPECT_EQ(again.find("A")->data, utf16(u"x\"y\\z"));
}

TEST(KeyFileText, LongWrappedHexLinesReadInOnePass) {
    // A value line near the size limit: a long name or a long run of blanks before it, then hex
    // data wrapped over tens of thousands of continuation lines.
    constexpr std::size_t pieces = 80000;
    std::string continuation;
    // Each piece is 5 bytes, so 80000 of them make 400,000 bytes. With the 500,000 characters put
    // in front, each text is about 900 KB.
    for (std::size_t i = 0; i < pieces; ++i) continuation += "0a,\\\n";
    continuation += "0b\n";
    // The name consists of the separator character itself, so the parser has to look for the =
    // after the closing quote and not take the first one it meets.
    const std::string long_name(500000, '=');
    const std::string texts[] = {
        "\"" + long_name + "\"=hex:" + continuation,
        std::string(500000, ' ') + "\"blank\"=hex(7):" + continuation,
    };
    // One byte per continuation piece plus the final 0b, 80001 in all, so a dropped or doubled
    // line would show.
    std::vector<std::uint8_t> expected(pieces, 0x0a);
    expected.push_back(0x0b);
    for (const std::string& text : texts) {
        ASSERT_LT(text.size(), MAX_KEY_FILE_BYTES);
        const KeyFile file = parse_key_file(text);
        ASSERT_EQ(file.entries.size(), 1u);
        // A line the parser could not read would be held as a KeptLine, and get_if would then
        // return null.
        const auto* value = std::get_if<StoredValue>(&file.entries[0]);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->data, expected);
        // Plain hex: means REG_BINARY, while hex(7): carries its type number in the brackets.
        EXPECT_EQ(value->type, value->name == "blank" ? 7u : REG_BINARY);
    }
}

TEST(RegistryStatus, TextsCarryTheCode) {
    EXPECT_EQ(describe_status(ERROR_ACCESS_DENIED), "Access is denied. (os error 5)");
    EXPECT_EQ(describe_status(ERROR_FILE_NOT_FOUND), "The file or value does not exist. (os error 2)");
    // A code without a text of its own still shows its number, so the message stays useful.
    EXPECT_EQ(describe_status(77777), "Unknown error. (os error 77777)");
}

}  // namespace
