/*
 * Turns UTF-8 into code points and back, with read_utf8 as the one place that decides what is
 * well-formed. The decoding, checking and repairing functions walk a text by taking one sequence
 * and stepping on by its length; that length is at least 1 even for a fault, so their loops end.
 * append_utf8 goes the other way and also writes the replacement characters for to_valid_utf8.
 */
#include "platform/text/utf8.hpp"

namespace tessavane::platform::text {

Utf8Sequence read_utf8(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1, Utf8Fault::None};
    std::size_t length = 0;
    char32_t value = 0;
    // The allowed range of the second byte narrows for E0, ED, F0 and F4 (no overlong forms,
    // no surrogates, nothing above U+10FFFF).
    unsigned char second_low = 0x80, second_high = 0xBF;
    // The fault reported when the second byte falls outside the narrowed range. It stands for E0,
    // F0 and F4; ED alone changes it.
    Utf8Fault narrowed = Utf8Fault::Overlong;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F, narrowed = Utf8Fault::Surrogate;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return {REPLACEMENT_CHARACTER, 1, Utf8Fault::BadByte};
    }
    // Subtracting first avoids an overflow of pos + length. It is worked out ahead of the loop
    // because a sequence cut short by the end of the text is reported as such even if an earlier
    // byte is wrong too.
    const bool cut_short = text.size() - pos < length;
    std::size_t i = pos + 1;
    for (std::size_t n = 1; n < length; ++n, ++i) {
        if (i >= text.size()) return {REPLACEMENT_CHARACTER, i - pos, Utf8Fault::Truncated};
        const unsigned char b = byte(i);
        if (!is_continuation_byte(b)) {
            return {REPLACEMENT_CHARACTER, i - pos, cut_short ? Utf8Fault::Truncated : Utf8Fault::BadByte};
        }
        // ED A0 80 stops here with length 1 and the fault Surrogate, and the next reads take A0
        // and 80 as one BadByte each, so a repair writes three replacement characters. ED A0 41
        // gives BadByte, because its third byte is no continuation.
        if (n == 1 && (b < second_low || b > second_high)) {
            // The maximal ill-formed prefix ends before this byte; the fault is the form's only
            // when every byte the lead announces is there and a continuation byte.
            Utf8Fault fault = cut_short ? Utf8Fault::Truncated : narrowed;
            // Runs only when the sequence is not cut short, so pos + length lies within the text.
            for (std::size_t k = i + 1; fault == narrowed && k < pos + length; ++k) {
                if (!is_continuation_byte(byte(k))) fault = Utf8Fault::BadByte;
            }
            return {REPLACEMENT_CHARACTER, i - pos, fault};
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    return {value, length, Utf8Fault::None};
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) {
        pos = text.size();
        return REPLACEMENT_CHARACTER;
    }
    // Plain ASCII, nearly every byte the callers read, without the sequence reader.
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    const Utf8Sequence sequence = read_utf8(text, pos);
    pos += sequence.length;
    return sequence.code_point;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Sequence sequence = read_utf8(text, pos);
        if (sequence.fault != Utf8Fault::None) return false;
        pos += sequence.length;
    }
    return true;
}

std::u32string decode_utf8_all(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room for the result.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(decode_utf8(text, pos));
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // Replaced before the length is chosen, so the substitute takes the three-byte branch and
    // comes out as EF BF BD.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT_CHARACTER;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    // Only a first estimate: one bad byte becomes three, so the result can outgrow the input.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Sequence sequence = read_utf8(text, pos);
        if (sequence.fault != Utf8Fault::None) {
            append_utf8(out, REPLACEMENT_CHARACTER);
        } else {
            out.append(text.substr(pos, sequence.length));
        }
        pos += sequence.length;
    }
    return out;
}

}  // namespace tessavane::platform::text
