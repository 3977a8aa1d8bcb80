#pragma once
// Byte classes, vector scanning and UTF-8 checks of the XML reader: the per-byte work of its hot
// paths. Internal to the reader (xml.cpp, xml_doctype.cpp, xml_content.cpp).
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text/utf8.hpp"

namespace tessavane::core::svg::xml {

// Byte classes of white space and names, looked up once per byte (the scans for the bytes that
// end a run of text or of an attribute value use find_any).
enum : std::uint8_t {
    SPACE = 1,       // the four XML white space characters
    NAME_START = 2,  // may start a name (every byte of a non-ASCII character counts)
    NAME_CHAR = 4,   // may continue a name
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t v = 0;
        bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        if (start) v |= NAME_START | NAME_CHAR;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') v |= NAME_CHAR;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') v |= SPACE;
        t[static_cast<std::size_t>(c)] = v;
    }
    return t;
}
inline constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

inline std::uint8_t class_of(char c) { return CLASSES[static_cast<unsigned char>(c)]; }
inline bool is_space(char c) { return class_of(c) & SPACE; }
inline bool is_name_start(unsigned char c) { return CLASSES[c] & NAME_START; }
inline bool is_name_char(unsigned char c) { return CLASSES[c] & NAME_CHAR; }

// The end of the name that starts at p (p itself when none starts there): ASCII bytes through
// the table, other characters decoded and checked against the productions. With `any_start`
// the first character needs only be a NameChar (a name token, Nmtoken).
const char* scan_name_slow(const char* p, const char* end, bool any_start);
inline const char* scan_name(const char* p, const char* end, bool any_start = false) {
    const char* q = p;
    if (q < end && static_cast<unsigned char>(*q) < 0x80) {
        if (!(any_start ? is_name_char(static_cast<unsigned char>(*q)) : is_name_start(static_cast<unsigned char>(*q)))) return p;
        ++q;
        while (q < end && static_cast<unsigned char>(*q) < 0x80 && is_name_char(static_cast<unsigned char>(*q))) ++q;
        if (q == end || static_cast<unsigned char>(*q) < 0x80) return q;
    }
    return scan_name_slow(q, end, any_start || q != p);
}

// Whether XML allows the character in a document.
bool is_xml_char(char32_t c);

// Character references are written out through the platform's UTF-8 module.
using platform::text::append_utf8;

// The first byte in [p, end) that is one of the given bytes, or end. Sixteen bytes at a time
// where SSE2 is there (every x86-64), one at a time elsewhere.
template <char... Cs>
const char* find_any(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && ((*p != Cs) && ...)) ++p;
    return p;
}

// What one pass over a whole text finds: the first fault of its UTF-8 or of a character XML does
// not allow (npos for none, with the reason), and its numbers of '<' and '=' bytes (which mean
// nothing after a fault).
struct TextScan {
    std::size_t invalid = std::string_view::npos;
    std::string why;
    std::size_t tags = 0;
    std::size_t equals = 0;
};
TextScan scan_text(std::string_view text);

// The name of a UTF-16 or UTF-32 text, told by its byte order mark or by the "<" it starts with;
// null for anything else.
const char* wide_encoding(std::string_view text);

}  // namespace tessavane::core::svg::xml
