/*
 * Reads and writes the text form of one registry key: a header, a section line and value lines.
 * Parsing joins wrapped hex lines, turns readable value lines into StoredValue entries holding raw
 * bytes, and keeps other non-blank lines as KeptLine text, so that writing puts them back in their
 * place. The find, set and erase methods work on that same ordered entry list and match names by
 * their folded form. Strings are UTF-8 in the file and UTF-16 little-endian in the stored bytes;
 * data that has no exact quoted or dword form is written as hex.
 */
#include "platform/registry/key_file.hpp"

#include <fmt/format.h>

#include <cwctype>
#include <locale>
#include <optional>
#include <unordered_set>

#include "platform/text/utf8.hpp"

namespace tessavane::platform::registry {
namespace {

constexpr std::string_view HEADER = "Windows Registry Editor Version 5.00";
constexpr std::string_view OLD_HEADER = "REGEDIT4";

// The code point of the well-formed UTF-8 sequence at `pos`, moving `pos` past it; none (and
// `pos` unmoved) when the bytes there are ill-formed.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
    const text::Utf8Sequence sequence = text::read_utf8(s, pos);
    if (sequence.fault != text::Utf8Fault::None) return std::nullopt;
    pos += sequence.length;
    return sequence.code_point;
}

// Looks the facet up once and keeps its locale in a static, because the pointer is valid only
// while a locale holds the facet. When the system lacks C.UTF-8 the result is null, and fold_name
// then lowers ASCII letters only.
const std::ctype<wchar_t>* unicode_ctype() {
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (...) {
            return nullptr;
        }
    }();
    return facet;
}

// The case-folded form of a name: code points lowered; a byte that is not valid UTF-8 maps to a
// value above the Unicode range so that it only ever equals the same byte.
std::u32string fold_name(std::string_view name) {
    std::u32string out;
    out.reserve(name.size());
    const auto* ctype = unicode_ctype();
    std::size_t pos = 0;
    while (pos < name.size()) {
        if (auto cp = decode_utf8(name, pos)) {
            char32_t c = *cp;
            // ASCII is lowered by hand, so those names fold the same way with or without the
            // facet.
            if (c < 0x80) {
                if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
            } else if (ctype != nullptr) {
                c = static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(c)));
            }
            out += c;
        } else {
            // Unicode ends at 0x10FFFF, so byte 0xFF becomes 0x1100FF and cannot collide with a
            // real code point. The failed decode left `pos` in place, so it has to be advanced
            // here.
            out += static_cast<char32_t>(0x110000 + static_cast<unsigned char>(name[pos]));
            ++pos;
        }
    }
    return out;
}

// Returns -1 for anything but a hex digit, which callers test before using the value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strips blanks and tabs only; a carriage return or line feed stays. The result is a view into the
// caller's text.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Reads a quoted text starting at s[pos] == '"'. Escapes: \\ \" and \xHH. On success `pos` is
// just after the closing quote.
std::optional<std::string> read_quoted(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || s[pos] != '"') return std::nullopt;
    std::string out;
    std::size_t i = pos + 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size()) return std::nullopt;
            const char e = s[i + 1];
            if (e == '\\' || e == '"') {
                out += e;
                i += 2;
            } else if (e == 'x' && i + 3 < s.size() && hex_digit(s[i + 2]) >= 0 &&
                       hex_digit(s[i + 3]) >= 0) {
                out += static_cast<char>(hex_digit(s[i + 2]) * 16 + hex_digit(s[i + 3]));
                i += 4;
            } else {
                return std::nullopt;
            }
            continue;
        }
        out += c;
        ++i;
    }
    return std::nullopt;
}

