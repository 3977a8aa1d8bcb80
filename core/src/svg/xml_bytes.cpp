#include "core/src/svg/xml_bytes.hpp"

#include <cstring>

namespace tessavane::core::svg::xml {

bool is_xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_name_start_code(char32_t c) {
    if (c < 0x80) return is_name_start(static_cast<unsigned char>(c));
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_code(char32_t c) {
    if (c < 0x80) return is_name_char(static_cast<unsigned char>(c));
    return is_name_start_code(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

const char* scan_name_slow(const char* p, const char* end, bool any_start) {
    const std::string_view text(p, static_cast<std::size_t>(end - p));
    std::size_t i = 0;
    bool first = !any_start;
    while (i < text.size()) {
        char32_t c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (c >= 0x80) {
            const platform::text::Utf8Sequence sequence = platform::text::read_utf8(text, i);
            if (sequence.fault != platform::text::Utf8Fault::None) break;
            c = sequence.code_point;
            length = sequence.length;
        }
        if (!(first ? is_name_start_code(c) : is_name_code(c))) break;
        first = false;
        i += length;
    }
    return p + i;
}

// The numbers of bytes a and of bytes b in [p, end). Sixteen byte counters per byte value,
// each bumped by a compare (a match is -1) and summed every 255 blocks, before a counter could
// wrap; no popcount, which x86-64 without -mpopcnt makes a library call.
std::pair<std::size_t, std::size_t> count_bytes(const char* p, const char* end, char a, char b) {
    std::size_t na = 0, nb = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), zero = _mm_setzero_si128();
    const auto sum = [&](__m128i counters) {
        const __m128i sums = _mm_sad_epu8(counters, zero);
        return static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    while (end - p >= 16) {
        __m128i ca = zero, cb = zero;
        for (int blocks = 0; blocks < 255 && end - p >= 16; ++blocks, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            ca = _mm_sub_epi8(ca, _mm_cmpeq_epi8(v, va));
            cb = _mm_sub_epi8(cb, _mm_cmpeq_epi8(v, vb));
        }
        na += sum(ca);
        nb += sum(cb);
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
        // Bytes below 0x20 or above 0x7f are exactly those that compare below 0x20 as signed.
        const __m128i blank = _mm_set1_epi8(0x20);
        while (n - i >= 64) {
            const auto low = [&](std::size_t at) {
                return _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)), blank);
            };
            const __m128i any = _mm_or_si128(_mm_or_si128(low(i), low(i + 16)), _mm_or_si128(low(i + 32), low(i + 48)));
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
        if (i == n) break;
        if (n - i >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(_mm_cmplt_epi8(v, blank)) == 0) {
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
        const platform::text::Utf8Sequence sequence = platform::text::read_utf8(text, i);
        switch (sequence.fault) {
            case platform::text::Utf8Fault::None:
                break;
            case platform::text::Utf8Fault::BadByte:
                why = "invalid UTF-8";
                return i;
            case platform::text::Utf8Fault::Truncated:
                why = "invalid UTF-8 (a truncated character)";
                return i;
            case platform::text::Utf8Fault::Overlong:
                why = "invalid UTF-8 (an overlong or out-of-range form)";
                return i;
            case platform::text::Utf8Fault::Surrogate:
                why = "invalid UTF-8 (an encoded surrogate)";
                return i;
        }
        if (!is_xml_char(sequence.code_point)) {
            why = "a character XML does not allow (U+FFFE or U+FFFF)";
            return i;
        }
        i += sequence.length;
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
