#include "core/src/svg/xml_bytes.hpp"

#include <cstring>

namespace tessavane::core::svg::xml {

bool is_xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

namespace {

// The characters of the NameStartChar and NameChar productions of XML 1.0 (fifth edition).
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

}  // namespace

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

const char* utf8_fault_message(platform::text::Utf8Fault fault) {
    switch (fault) {
        case platform::text::Utf8Fault::None:
            break;
        case platform::text::Utf8Fault::BadByte:
            return "invalid UTF-8";
        case platform::text::Utf8Fault::Truncated:
            return "invalid UTF-8 (a truncated character)";
        case platform::text::Utf8Fault::Overlong:
            return "invalid UTF-8 (an overlong or out-of-range form)";
        case platform::text::Utf8Fault::Surrogate:
            return "invalid UTF-8 (an encoded surrogate)";
    }
    return nullptr;
}

// Checks the character at text[i] that is no plain printable ASCII byte; its length, or 0 after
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
    const char* why = utf8_fault_message(sequence.fault);
    if (!why && !is_xml_char(sequence.code_point)) why = "a character XML does not allow (U+FFFE or U+FFFF)";
    if (why) {
        out.why = why;
        out.invalid = i;
        return 0;
    }
    return sequence.length;
}

#if defined(__SSE2__)
// Steps of V blocks of sixteen bytes over text[i, ...), as long as whole steps fit: '<' and '='
// counted in sixteen byte counters per byte value, each bumped by a compare (a match is -1) and
// summed before a counter could wrap (no popcount, which x86-64 without -mpopcnt makes a library
// call). A step of plain ASCII (printable, TAB, LF, CR) costs a few compares a block; a step that
// holds anything else is counted, then checked byte by byte up to its end or past the character
// that crosses it. False after a fault, kept in `out`.
template <int V>
bool scan_steps(std::string_view text, std::size_t& i, TextScan& out) {
    constexpr std::size_t STEP = 16 * V;
    constexpr int MAX_STEPS = 255 / V;  // a counter gains at most V a step
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const __m128i blank = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r'), lt = _mm_set1_epi8('<'), eq = _mm_set1_epi8('='),
                  zero = _mm_setzero_si128();
    const auto sum = [&](__m128i counters) {
        const __m128i sums = _mm_sad_epu8(counters, zero);
        return static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    while (n - i >= STEP) {
        // The counters stay in registers: the loop stops at a step that needs the check.
        __m128i tags = zero, equals = zero;
        bool odd = false;
        for (int steps = 0; steps < MAX_STEPS && n - i >= STEP; ++steps) {
            __m128i odd_bytes = zero;
            for (int k = 0; k < V; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16 * k));
                tags = _mm_sub_epi8(tags, _mm_cmpeq_epi8(v, lt));
                equals = _mm_sub_epi8(equals, _mm_cmpeq_epi8(v, eq));
                // Bytes below 0x20 or above 0x7f are exactly those that compare below 0x20 as
                // signed; TAB, LF and CR among them are plain.
                const __m128i plain_controls =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
                odd_bytes = _mm_or_si128(odd_bytes, _mm_andnot_si128(plain_controls, _mm_cmplt_epi8(v, blank)));
            }
            odd = _mm_movemask_epi8(odd_bytes) != 0;
            if (odd) break;
            i += STEP;
        }
        out.tags += sum(tags);
        out.equals += sum(equals);
        if (odd) {
            const std::size_t step_end = i + STEP;
            while (i < step_end) {
                const std::size_t length = check_character(text, i, out);
                if (length == 0) return false;
                i += length;
            }
        }
    }
    return true;
}
#endif

}  // namespace

// One pass over the text: UTF-8 and allowed characters checked, '<' and '=' counted; 64 bytes
// a step where SSE2 is there, then 16, then one at a time.
TextScan scan_text(std::string_view text) {
    TextScan out;
    std::size_t i = 0;
#if defined(__SSE2__)
    if (!scan_steps<4>(text, i, out) || !scan_steps<1>(text, i, out)) return out;
#endif
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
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