// The inverse of read_quoted: quotes and backslashes get a backslash, while control bytes and
// bytes that are not valid UTF-8 become \xHH. A line feed is written as \x0a, which keeps the
// value on one physical line.
void write_quoted(std::string_view s, std::string& out) {
    out += '"';
    std::size_t pos = 0;
    while (pos < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[pos]);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
            ++pos;
        } else if (b < 0x20 || b == 0x7F) {
            out += fmt::format("\\x{:02x}", b);
            ++pos;
        } else if (b < 0x80) {
            out += static_cast<char>(b);
            ++pos;
        } else {
            const std::size_t start = pos;
            // Well-formed sequences are copied unchanged. On failure `pos` has not moved, so just
            // the one byte is escaped and decoding resumes at the next.
            if (decode_utf8(s, pos)) {
                out.append(s.substr(start, pos - start));
            } else {
                out += fmt::format("\\x{:02x}", b);
                ++pos;
            }
        }
    }
    out += '"';
}

// The text of a REG_SZ value when its bytes are exactly a valid UTF-16 text with one terminating
// NUL and no other NUL; none otherwise.
std::optional<std::string> plain_string_text(const std::vector<std::uint8_t>& data) {
    // Empty data has no terminating NUL and so gives none, whereas the two bytes 00 00 give an
    // empty text. The difference survives writing, as the first goes out in hex and the second as
    // a pair of quotes.
    if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
    const std::size_t units = data.size() / 2;
    const auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    };
    if (unit(units - 1) != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i + 1 < units; ++i) {
        const char16_t u = unit(i);
        if (u == 0) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The low half must come before the terminator, which sits at units - 1.
            if (i + 2 >= units) return std::nullopt;
            const char16_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            text::append_utf8(out, u);
        }
    }
    return out;
}

// UTF-16 little-endian bytes of a valid UTF-8 text, with a terminating NUL; none when the text is
// not valid UTF-8 or holds a NUL.
std::optional<std::vector<std::uint8_t>> string_bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    // An upper bound: an ASCII byte grows to two bytes, and longer UTF-8 sequences never need more
    // than twice their length.
    out.reserve(text.size() * 2 + 2);
    const auto put = [&](char32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = decode_utf8(text, pos);
        if (!cp || *cp == 0) return std::nullopt;
        if (*cp >= 0x10000) {
            // Splits the code point into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits
            // give D83D and lower ten bits DE00.
            const char32_t v = *cp - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(*cp);
        }
    }
    put(0);
    return out;
}

// Reads comma-separated items of one or two hex digits, with blanks allowed around them. Empty
// input is a valid empty value, but an empty item is not, so "01," fails. Data longer than
// MAX_VALUE_BYTES is refused as soon as the limit is passed.
std::optional<std::vector<std::uint8_t>> read_hex_bytes(std::string_view s) {
    std::vector<std::uint8_t> out;
    s = trim_blanks(s);
    if (s.empty()) return out;
    while (true) {
        std::size_t comma = s.find(',');
        std::string_view item = trim_blanks(s.substr(0, comma));
        if (item.empty() || item.size() > 2) return std::nullopt;
        int v = 0;
        for (char c : item) {
            const int d = hex_digit(c);
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        out.push_back(static_cast<std::uint8_t>(v));
        if (out.size() > MAX_VALUE_BYTES) return std::nullopt;
        if (comma == std::string_view::npos) return out;
        s.remove_prefix(comma + 1);
    }
}

std::optional<std::uint32_t> read_hex_number(std::string_view s) {
    // Eight digits are the most that fit in 32 bits, so the loop below cannot overflow.
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
}

// Reads the part after '=' of a value line.
std::optional<std::pair<ValueType, std::vector<std::uint8_t>>> read_data(std::string_view s) {
    s = trim_blanks(s);
    if (!s.empty() && s.front() == '"') {
        std::size_t pos = 0;
        auto text = read_quoted(s, pos);
        // Only blanks may follow the closing quote; other trailing text makes the line unreadable.
        if (!text || !trim_blanks(s.substr(pos)).empty()) return std::nullopt;
        auto bytes = string_bytes(*text);
        if (!bytes) return std::nullopt;
        return std::pair{REG_SZ, std::move(*bytes)};
    }
    if (s.starts_with("dword:")) {
        const auto v = read_hex_number(trim_blanks(s.substr(6)));
        if (!v) return std::nullopt;
        // Stored little-endian whatever the host's byte order: dword:0000000a becomes 0a 00 00 00.
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(*v), static_cast<std::uint8_t>(*v >> 8),
                                        static_cast<std::uint8_t>(*v >> 16),
                                        static_cast<std::uint8_t>(*v >> 24)};
        return std::pair{REG_DWORD, std::move(bytes)};
    }
    if (s.starts_with("hex:")) {
        auto bytes = read_hex_bytes(s.substr(4));
        if (!bytes) return std::nullopt;
        return std::pair{REG_BINARY, std::move(*bytes)};
    }
    if (s.starts_with("hex(")) {
        const std::size_t close = s.find("):");
        if (close == std::string_view::npos) return std::nullopt;
        // The type number is hexadecimal too and is not checked against known types:
        // "hex(2):41,00" gives type 2 with the bytes 41 00.
        const auto type = read_hex_number(s.substr(4, close - 4));
        if (!type) return std::nullopt;
        auto bytes = read_hex_bytes(s.substr(close + 2));
        if (!bytes) return std::nullopt;
        return std::pair{*type, std::move(*bytes)};
    }
    return std::nullopt;
}

