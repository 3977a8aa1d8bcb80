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

namespace {

// Checks the character at s[i] that is no plain printable ASCII byte; its length, or 0 after
// keeping the fault in `out`.
std::size_t check_character(std::string_view text, std::size_t i, TextScan& out) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') return 1;
        out.why = "a control character (byte 0x" + std::string(1, "0123456789abcdef"[c >> 4]) +
                  std::string(1, "0123456789abcdef"[c & 15]) + ") is not allowed";
        out.invalid = i;
        return 0;
    }
    const platform::text::Utf8Sequence sequence = platform::text::read_utf8(text, i);
    switch (sequence.fault) {
        case platform::text::Utf8Fault::None:
            break;
        case platform::text::Utf8Fault::BadByte:
            out.why = "invalid UTF-8";
            break;
        case platform::text::Utf8Fault::Truncated:
            out.why = "invalid UTF-8 (a truncated character)";
            break;
        case platform::text::Utf8Fault::Overlong:
            out.why = "invalid UTF-8 (an overlong or out-of-range form)";
            break;
        case platform::text::Utf8Fault::Surrogate:
            out.why = "invalid UTF-8 (an encoded surrogate)";
            break;
    }
    if (sequence.fault == platform::text::Utf8Fault::None && !is_xml_char(sequence.code_point)) {
        out.why = "a character XML does not allow (U+FFFE or U+FFFF)";
    }
    if (!out.why.empty()) {
        out.invalid = i;
        return 0;
    }
    return sequence.length;
}

}  // namespace

// One pass over the text: UTF-8 and allowed characters checked, '<' and '=' counted. Sixteen
// bytes at a time where SSE2 is there: a block of plain ASCII (printable or TAB, LF, CR) costs a
// few compares; a block that holds anything else is checked byte by byte from that byte on. The
// counts use sixteen byte counters per byte value, each bumped by a compare (a match is -1) and
// summed every 255 blocks, before a counter could wrap; no popcount, which x86-64 without
// -mpopcnt makes a library call.
TextScan scan_text(std::string_view text) {
    TextScan out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r'), lt = _mm_set1_epi8('<'), eq = _mm_set1_epi8('='),
                  zero = _mm_setzero_si128();
    const auto sum = [&](__m128i counters) {
        const __m128i sums = _mm_sad_epu8(counters, zero);
        return static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    while (n - i >= 16) {
        // Up to 255 blocks of plain ASCII, the counters in registers; the loop stops at a block
        // that holds anything else (its '<' and '=' counted), which is checked outside it.
        __m128i tags = zero, equals = zero;
        int odd = 0;
        for (int blocks = 0; blocks < 255 && n - i >= 16; ++blocks) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            tags = _mm_sub_epi8(tags, _mm_cmpeq_epi8(v, lt));
            equals = _mm_sub_epi8(equals, _mm_cmpeq_epi8(v, eq));
            // Bytes below 0x20 or above 0x7f are exactly those that compare below 0x20 as
            // signed; TAB, LF and CR among them are plain.
            const __m128i plain_controls = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                                        _mm_cmpeq_epi8(v, cr));
            odd = _mm_movemask_epi8(_mm_andnot_si128(plain_controls, _mm_cmplt_epi8(v, blank)));
            if (odd != 0) break;
            i += 16;
        }
        out.tags += sum(tags);
        out.equals += sum(equals);
        if (odd != 0) {
            // What follows the block's first odd byte is checked here, up to the block's end or
            // past the character that crosses it.
            const std::size_t block_end = i + 16;
            i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(odd)));
            while (i < block_end) {
                const std::size_t length = check_character(text, i, out);
                if (length == 0) return out;
                i += length;
            }
        }
    }
#endif
    while (i < n) {
        const auto c = s[i];
        out.tags += c == '<';
        out.equals += c == '=';
        if (c >= 0x20 && c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = check_character(text, i, out);
        if (length == 0) return out;
        i += length;
    }
    return out;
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
