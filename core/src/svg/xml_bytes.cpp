#include "core/src/svg/xml_bytes.hpp"

#include <cstring>

namespace tessavane::core::svg::xml {

bool is_xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The numbers of bytes a and of bytes b in [p, end).
std::pair<std::size_t, std::size_t> count_bytes(const char* p, const char* end, char a, char b) {
    std::size_t na = 0, nb = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        na += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, va)))));
        nb += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb)))));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        na += *p == a;
        nb += *p == b;
    }
    return {na, nb};
}

// Checks that the whole text is UTF-8 of characters XML allows. Returns the offset of the first
// fault, or npos.
std::size_t find_invalid_utf8(std::string_view text, std::string& why) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII bytes (no high bit, nothing below a blank) in blocks.
#if defined(__SSE2__)
        if (n - i >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            // Bytes below 0x20 or above 0x7f are exactly those that compare below 0x20 as signed.
            if (_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))) == 0) {
                i += 16;
                continue;
            }
        }
#endif
        if (n - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            constexpr std::uint64_t ONES = 0x0101010101010101ull;
            constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
            if (((w | ((w | HIGHS) - ONES * 0x20)) & HIGHS) == HIGHS && (w & HIGHS) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char c = s[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                why = "a control character (byte 0x" + std::string(1, "0123456789abcdef"[c >> 4]) +
                      std::string(1, "0123456789abcdef"[c & 15]) + ") is not allowed";
                return i;
            }
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            why = "invalid UTF-8";
            return i;
        }
        if (n - i < len) {
            why = "invalid UTF-8 (a truncated character)";
            return i;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                why = "invalid UTF-8";
                return i;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            why = "invalid UTF-8 (an overlong or out-of-range form)";
            return i;
        }
        if (!is_xml_char(cp)) {
            why = (cp >= 0xD800 && cp <= 0xDFFF) ? "invalid UTF-8 (an encoded surrogate)"
                                                 : "a character XML does not allow (U+FFFE or U+FFFF)";
            return i;
        }
        i += len;
    }
    return std::string_view::npos;
}

// The name of a UTF-16 or UTF-32 text, told by its byte order mark or by the "<" it starts with;
// null for anything else.
const char* wide_encoding(std::string_view text) {
    auto starts = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\x00<"sv) ||
        starts("<\x00\x00\x00"sv)) {
        return "UTF-32";
    }
    if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv) || starts("\x00<"sv) || starts("<\x00"sv)) return "UTF-16";
    return nullptr;
}

}  // namespace tessavane::core::svg::xml