// Splits a line into name and data. The default value has an empty name, which both @ and an empty
// pair of quotes produce. Any failure gives none, and the parser then keeps the line as text.
std::optional<StoredValue> read_value_line(std::string_view line) {
    std::string name;
    std::size_t pos = 0;
    if (line.starts_with("@")) {
        pos = 1;
    } else {
        auto quoted = read_quoted(line, pos);
        if (!quoted) return std::nullopt;
        name = std::move(*quoted);
    }
    const std::string_view rest = trim_blanks(line.substr(pos));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    auto data = read_data(rest.substr(1));
    if (!data) return std::nullopt;
    return StoredValue{std::move(name), data->first, std::move(data->second)};
}

// Picks the most readable form that reads back to the same type and bytes. REG_SZ data that is not
// a plain text, and a REG_DWORD that is not four bytes long, fall through to the hex form, which
// carries the type in parentheses.
void write_value_line(const StoredValue& v, std::string& out) {
    if (v.name.empty()) {
        out += '@';
    } else {
        write_quoted(v.name, out);
    }
    out += '=';
    if (v.type == REG_SZ) {
        if (auto text = plain_string_text(v.data)) {
            write_quoted(*text, out);
            out += '\n';
            return;
        }
    }
    if (v.type == REG_DWORD && v.data.size() == 4) {
        const std::uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                                (static_cast<std::uint32_t>(v.data[3]) << 24);
        // Eight padded digits, most significant first: the bytes 0a 00 00 00 give dword:0000000a.
        out += fmt::format("dword:{:08x}\n", n);
        return;
    }
    out += v.type == REG_BINARY ? std::string("hex:") : fmt::format("hex({:x}):", v.type);
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        if (i != 0) out += ',';
        out += fmt::format("{:02x}", v.data[i]);
    }
    out += '\n';
}

}  // namespace

// Identical bytes settle the common case without building two folded strings.
bool value_names_equal(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return fold_name(a) == fold_name(b);
}

// Scans in entry order and passes over kept lines. The pointer refers into `entries`, so adding or
// erasing entries can invalidate it.
const StoredValue* KeyFile::find(std::string_view name) const {
    for (const auto& e : entries) {
        if (const auto* v = std::get_if<StoredValue>(&e); v != nullptr && value_names_equal(v->name, name)) {
            return v;
        }
    }
    return nullptr;
}

// Replacing a value keeps its position and the spelling of its existing name, even when the new
// name differs in case. A new name is added at the end, after any kept lines.
void KeyFile::set(std::string_view name, ValueType type, std::vector<std::uint8_t> data) {
    for (auto& e : entries) {
        if (auto* v = std::get_if<StoredValue>(&e); v != nullptr && value_names_equal(v->name, name)) {
            v->type = type;
            v->data = std::move(data);
            return;
        }
    }
    entries.emplace_back(StoredValue{std::string(name), type, std::move(data)});
}

