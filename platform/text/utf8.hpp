#pragma once
// UTF-8 decoding and encoding for every layer: one reader of a sequence, and on it the forms the
// modules use (replacing ill-formed bytes, checking a whole text, repairing it, encoding a code
// point). Strict throughout: overlong forms, encoded surrogates and values above U+10FFFF are
// ill-formed, as are stray continuation bytes, the bytes C0, C1 and F5 to FF, and a sequence cut
// short by the end of the text.
//
// Every function is pure and total: any byte sequence is accepted without a throw, a crash or a
// read past the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessavane::platform::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// Why a sequence is ill-formed.
enum class Utf8Fault : std::uint8_t {
    None,       // well-formed
    BadByte,    // a byte that cannot start a sequence, or a missing continuation byte
    Truncated,  // the text ends before the sequence its first byte announces
    Overlong,   // an overlong form, or a value above U+10FFFF
    Surrogate,  // an encoded surrogate (U+D800 to U+DFFF)
};

// One sequence as read at a position of a text.
struct Utf8Sequence {
    char32_t code_point = REPLACEMENT_CHARACTER;  // REPLACEMENT_CHARACTER when ill-formed
    std::size_t length = 0;  // well-formed: its bytes; ill-formed: the maximal ill-formed prefix (at least 1)
    Utf8Fault fault = Utf8Fault::None;
};

// Reads the sequence that starts at `pos` (which must be below the text's size). An ill-formed
// one gives the fault and, as its length, the maximal ill-formed prefix that the Unicode
// standard recommends replacing by one REPLACEMENT_CHARACTER. A missing continuation byte
// counts before an overlong form or a surrogate, and a cut-short sequence before both.
Utf8Sequence read_utf8(std::string_view text, std::size_t pos);

// Decodes the code point that starts at `pos` and moves `pos` past it. An ill-formed sequence
// gives REPLACEMENT_CHARACTER and advances by the maximal ill-formed prefix (at least one byte).
// At or past the end: REPLACEMENT_CHARACTER, pos = size.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Whether a byte continues a character of more than one byte (10xxxxxx).
constexpr bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text decoded into code points, ill-formed sequences as REPLACEMENT_CHARACTER.
std::u32string decode_utf8_all(std::string_view text);

// Appends the UTF-8 form of a code point; a surrogate or a value above U+10FFFF is written as
// REPLACEMENT_CHARACTER.
void append_utf8(std::string& out, char32_t code_point);

// The text with every ill-formed sequence replaced by REPLACEMENT_CHARACTER.
std::string to_valid_utf8(std::string_view text);

}  // namespace tessavane::platform::text
