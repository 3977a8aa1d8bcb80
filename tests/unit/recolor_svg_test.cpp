/*
 * Checks the recolouring of SVG text: colours inside named groups, and in the gradients those
 * groups refer to, are exchanged in place while all other bytes must stay as they were. The
 * helpers build requests (fill, tint), wrap a fragment in a root element (svg) and run recolor_svg
 * (recolor_ok), so that a test can compare whole documents. Other tests take single stages:
 * build_recolor_targets prepares the requests, collect_paint_ranges locates paint values in the
 * raw text, read_hex_color parses a colour and color_text formats one. Parse errors and log
 * warnings have tests of their own.
 */
#include "core/src/svg/recolor.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessavane::core::Color;
using tessavane::core::metadata::TintSpec;
using namespace tessavane::core::svg;
namespace tlog = tessavane::platform::log;

namespace {

// The flag picks the mode: when it is true the third member is the colour to paint with, whatever
// was drawn before, and the fourth stays value-initialised. build_recolor_targets turns such a
// spec into RecolorMode::Exact.
TintSpec fill(std::vector<std::string> ids, Color c) { return TintSpec{std::move(ids), true, c, {}}; }
// With the flag off, the third member is the colour to start from and the fourth the one to end
// at, which becomes RecolorMode::Shift. The argument order matters, as the result depends on the
// difference between the two; equal colours make the request ineffective.
TintSpec tint(std::vector<std::string> ids, Color from, Color to) {
    return TintSpec{std::move(ids), false, from, to};
}

constexpr Color RED{0xff, 0x00, 0x00};
// Made of doubled digits, so the drawings below can write the same colour as #3c3 or #33cc33, in
// upper or lower case.
constexpr Color GREEN{0x33, 0xcc, 0x33};
// Lighter than GREEN, so a tint from GREEN to it exercises the rule that a tint does not raise
// lightness.
constexpr Color YELLOW{0xff, 0xff, 0x00};
// Has practically no chroma. As the source of a tint it makes colours take the target's hue and
// chroma, where a coloured source would shift them.
constexpr Color GREY{0x80, 0x80, 0x80};

// Declares the xlink prefix on the root, without which bodies using xlink:href or xlink:fill would
// not be namespace-well-formed. The body may hold several sibling elements, since the root
// encloses them.
std::string svg(std::string_view body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\">" +
           std::string(body) + "</svg>";
}

std::string recolor_ok(std::string_view text, const std::vector<TintSpec>& specs) {
    auto out = recolor_svg(text, specs);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a string. The streamed error() is evaluated only when the
    // check fails, so it is not read from a result that holds text.
    EXPECT_TRUE(out.has_value()) << out.error();
    // After a failure the caller gets an empty string and goes on, so a table test still runs its
    // remaining cases.
    return out.value_or("");
}

}  // namespace

