// Well-formedness as XML 1.0 (fifth edition) defines it, on small documents: what a processor that
// does not validate must read, and what it must refuse, with the cause named. Each group is one
// place where a text that libxml2 refuses (and librsvg with it) must not read here either.
#include "core/src/svg/xml.hpp"
#include "core/src/svg/xml_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

using namespace tessavane::core::svg::xml;

namespace {

// One document and its verdict. The views point at string literals, which last for the whole run,
// so the suites below can hold them without copying. A view made from a literal ends at the first
// zero byte, so a document with a zero byte in it can't be written this way.
struct Case {
    const char* name;
    // Raw bytes, not decoded text: characters beyond ASCII are spelled as their UTF-8 bytes, so a
    // row can also hold sequences that are no characters.
    std::string_view xml;
    std::string_view message;  // empty: reads; else a part of the message
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter of a
// failed test; without it the struct would print as a dump of its bytes. The names hold blanks and
// quotes, which is fine because they are only printed: the suites pass no name generator, so the
// tests are numbered.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WellFormedness : public testing::TestWithParam<Case> {};

// Runs once for each Case of the suites instantiated below. A row with an empty message must
// parse; any other row must fail, and for the reason given, so a document refused for some
// unrelated fault doesn't pass.
TEST_P(WellFormedness, ReadsOrRefusesWithTheCause) {
    const Case& c = GetParam();
    auto doc = Document::parse(c.xml);
    // The empty message has to be handled before the search below, because an empty string is
    // found in any text and would check nothing.
    if (c.message.empty()) {
        // The error is asked for only when there is no document, so that the failure output shows
        // why a text that should read was refused.
        EXPECT_TRUE(doc.has_value()) << c.xml << "\n -> " << (doc ? "" : doc.error().message);
        return;
    }
    // ASSERT leaves the test here if the text was read, since the next line takes the error, which
    // exists only after a failed parse.
    ASSERT_FALSE(doc.has_value()) << c.xml;
    // A part of the message is enough, which leaves the position and the rest of the wording free.
    // The XmlMessages tests compare whole messages instead.
    EXPECT_NE(doc.error().message.find(c.message), std::string::npos) << c.xml << "\n -> " << doc.error().message;
}

// The first five rows must read, the others fail. Some differ by one detail: '&maybe;' is
// undeclared but reads after the reference %p;, since the declaration could stand in the external
// entity, while '&undeclared;' without such a reference is refused. A bare '&' is a syntax fault
// and stays refused even after %p;. In a default, '&#60;' and '&lt;' may stand directly, but lt2
// fails: its character reference is resolved when the entity is declared, so its replacement text
// is a plain '<', which an attribute value must not hold.
INSTANTIATE_TEST_SUITE_P(
    MarkupDeclarations, WellFormedness,
    testing::Values(
        Case{"element models", "<!DOCTYPE r [<!ELEMENT r (a, b?, (c | d)*)+><!ELEMENT a EMPTY><!ELEMENT b ANY>"
                               "<!ELEMENT c (#PCDATA)><!ELEMENT d (#PCDATA|a|b)*><!ELEMENT e ( #PCDATA )*>"
                               "<!ELEMENT f ( a )><!ELEMENT g ((a,b)|(c,d))>]><r/>", ""},
        Case{"attribute lists", "<!DOCTYPE r [<!ENTITY e 'x'><!ATTLIST r a CDATA #IMPLIED b ID #REQUIRED\n"
                                "  c (x|y-1|2) 'x' d NOTATION (n|m) #IMPLIED e CDATA #FIXED 'v&e;&#60;&lt;'\n"
                                "  f NMTOKENS 'a b' g IDREFS #IMPLIED h ENTITY #IMPLIED i ENTITIES #IMPLIED>"
                                "<!ATTLIST r>]><r/>", ""},
        Case{"notations", "<!DOCTYPE r [<!NOTATION png SYSTEM 'image/png'><!NOTATION gif PUBLIC '-//gif'>"
                          "<!NOTATION jpg PUBLIC '-//jpg' 'x.jpg' >]><r/>", ""},
        Case{"parameter entities between declarations", "<!DOCTYPE r [<!ENTITY % p 'x'> %p; <!ELEMENT r ANY>]><r/>", ""},
        Case{"undeclared entity in a default after a parameter entity",
             "<!DOCTYPE r [<!ENTITY % p SYSTEM 'x.dtd'>%p;<!ATTLIST r a CDATA '&maybe;'>]><r/>", ""},
        Case{"a trailing comma in a model", "<!DOCTYPE svg [\n<!ELEMENT svg (rect,)>]><svg/>",
             "expected an element name or '(' in the content model in the declaration <!ELEMENT svg>"},
        Case{"mixed separators", "<!DOCTYPE r [<!ELEMENT r (a|b,c)>]><r/>", "mixes ',' and '|'"},
        Case{"names in mixed content without *", "<!DOCTYPE r [<!ELEMENT r (#PCDATA|a)>]><r/>", "expected ')*'"},
        Case{"#PCDATA not first", "<!DOCTYPE r [<!ELEMENT r (a,#PCDATA)>]><r/>", "#PCDATA must come first"},
        Case{"no content model", "<!DOCTYPE r [<!ELEMENT r>]><r/>", "<!ELEMENT r>"},
        Case{"lower-case keyword", "<!DOCTYPE r [<!ELEMENT r empty>]><r/>", "expected EMPTY, ANY or '('"},
        Case{"no blank after the keyword", "<!DOCTYPE r [<!ELEMENTr EMPTY>]><r/>", "expected white space after <!ELEMENT"},
        Case{"empty group", "<!DOCTYPE r [<!ELEMENT r ()>]><r/>", "expected an element name or '('"},
        Case{"two modifiers", "<!DOCTYPE r [<!ELEMENT r (a)?*>]><r/>", "expected '>'"},
        Case{"text after the model", "<!DOCTYPE r [<!ELEMENT r EMPTY extra>]><r/>", "expected '>'"},
        Case{"unclosed group", "<!DOCTYPE r [<!ELEMENT r (a,(b|c)>]><r/>", "expected ',', '|' or ')'"},
        Case{"parameter entity in a model", "<!DOCTYPE r [<!ENTITY % p '(a)'><!ELEMENT r %p;>]><r/>",
             "a parameter entity reference where the content model is expected"},
        Case{"parameter entity in an entity declaration", "<!DOCTYPE r [<!ENTITY % p 'x'><!ENTITY e %p;>]><r/>",
             "a parameter entity reference where the entity value is expected"},
        Case{"no default", "<!DOCTYPE r [<!ATTLIST r a CDATA>]><r/>", "expected white space after the attribute type"},
        Case{"unknown type", "<!DOCTYPE r [<!ATTLIST r a STRING #IMPLIED>]><r/>", "expected an attribute type"},
        Case{"empty value in a list", "<!DOCTYPE r [<!ATTLIST r a (x|) #IMPLIED>]><r/>", "expected a name token"},
        Case{"NOTATION without a list", "<!DOCTYPE r [<!ATTLIST r a NOTATION x #IMPLIED>]><r/>", "expected '(' after NOTATION"},
        Case{"#FIXED without a value", "<!DOCTYPE r [<!ATTLIST r a CDATA #FIXED>]><r/>", "expected white space after #FIXED"},
        Case{"unknown default keyword", "<!DOCTYPE r [<!ATTLIST r a CDATA #DEFAULT 'x'>]><r/>", "expected #REQUIRED, #IMPLIED"},
        Case{"undeclared entity in a default", "<!DOCTYPE r [<!ATTLIST r a CDATA '&undeclared;'>]><r/>",
             "undefined entity '&undeclared;' in the declaration <!ATTLIST r>"},
        Case{"entity with '<' in a default", "<!DOCTYPE r [<!ENTITY lt2 '&#60;'><!ATTLIST r a CDATA '&lt2;'>]><r/>",
             "'<' in an attribute value"},
        Case{"'<' in a default", "<!DOCTYPE r [<!ATTLIST r a CDATA '<'>]><r/>", "'<' in an attribute value"},
        Case{"external entity in a default", "<!DOCTYPE r [<!ENTITY x SYSTEM 'x'><!ATTLIST r a CDATA '&x;'>]><r/>",
             "external entity '&x;' in an attribute value"},
        Case{"bare '&' in a default after a parameter entity", "<!DOCTYPE r [%p;<!ATTLIST r a CDATA 'a & b'>]><r/>",
             "a '&' that does not start a reference"},
        Case{"no blank after <!NOTATION", "<!DOCTYPE r [<!NOTATIONJPGformat SYSTEM 'x'>]><r/>",
             "expected white space after <!NOTATION"},
        Case{"notation without an identifier", "<!DOCTYPE r [<!NOTATION n>]><r/>", "in the declaration <!NOTATION n>"},
        Case{"notation with SYSTEM alone", "<!DOCTYPE r [<!NOTATION n SYSTEM>]><r/>", "after SYSTEM"}));

// Several literals are split, as in "\xCC\x80" "b='2'", because a hex escape takes in all hex
// digits that follow: joined, the 'b' would become part of the escape. The middle dot (C2 B7)
// shows the difference between name rules. It may follow the first letter of an attribute name,
// but in 'p:\xC2\xB7x' it opens the part after the colon. That text is a name by XML 1.0 alone, so
// the refusal comes from the check of qualified names.
INSTANTIATE_TEST_SUITE_P(
    NameCharacters, WellFormedness,
    testing::Values(
        Case{"letters beyond ASCII", "<\xC3\xA9l\xC3\xA8ve \xE6\x97\xB6='1' a\xC2\xB7\xCC\x80" "b='2'><\xE6\x97\xB6\xE9\x97\xB4/></\xC3\xA9l\xC3\xA8ve>", ""},
        Case{"a start from beyond the BMP", "<\xF0\x90\x80\x80/>", ""},
        Case{"entity names beyond ASCII", "<!DOCTYPE r [<!ENTITY \xC3\xA9 'x'>]><r>&\xC3\xA9;</r>", ""},
        Case{"a combining mark cannot start a name", "<\xCC\xB3" "a/>", "expected an element name"},
        Case{"multiplication sign", "<a\xC3\x97" "b/>", "expected"},
        Case{"cedilla", "<a\xC2\xB8/>", "expected"},
        Case{"Greek question mark", "<a\xCD\xBE/>", "expected"},
        Case{"attribute name", "<r \xC3\x97='1'/>", "expected an attribute name"},
        Case{"entity name", "<!DOCTYPE r [<!ENTITY a\xC3\x97 'x'>]><r/>", "expected white space after the entity name"},
        Case{"middle dot cannot start a local name", "<r xmlns:p='u'><p:\xC2\xB7x/></r>", "not a valid qualified name"}));

// The limit on characters applies to the public identifier, in the DOCTYPE and in an entity
// declaration alike. An apostrophe is allowed inside double quotes, and a tab is refused although
// a blank is not. The last row expects the message to quote both bytes of the letter, not just the
// first one.
INSTANTIATE_TEST_SUITE_P(
    PublicIdentifiers, WellFormedness,
    testing::Values(
        Case{"the SVG 1.1 identifier", "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\"><svg/>", ""},
        Case{"an apostrophe between double quotes", "<!DOCTYPE r PUBLIC \"it's (c) #1; a=b?*@$_%!\" 'x'><r/>", ""},
        Case{"a bracket", "<!DOCTYPE r PUBLIC \"[\" \"x\"><r/>", "the character '[' is not allowed in a public identifier"},
        Case{"braces", "<!DOCTYPE r PUBLIC \"a{b}\" \"x\"><r/>", "the character '{'"},
        Case{"a tab", "<!DOCTYPE r PUBLIC \"a\tb\" \"x\"><r/>", "not allowed in a public identifier"},
        Case{"a letter beyond ASCII", "<!DOCTYPE r [<!ENTITY e PUBLIC '\xC3\xA9' 'x'>]><r/>", "the character '\xC3\xA9'"}));

// A declared encoding other than UTF-8 does no harm if it agrees with UTF-8 on the bytes present,
// so US-ASCII and ISO-8859-1 read on pure ASCII text; '&#233;' names its letter without a byte
// beyond ASCII. UTF-16, UTF-32 and UCS-2 are refused even then, as text in them would not consist
// of these bytes. The message repeats the encoding's name as the document spells it.
INSTANTIATE_TEST_SUITE_P(
    Encodings, WellFormedness,
    testing::Values(
        Case{"UTF-8 in any letter case", "<?xml version='1.0' encoding='Utf-8'?><r>\xC3\xA9</r>", ""},
        Case{"an ASCII encoding on ASCII text", "<?xml version='1.0' encoding='US-ASCII'?><r/>", ""},
        Case{"Latin-1 on ASCII text", "<?xml version='1.0' encoding='ISO-8859-1'?><r>&#233;</r>", ""},
        Case{"UTF-16 declared in an ASCII text", "<?xml version='1.0' encoding='UTF-16'?><r/>",
             "the file declares the encoding UTF-16; only UTF-8 is read"},
        Case{"UTF-32 declared", "<?xml version=\"1.0\" encoding=\"utf-32le\"?><r/>", "the file declares the encoding utf-32le"},
        Case{"UCS-2 declared", "<?xml version='1.0' encoding='ISO-10646-UCS-2'?><r/>", "only UTF-8 is read"}));

// What drawing programs and our own faces write keeps reading.
INSTANTIATE_TEST_SUITE_P(
    ExporterForms, WellFormedness,
    testing::Values(
        Case{"Illustrator entities", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                     "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
                                     "\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
                                     "\t<!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\">\n"
                                     "\t<!ENTITY st0 \"fill:#FFFFFF;\">\n]>\n"
                                     "<svg version=\"1.1\" xmlns=\"&ns_svg;\" xmlns:xlink=\"&ns_xlink;\"><path style=\"&st0;\"/></svg>", ""},
        Case{"an attribute list with defaults", "<!DOCTYPE svg [<!ATTLIST svg xmlns:xlink CDATA #FIXED 'http://www.w3.org/1999/xlink'"
                                                " xml:space (default|preserve) 'preserve'>]><svg/>", ""},
        Case{"Inkscape namespaces", "<svg xmlns='http://www.w3.org/2000/svg' xmlns:sodipodi='http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd'"
                                    " xmlns:inkscape='http://www.inkscape.org/namespaces/inkscape'><sodipodi:namedview inkscape:zoom='1'/></svg>", ""}));

// Compares whole messages, position included, so a change of wording or of the place reported
// fails here.
TEST(XmlMessages, NameTheCause) {
    struct Message {
        const char* name;
        std::string_view xml;
        std::string_view message;  // the whole message
    };
    // When the declared encoding is to blame, the position is that of its name, not of the first
    // odd byte: '<?xml version="1.0" encoding="' takes 30 characters, so the name starts at column
    // 31. With UTF-8 declared, or nothing, the bad byte itself is reported: '<svg>' takes five
    // columns, so the byte is at 6. The note on external DTDs is expected only where the DOCTYPE
    // names one; the plain '<svg>&nbsp;</svg>' gets the short form.
    const Message cases[] = {
        {"Latin-1 bytes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<svg>caf\xE9</svg>",
         "the file declares the encoding ISO-8859-1; only UTF-8 is read at line 1, column 31"},
        {"Windows-1251 bytes", "<?xml version='1.0' encoding='windows-1251'?><svg>\xCF\xF0\xE8</svg>",
         "the file declares the encoding windows-1251; only UTF-8 is read at line 1, column 31"},
        {"invalid UTF-8 in a UTF-8 file", "<?xml version='1.0' encoding='UTF-8'?><svg>\xE9</svg>",
         "invalid UTF-8 at line 1, column 44"},
        {"invalid UTF-8 without a declaration", "<svg>\xE9</svg>", "invalid UTF-8 at line 1, column 6"},
        {"an entity of the SVG 1.1 DTD",
         "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
         "<svg><text>a&nbsp;b</text></svg>",
         "reference to the undefined entity '&nbsp;': it is not declared in the document, and external DTDs are not "
         "read at line 2, column 13"},
        {"an entity without a DTD", "<svg>&nbsp;</svg>", "reference to the undefined entity '&nbsp;' at line 1, column 6"},
        {"an entity in an attribute with a DTD", "<!DOCTYPE svg SYSTEM 'svg.dtd'><svg a='&nbsp;'/>",
         "reference to the undefined entity '&nbsp;': it is not declared in the document, and external DTDs are not "
         "read at line 1, column 40"},
    };
    for (const Message& c : cases) {
        auto doc = Document::parse(c.xml);
        ASSERT_FALSE(doc.has_value()) << c.name;
        EXPECT_EQ(doc.error().message, c.message) << c.name;
    }
}

// A name of 100,000 letters is no fault in itself, but a message quotes only its first 64 bytes
// and then "...", so that an error stays short whatever the input holds.
TEST(XmlMessages, QuoteLongNamesCut) {
    const std::string name(100'000, 'n');
    const std::string cut = std::string(64, 'n') + "...";
    // The positions still count the full name. In the second row '<', the name and '>' fill
    // 100,002 columns, so the text ends at 100,003. In the last row the first name starts at
    // column 4 and ends at 100,003, "='1' " takes five more, and the repeated name starts at
    // 100,009.
    const struct {
        // Owned strings here, not views, because the texts are put together at run time.
        std::string xml;
        std::string message;
    } cases[] = {
        {"<r>&" + name + ";</r>", "reference to the undefined entity '&" + cut + ";' at line 1, column 4"},
        {"<" + name + ">", "unexpected end of text: <" + cut + "> is not closed at line 1, column 100003"},
        {"<r></" + name + "></r>", "the end tag </" + cut + "> does not match the start tag <r> at line 1, column 4"},
        {"<r " + name + "='1' " + name + "='2'/>", "the attribute '" + cut + "' is given twice at line 1, column 100009"},
    };
    for (const auto& c : cases) {
        auto doc = Document::parse(c.xml);
        ASSERT_FALSE(doc.has_value());
        EXPECT_EQ(doc.error().message, c.message);
    }
}

// The byte counts that size the reader's records, across the blocks where its counters are
// summed and with blocks that hold other characters (checked byte by byte, counted once).
TEST(XmlBytes, CountsBytesOfLongTexts) {
    for (const std::string_view filler : {"x", "\u00e9", "\t", "\u20ac\n"}) {
        // The sizes lie just below, at and just above multiples of 16 and 64. 63 * 64 is 4032 and
        // 255 * 16 is 4080; 255 is also the most that one byte can count to.
        for (const std::size_t size : {0u, 15u, 16u, 17u, 63u, 64u, 65u, 63u * 64u - 1u, 63u * 64u, 63u * 64u + 1u,
                                       255u * 16u - 1u, 255u * 16u, 255u * 16u + 1u, 100'003u}) {
            std::string text;
            // Every seventh place takes the filler and the rest mix the two counted characters:
            // with "x" the text begins "x<<=<<=x". A filler of several bytes can carry the text a
            // little past the size, so the one-byte fillers are those that hit it exactly. Size 0
            // leaves the text empty.
            for (std::size_t i = 0; text.size() < size; ++i) {
                if (i % 7 == 0) text += filler;
                else text += i % 3 == 0 ? '=' : '<';
            }
            // For a text without a fault the scan reports npos, and both counts must then equal a
            // plain std::count over the same bytes.
            const TextScan scan = scan_text(text);
            EXPECT_EQ(scan.invalid, std::string_view::npos) << size << " " << scan.why;
            EXPECT_EQ(scan.tags, static_cast<std::size_t>(std::count(text.begin(), text.end(), '<'))) << size;
            EXPECT_EQ(scan.equals, static_cast<std::size_t>(std::count(text.begin(), text.end(), '='))) << size;
        }
    }
}

// A fault is found at its byte wherever it lies against the steps of 64 and 16 bytes and the
// tail, also after a character that crosses a step's end.
TEST(XmlBytes, FindsFaultsAtEveryPlaceInABlock) {
    // The fault is expected at the first byte of a bad sequence, even where a later byte gives it
    // away: in "\xED\xA0\x80" the lead byte is reported, although only the second byte makes it a
    // surrogate.
    const struct {
        std::string_view fault;
        std::string_view why;
    } faults[] = {
        {"\x01", "a control character (byte 0x01) is not allowed"},
        {"\x7f\x1f", "a control character (byte 0x1f) is not allowed"},
        {"\xE9", "invalid UTF-8"},
        {"\xE2\x82", "invalid UTF-8"},  // a character cut short by the next byte
        {"\xED\xA0\x80", "invalid UTF-8 (an encoded surrogate)"},
        {"\xEF\xBF\xBE", "a character XML does not allow (U+FFFE or U+FFFF)"},
    };
    for (const auto& f : faults) {
        for (const std::string_view lead : {"", "\u20ac", "\xF0\x9F\x95\x90"}) {
            // 150 places take the fault across the step ends at 64 and 128 and on past them.
            for (std::size_t at = 0; at < 150; ++at) {
                std::string text(at, '<');
                // The lead overwrites the last bytes before the fault, so the length stays at the
                // chosen place. With the three-byte lead and place 65 it fills bytes 62 to 64 and
                // so crosses the step's end at 64. Where it doesn't fit, the text keeps only '<'.
                if (lead.size() <= at) text.replace(at - lead.size(), lead.size(), lead);
                // Byte 0x7f is allowed in XML 1.0, so in that pair the fault is the 0x1f one byte
                // further on.
                const std::size_t fault_at = text.size() + (f.fault.starts_with('\x7f') ? 1 : 0);
                text += f.fault;
                // Text after the fault keeps it from being the end of the input; for the cut-short
                // characters, the '=' is the byte that breaks the sequence.
                text += std::string(40, '=');
                const TextScan scan = scan_text(text);
                EXPECT_EQ(scan.invalid, fault_at) << f.why << " at " << at;
                EXPECT_EQ(scan.why, f.why) << at;
            }
        }
    }
}

}  // namespace