// Removes the first match and returns at once, as the erase invalidates the iterator. The result
// tells whether there was a value to remove.
bool KeyFile::erase(std::string_view name) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (const auto* v = std::get_if<StoredValue>(&*it); v != nullptr && value_names_equal(v->name, name)) {
            entries.erase(it);
            return true;
        }
    }
    return false;
}

// Never fails: what it cannot read ends up as a KeptLine. Blank lines are dropped, and the header
// and first section line are recognised but not stored, because write_key_file produces its own.
KeyFile parse_key_file(std::string_view text) {
    KeyFile file;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    bool header_seen = false;
    bool section_seen = false;
    // The folded names read so far: a key file near the size limit holds tens of thousands of
    // values, so the duplicate test must not compare each new name with every earlier one.
    std::unordered_set<std::u32string> seen;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // One logical line: a physical line, joined with the next ones while it ends in ",\"
        // (the wrapped form of long hex data).
        // Only the first physical line can make it a hex value line, and each test looks at the
        // end of the line alone, so that a long line with many continuations reads in linear time.
        std::string line;
        std::string raw;  // the physical lines as they stand, for a line that does not read
        bool first_piece = true;
        bool hex_line = false;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view piece = text.substr(pos, end - pos);
            // May end up one past the end of the text when the last line has no line feed; both
            // loops test for less than the size, so they simply stop.
            pos = end + 1;
            if (first_piece) hex_line = piece.find("=hex") != std::string_view::npos;
            if (!first_piece) raw += '\n';
            first_piece = false;
            raw.append(piece);
            if (piece.ends_with('\r')) piece.remove_suffix(1);
            // Drops the indentation of continuation lines, so that "hex:01,\" followed by "  02"
            // joins to "hex:01,02".
            if (!line.empty()) piece = trim_blanks(piece);
            line.append(piece);
            std::string_view tail = line;
            while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t')) tail.remove_suffix(1);
            if (!(hex_line && tail.ends_with(",\\"))) break;
            // Cuts the backslash and any blanks after it but leaves the comma, which separates the
            // next piece's first byte.
            line.resize(line.rfind('\\'));
        }
        const std::string_view trimmed = trim_blanks(line);
        if (trimmed.empty()) continue;
        // Accepted only ahead of everything else; a later header line is kept as text, as is a
        // second one.
        if (!header_seen && !section_seen && file.entries.empty() &&
            (trimmed == HEADER || trimmed == OLD_HEADER)) {
            header_seen = true;
            continue;
        }
        if (!section_seen && file.entries.empty() && trimmed.front() == '[') {
            section_seen = true;
            continue;
        }
        if (trimmed.front() == '"' || trimmed.front() == '@') {
            // The name is recorded only once the line has been read, so an unreadable line does
            // not block a later good one. The first of several equal names becomes the value;
            // later ones are kept as text and written back.
            if (auto value = read_value_line(trimmed); value && seen.insert(fold_name(value->name)).second) {
                file.entries.emplace_back(std::move(*value));
                continue;
            }
        }
        file.entries.emplace_back(KeptLine{std::move(raw)});
    }
    return file;
}

// Produces the current header, one section line under HKEY_CURRENT_USER and then the entries in
// order. An empty path names the root key itself, without a backslash.
std::string write_key_file(const KeyFile& file, std::string_view key_path) {
    std::string out;
    out += HEADER;
    out += "\n\n[HKEY_CURRENT_USER";
    if (!key_path.empty()) {
        out += '\\';
        for (const char c : key_path) {
            const auto b = static_cast<unsigned char>(c);
            // A raw line feed in the path would end the section line early, so control bytes are
            // written as \xHH.
            if (b < 0x20 || b == 0x7F) {
                out += fmt::format("\\x{:02x}", b);
            } else {
                out += c;
            }
        }
    }
    out += "]\n";
    for (const auto& e : file.entries) {
        if (const auto* v = std::get_if<StoredValue>(&e)) {
            write_value_line(*v, out);
        } else {
            // The text may span several physical lines; it lacks just the final line feed, which
            // is added here.
            out += std::get<KeptLine>(e).text;
            out += '\n';
        }
    }
    return out;
}

}  // namespace tessavane::platform::registry