// Replacements may change the length of the text: #3C3 has 4 bytes and #ff0000 has 7, so
// everything after the first edit moves by 3. Cases with a second colour further on show that
// later edits still land on the right bytes of the source text.
TEST(RecolorSvg, ReplacesExactlyTheColourBytes) {
    struct Case {
        const char* what;
        std::vector<TintSpec> specs;
        std::string in;
        std::string out;
    };
    // Results are written in the long lower-case form even if the colour itself does not change:
    // #000 under the grey tint comes out as #000000. Where requests overlap, list order decides
    // and not nesting: with "in" before "out", #222 turns red and the later green request leaves
    // it, while #111 and #333 in the outer group turn green.
    const Case cases[] = {
        {"fill: attribute and style declaration, other bytes kept",
         {fill({"h"}, RED)},
         svg(R"~(<g id="h"><path fill="#3C3" style="stroke: #33CC33; opacity: 0.5"/></g>)~"),
         svg(R"~(<g id="h"><path fill="#ff0000" style="stroke: #ff0000; opacity: 0.5"/></g>)~")},
        {"fill with the colour already there still writes the lower-case form",
         {fill({"h"}, GREEN)},
         svg(R"~(<g id="h"><path fill="#33CC33"/></g>)~"),
         svg(R"~(<g id="h"><path fill="#33cc33"/></g>)~")},
        {"white space around a value stays",
         {fill({"h"}, RED)},
         svg(R"~(<g id="h"><path fill="  #3c3 " style=" fill :	#3c3 ;"/></g>)~"),
         svg(R"~(<g id="h"><path fill="  #ff0000 " style=" fill :	#ff0000 ;"/></g>)~")},
        {"tint to red: the source and a darker shade",
         {tint({"h"}, GREEN, RED)},
         svg(R"~(<g id="h"><path fill="#33cc33" stroke="#1fa81f"/></g>)~"),
         svg(R"~(<g id="h"><path fill="#ff0000" stroke="#d20001"/></g>)~")},
        {"tint to a lighter colour keeps the lightness",
         {tint({"h"}, GREEN, YELLOW)},
         svg(R"~(<g id="h"><path fill="#33cc33"/></g>)~"),
         svg(R"~(<g id="h"><path fill="#b2b200"/></g>)~")},
        {"tint from a grey: white and black stay, the grey becomes the red of its own lightness",
         {tint({"h"}, GREY, RED)},
         svg(R"~(<g id="h"><path fill="#ffffff" stroke="#000"/><path fill="#808080"/></g>)~"),
         svg(R"~(<g id="h"><path fill="#ffffff" stroke="#000000"/><path fill="#f00000"/></g>)~")},
        {"values that are no #rgb or #rrggbb colour are never changed",
         {fill({"h"}, RED)},
         svg(R"~(<g id="h"><path fill="white" stroke="none"/><path fill="rgb(0,0,0)"/>)~"
             R"~(<path fill="#33cc33ff" stroke="currentColor"/><path fill="#3c3c"/>)~"
             R"~(<path fill="#3cg"/><path style="fill:hsl(1,2%,3%)"/></g>)~"),
         svg(R"~(<g id="h"><path fill="white" stroke="none"/><path fill="rgb(0,0,0)"/>)~"
             R"~(<path fill="#33cc33ff" stroke="currentColor"/><path fill="#3c3c"/>)~"
             R"~(<path fill="#3cg"/><path style="fill:hsl(1,2%,3%)"/></g>)~")},
        {"only the named group and its descendants",
         {fill({"h"}, RED)},
         svg(R"~(<path fill="#111"/><g id="h" fill="#222"><g><path stroke="#333"/></g></g>)~"
             R"~(<path fill="#444"/>)~"),
         svg(R"~(<path fill="#111"/><g id="h" fill="#ff0000"><g><path stroke="#ff0000"/></g></g>)~"
             R"~(<path fill="#444"/>)~")},
        {"other properties and prefixed attributes are not paint",
         {fill({"h"}, RED)},
         svg(R"~(<g id="h"><path Fill="#111" stop-color="#222" color="#333" xlink:fill="#444")~"
             R"~( style="FILL:#555;stroke-width:#666;fill-opacity:#777"/></g>)~"),
         svg(R"~(<g id="h"><path Fill="#111" stop-color="#222" color="#333" xlink:fill="#444")~"
             R"~( style="FILL:#555;stroke-width:#666;fill-opacity:#777"/></g>)~")},
        {"declarations without a colon are skipped, later ones still read",
         {fill({"h"}, RED)},
         svg(R"~(<g id="h"><path style="fill;;stroke:#123;fill:#456:x"/></g>)~"),
         svg(R"~(<g id="h"><path style="fill;;stroke:#ff0000;fill:#456:x"/></g>)~")},
        {"a missing id changes nothing, the next id still counts",
         {fill({"nope", "h"}, RED)},
         svg(R"~(<g id="h"><path fill="#123"/></g>)~"),
         svg(R"~(<g id="h"><path fill="#ff0000"/></g>)~")},
        {"the first target that reaches a value wins",
         {fill({"h"}, RED), fill({"h", "i"}, GREEN)},
         svg(R"~(<g id="h"><path fill="#123"/></g><g id="i"><path fill="#456"/></g>)~"),
         svg(R"~(<g id="h"><path fill="#ff0000"/></g><g id="i"><path fill="#33cc33"/></g>)~")},
        {"a tint whose two colours are equal is dropped",
         {tint({"h"}, RED, RED), fill({"i"}, GREEN)},
         svg(R"~(<g id="h"><path fill="#123"/></g><g id="i"><path fill="#456"/></g>)~"),
         svg(R"~(<g id="h"><path fill="#123"/></g><g id="i"><path fill="#33cc33"/></g>)~")},
        {"a group inside one an earlier target named keeps the earlier colour; the rest of the outer changes",
         {fill({"in"}, RED), fill({"out"}, GREEN)},
         svg(R"~(<g id="out"><path fill="#111"/><g id="in"><path fill="#222"/></g><path stroke="#333"/></g>)~"),
         svg(R"~(<g id="out"><path fill="#33cc33"/><g id="in"><path fill="#ff0000"/></g><path stroke="#33cc33"/></g>)~")},
        {"inner and outer group in one request, either order, and a repeated id",
         {fill({"in", "out", "in"}, RED), tint({"out2", "in2", "out2"}, GREEN, RED)},
         svg(R"~(<g id="out"><path fill="#111"/><g id="in"><path fill="#222"/></g><path stroke="#333"/></g>)~"
             R"~(<g id="out2"><path fill="#33cc33"/><g id="in2"><path fill="#1fa81f"/></g><path stroke="#3c3"/></g>)~"),
         svg(R"~(<g id="out"><path fill="#ff0000"/><g id="in"><path fill="#ff0000"/></g><path stroke="#ff0000"/></g>)~"
             R"~(<g id="out2"><path fill="#ff0000"/><g id="in2"><path fill="#d20001"/></g><path stroke="#ff0000"/></g>)~")},
        {"a byte order mark before the document counts in the offsets",
         {fill({"h"}, RED)},
         "\xEF\xBB\xBF" + svg(R"~(<g id="h"><path fill="#123" stroke="#456"/></g>)~"),
         "\xEF\xBB\xBF" + svg(R"~(<g id="h"><path fill="#ff0000" stroke="#ff0000"/></g>)~")},
        {"line breaks inside a style value (normalised when read) keep their bytes",
         {fill({"h"}, RED)},
         svg("<g id=\"h\"><path style=\"fill:#123;\r\n\tstroke:\r\n#456\r\n\" d=\"M0\r\n0\"/></g>"),
         svg("<g id=\"h\"><path style=\"fill:#ff0000;\r\n\tstroke:\r\n#ff0000\r\n\" d=\"M0\r\n0\"/></g>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole document is compared, so a changed blank, quote or line break fails the case
        // just as a wrong colour does.
        EXPECT_EQ(recolor_ok(c.in, c.specs), c.out);
    }
}

// An ineffective request must return before the parser runs. Success on text that no XML parser
// accepts is the evidence for that.
TEST(RecolorSvg, NoEffectiveTargetReturnsTheTextUnparsed) {
    // The path and the group are never closed and the root's end tag lacks its '>', so parsing
    // this would give an error.
    const std::string broken = "<svg><g id=\"h\"><path fill=\"#3c3\"></svg";
    // Two ways to end up without a target: no request at all, and a tint from a colour to itself,
    // which build_recolor_targets drops.
    for (const std::vector<TintSpec>& specs :
         {std::vector<TintSpec>{}, std::vector<TintSpec>{tint({"h"}, GREEN, GREEN)}}) {
        auto out = recolor_svg(broken, specs);
        // Fatal, because the next line dereferences the result, which is undefined if it holds an
        // error.
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, broken);
    }
}

TEST(RecolorSvg, TextThatIsNoXmlFails) {
    // The end tag of the root meets a group that is still open. The fill has to be an effective
    // request here, otherwise the text would be returned without being parsed.
    auto out = recolor_svg("<svg><g id=\"h\"></svg>", std::vector<TintSpec>{fill({"h"}, RED)});
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().starts_with("Failed to parse SVG: ")) << out.error();
    // Something must follow the fixed prefix, so that the message also carries a reason.
    EXPECT_GT(out.error().size(), std::string("Failed to parse SVG: ").size());
}

// A paint value of the form url(#id) leads to a gradient, and from one without stops along href or
// xlink:href to the next. The colours changed are the stop-color values at the end of that chain,
// which may lie outside the named group; the reference itself stays as written.
TEST(RecolorSvg, GradientReferences) {
    struct Case {
        const char* what;
        std::vector<TintSpec> specs;
        std::string in;
        std::string out;
    };
    // One gradient for each way a chain can go. "base" has stops of its own, with the colour in an
    // attribute, in a style and as a name; "id37" borrows them. "self" and "dangling" lead
    // nowhere. The href of "far" ends in #base but names another document, so the stops of the
    // local "base" must not be taken for it.
    const std::string defs =
        R"~(<defs><linearGradient id="base"><stop offset="0" stop-color="#111" stop-opacity="0.2"/>)~"
        R"~(<stop offset="1" style="stop-color: #222; stop-opacity: 1"/><stop stop-color="white"/>)~"
        R"~(</linearGradient><linearGradient id="id37" xlink:href="#base"/>)~"
        R"~(<radialGradient id="own"><stop stop-color="#333"/></radialGradient>)~"
        R"~(<linearGradient id="self" href="#self"/><linearGradient id="dangling" href="#gone"/>)~"
        R"~(<linearGradient id="far" href="http://example.com/#base"/></defs>)~";
    // Differs from defs in two values, #111 and #222, both now #ff0000. The named colour white is
    // no hex colour and stays, and so does #333 in "own", which no path refers to.
    const std::string base_red =
        R"~(<defs><linearGradient id="base"><stop offset="0" stop-color="#ff0000" stop-opacity="0.2"/>)~"
        R"~(<stop offset="1" style="stop-color: #ff0000; stop-opacity: 1"/><stop stop-color="white"/>)~"
        R"~(</linearGradient><linearGradient id="id37" xlink:href="#base"/>)~"
        R"~(<radialGradient id="own"><stop stop-color="#333"/></radialGradient>)~"
        R"~(<linearGradient id="self" href="#self"/><linearGradient id="dangling" href="#gone"/>)~"
        R"~(<linearGradient id="far" href="http://example.com/#base"/></defs>)~";
    // The gradient used twice is tested with a tint because a fill gives the same colour however
    // often it is applied, while the result of a tint depends on the colour it starts from. In the
    // case with two references into one chain, "h" reaches the stop of "c" through "b" and turns
    // it red; "i" arrives there later through "a" and "b", changes nothing on it, yet still
    // recolours its own stroke.
    const Case cases[] = {
        {"url('#id37') follows the href chain to the stops; offsets and opacities stay",
         {fill({"h"}, RED)},
         svg(defs + R"~(<g id="h"><path fill="url('#id37')"/></g>)~"),
         svg(base_red + R"~(<g id="h"><path fill="url('#id37')"/></g>)~")},
        {"a reference in a style declaration, with blanks and double quotes",
         {fill({"h"}, RED)},
         svg(defs + R"~(<g id="h"><path style="stroke: url( &quot;#base&quot; ) red"/></g>)~"),
         svg(base_red + R"~(<g id="h"><path style="stroke: url( &quot;#base&quot; ) red"/></g>)~")},
        {"a gradient used twice by one target is replaced once, by its first colour",
         {tint({"h"}, GREEN, RED)},
         svg(R"~(<defs><linearGradient id="g"><stop stop-color="#33cc33"/></linearGradient></defs>)~"
             R"~(<g id="h"><path fill="url(#g)" stroke="url(#g)"/></g>)~"),
         svg(R"~(<defs><linearGradient id="g"><stop stop-color="#ff0000"/></linearGradient></defs>)~"
             R"~(<g id="h"><path fill="url(#g)" stroke="url(#g)"/></g>)~")},
        {"a gradient used by two targets keeps the colours of the first",
         {fill({"h"}, RED), fill({"i"}, GREEN)},
         svg(R"~(<defs><linearGradient id="g"><stop stop-color="#123"/></linearGradient></defs>)~"
             R"~(<g id="h"><path fill="url(#g)"/></g><g id="i"><path fill="url(#g)"/></g>)~"),
         svg(R"~(<defs><linearGradient id="g"><stop stop-color="#ff0000"/></linearGradient></defs>)~"
             R"~(<g id="h"><path fill="url(#g)"/></g><g id="i"><path fill="url(#g)"/></g>)~")},
        {"a gradient inside the group but referenced by nothing stays",
         {fill({"h"}, RED)},
         svg(R"~(<g id="h"><linearGradient id="g"><stop stop-color="#123"/></linearGradient>)~"
             R"~(<path fill="#456"/></g>)~"),
         svg(R"~(<g id="h"><linearGradient id="g"><stop stop-color="#123"/></linearGradient>)~"
             R"~(<path fill="#ff0000"/></g>)~")},
        {"self reference, dangling and non-local chains, missing ids, malformed urls: no change",
         {fill({"h"}, RED)},
         svg(defs + R"~(<g id="h"><path fill="url(#self)" stroke="url(#dangling)"/>)~"
                    R"~(<path fill="url(#far)" stroke="url(#missing)"/><path fill="url(#base"/>)~"
                    R"~(<path fill="url(base)" stroke="url()"/><path fill="URL(#base)"/></g>)~"),
         svg(defs + R"~(<g id="h"><path fill="url(#self)" stroke="url(#dangling)"/>)~"
                    R"~(<path fill="url(#far)" stroke="url(#missing)"/><path fill="url(#base"/>)~"
                    R"~(<path fill="url(base)" stroke="url()"/><path fill="URL(#base)"/></g>)~")},
        {"two references into one chain: the first target that reaches its stops wins",
         {fill({"h"}, RED), fill({"i"}, GREEN)},
         svg(R"~(<linearGradient id="a" href="#b"/><linearGradient id="b" href="#c"/>)~"
             R"~(<linearGradient id="c"><stop stop-color="#123"/></linearGradient>)~"
             R"~(<g id="h"><path fill="url(#b)"/></g><g id="i"><path fill="url(#a)" stroke="#456"/></g>)~"),
         svg(R"~(<linearGradient id="a" href="#b"/><linearGradient id="b" href="#c"/>)~"
             R"~(<linearGradient id="c"><stop stop-color="#ff0000"/></linearGradient>)~"
             R"~(<g id="h"><path fill="url(#b)"/></g><g id="i"><path fill="url(#a)" stroke="#33cc33"/></g>)~")},
        {"a cycle of two gradients without stops ends",
         {fill({"h"}, RED)},
         svg(R"~(<linearGradient id="a" href="#b"/><linearGradient id="b" href="#a"/>)~"
             R"~(<g id="h"><path fill="url(#a)"/></g>)~"),
         svg(R"~(<linearGradient id="a" href="#b"/><linearGradient id="b" href="#a"/>)~"
             R"~(<g id="h"><path fill="url(#a)"/></g>)~")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(recolor_ok(c.in, c.specs), c.out);
    }
}

// Ids are looked up among the drawing's elements, skipping the metadata element and also a
// tessavane element that stands directly under the root.
TEST(RecolorSvg, LookUpsSkipTheClockMetadata) {
    // The metadata comes first and its tint carries the group's id, as does an element of a
    // gradient's id; both must be passed over for the drawing's own elements.
    const std::string in = svg(
        R"~(<metadata><tessavane><tint id="hand" from="#33cc33" value="$color"/>)~"
        R"~(<show id="g"/></tessavane></metadata>)~"
        R"~(<tessavane><fill id="hand" value="$x"/></tessavane>)~"
        R"~(<defs><linearGradient id="g"><stop stop-color="#33cc33"/></linearGradient></defs>)~"
        R"~(<g id="hand"><path fill="#33cc33" stroke="url(#g)"/></g>)~");
    // Two values differ from the input: the stop's colour and the path's fill. Had "hand" resolved
    // to the tint or fill element, the path would still be #33cc33, and had "g" resolved to the
    // show element, no stop would have been found.
    const std::string out = svg(
        R"~(<metadata><tessavane><tint id="hand" from="#33cc33" value="$color"/>)~"
        R"~(<show id="g"/></tessavane></metadata>)~"
        R"~(<tessavane><fill id="hand" value="$x"/></tessavane>)~"
        R"~(<defs><linearGradient id="g"><stop stop-color="#ff0000"/></linearGradient></defs>)~"
        R"~(<g id="hand"><path fill="#ff0000" stroke="url(#g)"/></g>)~");
    EXPECT_EQ(recolor_ok(in, {tint({"hand"}, GREEN, RED)}), out);
}

// A parser hands out decoded values, but edits are made in the raw text, where the same value can
// be longer. In the first case &#59; takes 5 bytes and decodes to 1; two of them stand before the
// stroke's colour, so an offset counted in the decoded style would fall 8 bytes short.
TEST(RecolorSvg, ReferencesInsideValuesNeverShiftAnOffset) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Separators count after decoding, colours as written: &#59; and &#58; split like ';' and ':',
    // but &#35;123 is no colour although it decodes to #123. In the last case the four characters
    // of data-x take 9 bytes in UTF-8 and the one in content takes 3, so counting characters would
    // miss the fill's colour by 7 bytes.
    const Case cases[] = {
        {"a character reference for ';' inside a style separates like ';'",
         svg(R"~(<g id="h"><path style="fill:#3C3&#59;font-family:A&#59;B;stroke:#33CC33"/></g>)~"),
         svg(R"~(<g id="h"><path style="fill:#ff0000&#59;font-family:A&#59;B;stroke:#ff0000"/></g>)~")},
        {"references before the paint declarations",
         svg(R"~(<g id="h"><path style="font-family:&quot;A&amp;B&quot;;fill:#123" )~"
             R"~(title="&#x263A;&#9731;" fill="#456"/></g>)~"),
         svg(R"~(<g id="h"><path style="font-family:&quot;A&amp;B&quot;;fill:#ff0000" )~"
             R"~(title="&#x263A;&#9731;" fill="#ff0000"/></g>)~")},
        {"a colon written as a reference separates property and value",
         svg(R"~(<g id="h"><path style="fill&#58; #123"/></g>)~"),
         svg(R"~(<g id="h"><path style="fill&#58; #ff0000"/></g>)~")},
        {"a colour written with a reference is left as written",
         svg(R"~(<g id="h"><path fill="&#35;123" style="stroke:&#35;456"/></g>)~"),
         svg(R"~(<g id="h"><path fill="&#35;123" style="stroke:&#35;456"/></g>)~")},
        {"multi-byte characters before a value",
         svg(R"~(<g id="h"><path data-x="äöü☺" style="content:'☺';fill:#123"/></g>)~"),
         svg(R"~(<g id="h"><path data-x="äöü☺" style="content:'☺';fill:#ff0000"/></g>)~")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(recolor_ok(c.in, {fill({"h"}, RED)}), c.out);
    }
}

TEST(RecolorSvg, ElementsFromEntityTextAreLeftAsWritten) {
    // The entity's path has no bytes of its own in the text: it stays, the reference stays, and the
    // group's own path is recoloured at the right place.
    const std::string in =
        "<!DOCTYPE svg [<!ENTITY hand '<path fill=\"#123\"/>'>]>\n" +
        svg(R"~(<g id="h">&hand;<path fill="#456"/>&hand;</g>)~");
    // The own path stands after a first reference on purpose. &hand; has 6 bytes and its expansion
    // 19, so a position taken from the expanded text would be 13 bytes too far.
    const std::string out =
        "<!DOCTYPE svg [<!ENTITY hand '<path fill=\"#123\"/>'>]>\n" +
        svg(R"~(<g id="h">&hand;<path fill="#ff0000"/>&hand;</g>)~");
    EXPECT_EQ(recolor_ok(in, {fill({"h"}, RED)}), out);
}

// Works one level below recolor_svg: the ranges cover paint values of any kind, colours or not, so
// "red" and a bare &amp; are reported as well. Whether a value can be replaced is decided from its
// bytes afterwards.
TEST(CollectPaintRanges, RangesOnTheRawBytes) {
    struct Case {
        const char* element;
        std::vector<std::string> values;  // the bytes of each range, in order
    };
    // Ranges follow the order in the text, across attributes and the declarations inside a style.
    // An empty declaration such as "fill:" still yields a range, of length zero. In the case with
    // &amp;fill the decoded property is "&fill" and no paint; splitting the raw text at the ';'
    // that ends &amp; would wrongly report #3.
    const Case cases[] = {
        {R"~(<path fill=" #123 " stroke="red"/>)~", {"#123", "red"}},
        {R"~(<path style="stroke:#1;fill: #2 ;fill:" fill="#3"/>)~", {"#1", "#2", "", "#3"}},
        {R"~(<path style="a:b;c" />)~", {}},
        {R"~(<path style="fill:&#35;1&#59;stroke:#2"/>)~", {"&#35;1", "#2"}},
        {R"~(<path style="stroke&#58;#2;&amp;fill:#3"/>)~", {"#2"}},
        {R"~(<path fill="&amp;" stroke="a&amp;b"/>)~", {"&amp;", "a&amp;b"}},
        // Unicode white space (no-break space, em space, ideographic space) is trimmed too.
        {"<path fill=\"\u00a0#123\u2003\" style=\"\u3000stroke\u00a0:\u2003#456\u00a0\"/>", {"#123", "#456"}},
    };
    constexpr std::string_view NAMES[] = {"fill", "stroke"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        auto doc = xml::Document::parse(std::string("<svg>") + c.element + "</svg>");
        ASSERT_TRUE(doc.has_value()) << doc.error().message;
        // Nothing stands between the root's start tag and the element, not even white space, so
        // the first child is the element under test and no text node.
        xml::Node path = doc->root_element().first_child();
        std::vector<std::string> got;
        // Slicing the document's own text shows the bytes as written, references included, which
        // is what an edit would overwrite.
        for (ByteRange r : collect_paint_ranges(path, NAMES)) got.emplace_back(doc->slice(r));
        EXPECT_EQ(got, c.values);
    }
}

// Accepts '#' followed by exactly three or six hex digits. A short form doubles its digits, so
// #3c3 reads as 33, cc, 33. Nothing is trimmed: " #3c3" is refused, and surrounding white space
// has to be removed beforehand, as collect_paint_ranges does.
TEST(ReadHexColor, Forms) {
    struct Case {
        const char* text;
        std::optional<Color> color;
    };
    const Case cases[] = {
        {"#3c3", Color{0x33, 0xcc, 0x33}},
        {"#3C3", Color{0x33, 0xcc, 0x33}},
        {"#012E0e", Color{0x01, 0x2e, 0x0e}},
        {"#fff", Color{255, 255, 255}},
        {"#000000", Color{0, 0, 0}},
        {"3c3", std::nullopt},
        {"#3c", std::nullopt},
        {"#3c3c", std::nullopt},
        {"#33cc33ff", std::nullopt},
        {"#33cc3g", std::nullopt},
        {" #3c3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_hex_color(c.text), c.color);
    }
    // The writer pads to two digits per channel: 0x0a must give "0a", or the text would have five
    // digits and no longer be a colour.
    EXPECT_EQ(color_text(Color{0x0a, 0xbc, 0xff}), "#0abcff");
}

// Problems with ids and gradients are logged and do not make the call fail. The bodies hold no hex
// colour that could be replaced, so the text must come back unchanged in every case.
TEST(RecolorSvg, Warnings) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> ids;
        std::vector<std::string> messages;
    };
    // None of these gradients has a stop, so a reference to one can fail in just the way its href
    // dictates. An empty href counts as no reference at all.
    const std::string grads =
        R"~(<linearGradient id="self" href="#self"/><linearGradient id="dangling" href="#gone"/>)~"
        R"~(<linearGradient id="far" xlink:href="other.svg#g"/><linearGradient id="bare"/>)~"
        R"~(<linearGradient id="empty" href=""/>)~";
    // Warnings come in the order of the request or the drawing and are not merged when repeated. A
    // gradient warning names the id used in the paint value: for p, q, gone it says p, although
    // gone is what is missing. Chains that run into a cycle stay silent, whether they start in it
    // (y, z, y) or before it (x, y, z, y).
    const Case cases[] = {
        {"one warning per missing id", R"~(<g id="h"/>)~", {"a", "h", "b"},
         {"Recolor target a not found in the drawing", "Recolor target b not found in the drawing"}},
        {"an id that only the metadata holds is missing",
         R"~(<metadata><tessavane><tint id="m" from="#000000" value="x"/></tessavane></metadata>)~",
         {"m"},
         {"Recolor target m not found in the drawing"}},
        {"a missing gradient", R"~(<g id="h"><path fill="url(#nope)"/></g>)~", {"h"},
         {"Gradient nope not found or has no stops"}},
        {"a gradient referring to itself without stops: no warning",
         grads + R"~(<g id="h"><path fill="url(#self)"/></g>)~", {"h"}, {}},
        {"a chain to a missing id", grads + R"~(<g id="h"><path fill="url(#dangling)"/></g>)~", {"h"},
         {"Gradient dangling not found or has no stops"}},
        {"a chain to another file", grads + R"~(<g id="h"><path stroke="url(#far)"/></g>)~", {"h"},
         {"Gradient far not found or has no stops"}},
        {"no stops and no reference", grads + R"~(<g id="h"><path fill="url(#bare)" stroke="url(#empty)"/></g>)~",
         {"h"},
         {"Gradient bare not found or has no stops", "Gradient empty not found or has no stops"}},
        {"every reference to a missing gradient warns",
         R"~(<g id="h"><path fill="url(#nope)"/><path stroke="url(#nope)"/></g>)~", {"h"},
         {"Gradient nope not found or has no stops", "Gradient nope not found or has no stops"}},
        {"a chain ending at a missing id warns for each reference, named as referenced",
         R"~(<linearGradient id="p" href="#q"/><linearGradient id="q" href="#gone"/>)~"
         R"~(<g id="h"><path fill="url(#p)" stroke="url(#q)"/><path fill="url(#p)"/></g>)~", {"h"},
         {"Gradient p not found or has no stops", "Gradient q not found or has no stops",
          "Gradient p not found or has no stops"}},
        {"a chain running into a cycle, from two starts: no warning",
         R"~(<linearGradient id="x" href="#y"/><linearGradient id="y" href="#z"/><linearGradient id="z" href="#y"/>)~"
         R"~(<g id="h"><path fill="url(#x)" stroke="url(#y)"/></g>)~", {"h"}, {}},
        {"a malformed reference: no warning", R"~(<g id="h"><path fill="url(#x" stroke="url(x)"/></g>)~", {"h"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to exist before the call to see its records. At level "trace" it would also pick up
        // finer messages, and these would fail the level check below.
        tlog::Capture capture("trace");
        const std::string in = svg(c.body);
        EXPECT_EQ(recolor_ok(in, {fill(c.ids, RED)}), in);
        std::vector<std::string> messages;
        for (const auto& r : capture.records()) {
            EXPECT_EQ(r.level, tlog::Level::Warn);
            EXPECT_EQ(r.target, "tessavane_core::svg::recolor");
            messages.push_back(r.message);
        }
        EXPECT_EQ(messages, c.messages);
    }
}

TEST(BuildRecolorTargets, ModesInOrderAndDroppedTints) {
    const std::vector<TintSpec> specs = {fill({"a"}, RED), tint({"b"}, GREEN, GREEN), tint({"c", "d"}, GREEN, YELLOW)};
    std::vector<RecolorTarget> targets = build_recolor_targets(specs);
    // Fatal, since the lines below index both elements. The dropped tint leaves no gap: targets[1]
    // comes from specs[2].
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].mode, RecolorMode::Exact);
    EXPECT_EQ(targets[0].color, RED);
    ASSERT_EQ(targets[0].ids.size(), 1u);
    // Equal addresses mean that a target refers to the ids inside its spec, so the specs must
    // outlive the targets built from them.
    EXPECT_EQ(targets[0].ids.data(), specs[0].ids.data());  // borrowed, not copied
    EXPECT_EQ(targets[1].mode, RecolorMode::Shift);
    EXPECT_EQ(std::vector<std::string>(targets[1].ids.begin(), targets[1].ids.end()),
              (std::vector<std::string>{"c", "d"}));
    Oklch green = srgb_to_oklch(GREEN);
    Oklch yellow = srgb_to_oklch(YELLOW);
    // Compared exactly and not within a tolerance: the target must carry what srgb_to_oklch
    // returns for the same colour, with no rounding on the way.
    EXPECT_EQ(targets[1].source.L, green.L);
    EXPECT_EQ(targets[1].source.C, green.C);
    EXPECT_EQ(targets[1].source.h, green.h);
    EXPECT_EQ(targets[1].target.L, yellow.L);
    EXPECT_EQ(targets[1].target.C, yellow.C);
    EXPECT_EQ(targets[1].target.h, yellow.h);
    // A fill is kept even when its colour is the one already drawn: it still normalises the text.
    EXPECT_EQ(build_recolor_targets(std::vector<TintSpec>{fill({"a"}, GREEN)}).size(), 1u);
}

// Walking the chain afresh for each reference would take about 267 million steps for a single
// request: 6667 paths start at g0 and pass 20000 links, the other 13333 pass about 10000 on
// average. The 20000 further requests would multiply that again.
TEST(RecolorSvg, RequestsBuiltToMultiplyTheWork) {
    // A drawing whose gradients form one long href chain that every path references, recoloured by
    // one request naming the group over and over and by thousands of requests on the same group.
    // However the requests overlap, each colour gets its first replacement, in one pass.
    constexpr int N = 20000;
    std::string in = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
    std::string out = in;
    // Gradient i points to i + 1, so g0 is 20000 links away from the only stop, which sits in the
    // last gradient. Both strings receive the same text here; they differ just in the stop's
    // colour and the strokes.
    for (int i = 0; i < N; ++i) {
        std::string g = "<linearGradient id=\"g" + std::to_string(i) + "\" href=\"#g" + std::to_string(i + 1) + "\"/>";
        in += g;
        out += g;
    }
    const std::string last = "<linearGradient id=\"g" + std::to_string(N) + "\">";
    in += last + "<stop stop-color=\"#123\"/></linearGradient><g id=\"h\">";
    out += last + "<stop stop-color=\"#ff0000\"/></linearGradient><g id=\"h\">";
    for (int i = 0; i < N; ++i) {
        // Every third path starts at the head of the chain and the rest at their own link, which
        // mixes repeated references with ones that join the chain midway.
        const std::string ref = "<path fill=\"url(#g" + std::to_string(i % 3 == 0 ? 0 : i) + ")\" stroke=\"";
        in += ref + "#456\"/>";
        out += ref + "#ff0000\"/>";
    }
    in += "</g></svg>";
    out += "</g></svg>";

    // Parentheses choose the constructor that takes a count, giving the id "h" 20000 times in one
    // request.
    std::vector<TintSpec> specs{fill(std::vector<std::string>(N, "h"), RED)};
    // GREEN and YELLOW differ, so none of these tints is dropped beforehand. They come after the
    // fill and find its colours already claimed, which is why no trace of them appears in the
    // expected text.
    specs.insert(specs.end(), N, tint({"h"}, GREEN, YELLOW));
    EXPECT_EQ(recolor_ok(in, specs), out);
}
