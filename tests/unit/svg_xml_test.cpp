/*
 * Runs the XML reader over small hand-written texts and a few very large ones, and checks the
 * tree, the byte ranges, the decoded values and the error positions it gives. Tests of good input
 * mostly go through parse_ok, then reach nodes by key with find, by id or by links, and compare
 * doc.slice of a range with the literal source. Tests of bad input call Document::parse directly
 * and look for part of the message. Content that comes out of an entity has the range of the
 * reference in the document and is not editable, a rule that several tests rely on.
 */
#include "core/src/svg/xml.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tessavane::core::svg;
using namespace tessavane::core::svg::xml;
using namespace std::string_view_literals;

namespace {

// A failed parse is recorded as a test failure without stopping the test, and the caller gets the
// document of "<x/>" instead, so later checks run on a real tree and may fail as well. Callers
// pass temporaries here, which works only because a Document does not point into the text it was
// given.
Document parse_ok(std::string_view text) {
    auto doc = Document::parse(text);
    if (!doc) ADD_FAILURE() << "parse failed: " << doc.error().message;
    // value_or evaluates its argument even when it is not needed, so "<x/>" is parsed on each call
    // and has to be a text the reader accepts.
    return std::move(doc).value_or(std::move(*Document::parse("<x/>")));
}

// The first node of a kind whose local name (or text) is `key`, in document order.
Node find(const Document& doc, NodeKind kind, std::string_view key = {}) {
    // Node ids run from 0 to node_count() - 1 in document order, so a plain count visits the whole
    // tree without following links.
    for (NodeId i = 0; i < doc.node_count(); ++i) {
        Node n = doc.node(i);
        if (n.kind() != kind) continue;
        // An empty key accepts the first node of the kind. Otherwise one match is enough, on the
        // local name for elements or on the decoded text for text, comments and CDATA.
        if (key.empty() || n.local_name() == key || n.text() == key) return n;
    }
    // Nothing matched: a default Node answers false to valid(), so callers check that before they
    // use the result.
    return {};
}

// One text with a byte order mark, a declaration, an internal subset, both kinds of quotes and
// each node kind the range test looks up. The '>' inside the quoted "x>y" must not end the subset,
// and the entity dot brings an element that is not written out in the body. Tests slice and search
// this text literally, so a change here has to be matched in their expected strings.
const char* const FULL =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
    "  <!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
    "  <!ENTITY dot \"<circle id='dot' r='1'/>\">\n"
    "  <!-- inside the subset -->\n"
    "  <!ATTLIST svg a CDATA \"x>y\">\n"
    "]>\n"
    "<!-- before -->\n"
    "<?app data here?>\n"
    "<svg xmlns=\"&ns_svg;\" xmlns:xlink='http://www.w3.org/1999/xlink' width='10mm' id=\"r&amp;t\">"
    "<g id=\"a\">A &lt; B<![CDATA[<raw> & ]]>&dot;</g>"
    "<use xlink:href=\"#a\"/>"
    "<!--in--><?pi?>"
    "</svg>\n"
    "<!-- after -->";

}  // namespace

// A node's range has to cover its source exactly, delimiters included, since slicing the document
// by it must give back the original bytes rather than the decoded text.
TEST(XmlReader, NodeRangesCoverTheirRawBytes) {
    Document doc = parse_ok(FULL);
    struct Case {
        NodeKind kind;
        std::string_view key;
        std::string_view slice;
        bool editable;
    };
    // The key is the decoded form and the slice the raw one: "A < B" is found, "A &lt; B" is
    // sliced. The predefined reference &lt; stays inside one editable text node, while &dot; makes
    // a circle whose slice is the reference itself. The doctype slice ends at the first "]>" in
    // FULL, with 2 added to take in those two characters; another "]>" placed earlier would cut it
    // short.
    const Case cases[] = {
        {NodeKind::Doctype, "svg", std::string_view(std::strstr(FULL, "<!DOCTYPE"), std::strstr(FULL, "]>") + 2 - std::strstr(FULL, "<!DOCTYPE")), true},
        {NodeKind::Comment, " before ", "<!-- before -->", true},
        {NodeKind::ProcessingInstruction, "app", "<?app data here?>", true},
        {NodeKind::Element, "g", "<g id=\"a\">A &lt; B<![CDATA[<raw> & ]]>&dot;</g>", true},
        {NodeKind::Text, "A < B", "A &lt; B", true},
        {NodeKind::CData, "<raw> & ", "<![CDATA[<raw> & ]]>", true},
        {NodeKind::Element, "circle", "&dot;", false},
        {NodeKind::Element, "use", "<use xlink:href=\"#a\"/>", true},
        {NodeKind::Comment, "in", "<!--in-->", true},
        {NodeKind::ProcessingInstruction, "pi", "<?pi?>", true},
        {NodeKind::Comment, " after ", "<!-- after -->", true},
    };
    for (const Case& c : cases) {
        Node n = find(doc, c.kind, c.key);
        // An assertion rather than an expectation, because the checks below would use a node that
        // does not exist.
        ASSERT_TRUE(n.valid()) << c.key;
        EXPECT_EQ(doc.slice(n.range()), c.slice) << c.key;
        EXPECT_EQ(n.editable(), c.editable) << c.key;
    }
    Node root = doc.root_element();
    std::string_view text = doc.text();
    // The root's range runs from the '<' of its start tag through its end tag; 6 is the length of
    // "</svg>".
    EXPECT_EQ(doc.slice(root.range()), text.substr(text.find("<svg"), text.find("</svg>") + 6 - text.find("<svg")));
    // The document node covers the whole text, so the prolog and the comment after the root belong
    // to it too.
    EXPECT_EQ(doc.document_node().range(), (ByteRange{0, text.size()}));
    // Comments inside the internal subset are no nodes.
    EXPECT_FALSE(find(doc, NodeKind::Comment, " inside the subset ").valid());
}

// An attribute has two ranges: range() takes in the name, the equals sign and the quotes, while
// value_range() is only what stands between the quotes, still undecoded.
TEST(XmlReader, AttributeRangesAndDecodedValues) {
    Document doc = parse_ok(FULL);
    struct Case {
        std::string_view element;
        std::string_view ns;
        std::string_view local;
        std::string_view value;
        std::string_view whole;
        std::string_view raw_value;
    };
    // For id the value is "r&t" but its raw form is "r&amp;t", so lengths in the two forms differ.
    // Namespace declarations are ordinary attributes in XMLNS_NAMESPACE: the default one has the
    // local name "xmlns", a prefixed one the name of its prefix.
    const Case cases[] = {
        {"svg", "", "width", "10mm", "width='10mm'", "10mm"},
        {"svg", "", "id", "r&t", "id=\"r&amp;t\"", "r&amp;t"},
        {"svg", XMLNS_NAMESPACE, "xmlns", SVG_NAMESPACE, "xmlns=\"&ns_svg;\"", "&ns_svg;"},
        {"svg", XMLNS_NAMESPACE, "xlink", XLINK_NAMESPACE, "xmlns:xlink='http://www.w3.org/1999/xlink'",
         "http://www.w3.org/1999/xlink"},
        {"use", XLINK_NAMESPACE, "href", "#a", "xlink:href=\"#a\"", "#a"},
    };
    for (const Case& c : cases) {
        Node e = find(doc, NodeKind::Element, c.element);
        ASSERT_TRUE(e.valid());
        const Attribute* a = e.attribute(c.ns, c.local);
        ASSERT_NE(a, nullptr) << c.local;
        EXPECT_EQ(a->value(), c.value);
        EXPECT_EQ(doc.slice(a->range()), c.whole);
        EXPECT_EQ(doc.slice(a->value_range()), c.raw_value);
        // A reference inside the value does not make the attribute read-only: xmlns="&ns_svg;" is
        // written in the document itself, so it stays editable.
        EXPECT_TRUE(a->editable());
    }
    // Unprefixed attributes have no namespace; a namespaced one is not found without it.
    Node use = find(doc, NodeKind::Element, "use");
    EXPECT_EQ(use.attribute("href"), nullptr);
    EXPECT_EQ(use.attribute(XLINK_NAMESPACE, "href")->qualified_name(), "xlink:href");
    EXPECT_EQ(use.attribute(XLINK_NAMESPACE, "href")->prefix(), "xlink");
    EXPECT_EQ(use.attribute(XLINK_NAMESPACE, "href")->local_name(), "href");
    // Nodes and attributes from an entity carry the reference's range and are not editable.
    Node circle = find(doc, NodeKind::Element, "circle");
    // The replacement text of dot declares no namespace. The circle takes the default one in force
    // where the reference stands.
    EXPECT_EQ(circle.namespace_uri(), SVG_NAMESPACE);
    EXPECT_EQ(circle.attribute_value("id"), "dot");
    EXPECT_FALSE(circle.attribute("r")->editable());
    EXPECT_EQ(doc.slice(circle.attribute("r")->value_range()), "&dot;");
}

// With the document node as id 0, the text gives a=1, b=2, c=3, t=4 and d=5, and the link checks
// and the id checks must agree on that one order.
TEST(XmlReader, TreeIsInDocumentOrderWithLinks) {
    Document doc = parse_ok("<a><b><c/>t</b><d/></a>");
    Node a = doc.root_element();
    ASSERT_TRUE(a.is_element("a"));
    Node b = a.first_child();
    Node c = b.first_child();
    Node t = c.next_sibling();
    Node d = b.next_sibling();
    EXPECT_TRUE(b.is_element("b"));
    EXPECT_TRUE(c.is_element("c"));
    EXPECT_EQ(t.kind(), NodeKind::Text);
    EXPECT_EQ(t.text(), "t");
    EXPECT_TRUE(d.is_element("d"));
    EXPECT_EQ(a.last_child(), d);
    EXPECT_EQ(d.prev_sibling(), b);
    EXPECT_FALSE(d.next_sibling().valid());
    EXPECT_EQ(c.parent(), b);
    EXPECT_EQ(a.parent(), doc.document_node());
    // The document node is the top of the tree, so its parent is an invalid node, just as the
    // missing sibling after d is.
    EXPECT_FALSE(doc.document_node().parent().valid());
    // Ids run in document order; subtrees are contiguous.
    std::vector<NodeId> ids{a.id(), b.id(), c.id(), t.id(), d.id()};
    EXPECT_EQ(ids, (std::vector<NodeId>{1, 2, 3, 4, 5}));
    // subtree_end() is one past the last descendant. For b, which holds 3 and 4, that is 5, the id
    // of d; for a it is 6, the node count.
    EXPECT_EQ(b.subtree_end(), d.id());
    EXPECT_EQ(a.subtree_end(), 6u);
    EXPECT_TRUE(a.is_ancestor_of(t));
    EXPECT_FALSE(b.is_ancestor_of(d));
    std::vector<NodeId> children;
    for (Node n : b.children()) children.push_back(n.id());
    EXPECT_EQ(children, (std::vector<NodeId>{3, 4}));
}

// Text and attribute values share the decoding of references but differ in white space: line ends
// become "\n" in text and a space in a value.
TEST(XmlReader, DecodingOfTextAndValues) {
    struct Case {
        std::string_view xml;
        std::string_view text;   // of the root's children, joined
        std::string_view value;  // of the root's attribute v
    };
    // In the second case "\r\n" and a lone "\r" each count as one line end, so the value holds
    // single spaces. In the third, &#10; and &#9; stay a newline and a tab, because only literal
    // white space is turned into spaces, and "]]" without a '>' is plain text. In the fourth, e is
    // "xAy" and f is two of it. In the last, a newline from an entity is still literal, so it
    // becomes a space in the value.
    const Case cases[] = {
        {"<r v='a&#x41;&#66;'>&#x1F600;&quot;&apos;&gt;</r>", "\xF0\x9F\x98\x80\"'>", "aAB"},
        {"<r v=\"a\tb\nc\r\nd\rx\">l1\r\nl2\rl3</r>", "l1\nl2\nl3", "a b c d x"},
        {"<r v='&#10;&#9;'>]]</r>", "]]", "\n\t"},
        {"<!DOCTYPE r [<!ENTITY e 'x&#65;y'><!ENTITY f '&e;&e;'>]><r v='&f;'>&f;</r>", "xAyxAy", "xAyxAy"},
        {"<!DOCTYPE r [<!ENTITY sp 'a\nb'>]><r v='&sp;'>&sp;</r>", "a\nb", "a b"},
    };
    for (const Case& c : cases) {
        Document doc = parse_ok(c.xml);
        Node root = doc.root_element();
        std::string text;
        // The pieces are joined so that the check does not depend on how many text nodes the
        // reader makes.
        for (Node child : root.children()) text += child.text();
        EXPECT_EQ(text, c.text) << c.xml;
        EXPECT_EQ(root.attribute_value("v"), c.value) << c.xml;
    }
}

// hand refers to tip, which is declared after it, so a name inside an entity value is looked up
// when the entity is used and not when it is declared.
TEST(XmlReader, EntityWithMarkupExpandsIntoTheTree) {
    const std::string_view xml =
        "<!DOCTYPE svg [<!ENTITY hand \"<g id='h'><path id='p' d='M0 0'/>&tip;</g>\">"
        "<!ENTITY tip \"<circle id='t'/>\">]>"
        "<svg><rect id='before'/>&hand;<rect id='after'/></svg>";
    Document doc = parse_ok(xml);
    std::vector<std::pair<std::string_view, bool>> seen;
    for (NodeId i = 0; i < doc.node_count(); ++i) {
        Node n = doc.node(i);
        if (n.is_element()) seen.emplace_back(n.attribute_value("id"), n.editable());
    }
    // The root has no id, and attribute_value gives an empty string for it. The three elements
    // from the entities stand between the two rects, in document order.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string_view, bool>>{
                        {"", true}, {"before", true}, {"h", false}, {"p", false}, {"t", false}, {"after", true}}));
    Node g = find(doc, NodeKind::Element, "g");
    EXPECT_EQ(doc.slice(g.range()), "&hand;");
    // The circle comes from tip inside hand, yet its range is that of &hand;, since only the
    // outermost reference stands in the document body.
    EXPECT_EQ(doc.slice(find(doc, NodeKind::Element, "circle").range()), "&hand;");
    EXPECT_EQ(g.parent(), doc.root_element());
    EXPECT_EQ(doc.slice(find(doc, NodeKind::Element, "rect").next_sibling().range()), "&hand;");
}

// A default namespace applies to elements only: b has no prefix and is found without a namespace,
// while t:a is found only under "urn:t".
TEST(XmlReader, Namespaces) {
    Document doc = parse_ok(
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:t='urn:t'>"
        "<t:tessavane t:a='1' b='2'><plain xmlns=''/></t:tessavane><xml:x/></svg>");
    Node root = doc.root_element();
    EXPECT_EQ(root.namespace_uri(), SVG_NAMESPACE);
    Node t = root.first_child();
    EXPECT_EQ(t.local_name(), "tessavane");
    EXPECT_EQ(t.prefix(), "t");
    EXPECT_EQ(t.namespace_uri(), "urn:t");
    EXPECT_EQ(t.attribute("urn:t", "a")->value(), "1");
    EXPECT_EQ(t.attribute("a"), nullptr);
    EXPECT_EQ(t.attribute_value("b"), "2");
    // xmlns='' takes the default namespace away again for the element that carries it.
    EXPECT_EQ(t.first_child().namespace_uri(), "");
    // The prefix xml is bound without a declaration.
    EXPECT_EQ(t.next_sibling().namespace_uri(), XML_NAMESPACE);
}

// Line and column both start at 1, and a column counts characters, not bytes: in the case with
// \xC3\xA9 before the bad byte, that byte is the eighth but the column is 7.
TEST(XmlReader, ErrorsNameWhatAndWhere) {
    struct Case {
        std::string_view xml;
        std::string_view message;  // a part of the message
        std::size_t line;
        std::size_t column;
    };
    // The position is where the faulty construct starts, not where the reader gave up: an unclosed
    // comment points at its "<!--", an unclosed value at its opening quote, and a bad declaration
    // field at its value. Only a missing end tag points at the end of the text. Repeated
    // attributes are compared by namespace and local name, so p:a and q:a clash when both prefixes
    // mean 'u'. The UTF-16 and UTF-32 texts need the sv suffix, as a plain literal would end at
    // its first zero byte.
    const Case cases[] = {
        {"", "empty", 1, 1},
        {"   \n ", "no root element", 2, 2},
        {"<svg>\n  <g>\n</svg>", "the end tag </svg> does not match the start tag <g>", 3, 1},
        {"<svg><g>", "<g> is not closed", 1, 9},
        {"<svg", "unexpected end of text in the start tag <svg>", 1, 1},
        {"<svg a='1' a=\"2\"/>", "the attribute 'a' is given twice", 1, 12},
        {"<svg xmlns:p='u' xmlns:q='u' p:a='1' q:a='2'/>", "the attribute 'q:a' is given twice", 1, 38},
        {"<svg><p:g/></svg>", "the prefix 'p' is not declared", 1, 6},
        {"<svg p:a='1'/>", "the prefix 'p' is not declared", 1, 6},
        {"<svg/>\n<svg/>", "a second root element", 2, 1},
        {"<svg/>x", "text after the root element", 1, 7},
        {"x<svg/>", "text before the root element", 1, 1},
        {"<svg a='<'/>", "'<' in an attribute value", 1, 9},
        {"<svg a=1/>", "expected a quoted attribute value", 1, 8},
        {"<svg a='1/>", "unclosed attribute value", 1, 8},
        {"<svg><!-- a -- b --></svg>", "'--' inside a comment", 1, 13},
        {"<svg><!-- a </svg>", "unclosed comment", 1, 6},
        {"<svg><![CDATA[ a </svg>", "unclosed CDATA section", 1, 6},
        {"<svg>]]></svg>", "']]>' in text", 1, 6},
        {"<svg>&nope;</svg>", "undefined entity '&nope;'", 1, 6},
        {"<svg>a & b</svg>", "a '&' that does not start a reference", 1, 8},
        {"<svg>&#0;</svg>", "character reference to a character XML does not allow", 1, 6},
        {"<svg>&#x110000;</svg>", "character reference out of range", 1, 6},
        {"<svg>\xC3\xA9\xC3(</svg>", "invalid UTF-8", 1, 7},
        {"<svg>\xED\xA0\x80</svg>", "invalid UTF-8", 1, 6},
        {"<svg>\xE0\x80\xAF</svg>", "invalid UTF-8 (an overlong or out-of-range form)", 1, 6},
        {"<svg>\xED\xA0\x80</svg>", "invalid UTF-8 (an encoded surrogate)", 1, 6},
        {"<svg/>\xE2\x82", "invalid UTF-8 (a truncated character)", 1, 7},
        {"<svg>\xE0\x80(</svg>", "invalid UTF-8 at", 1, 6},
        {"<svg>\xEF\xBF\xBF</svg>", "a character XML does not allow (U+FFFE or U+FFFF)", 1, 6},
        {"<svg>\x01</svg>", "control character", 1, 6},
        {"<svg></g></svg>", "the end tag </g> does not match the start tag <svg>", 1, 6},
        {"</svg>", "an end tag without a start tag", 1, 1},
        {"<svg/><?xml version='1.0'?>", "an XML declaration is allowed only at the very start", 1, 7},
        {"<?xml encoding='UTF-8'?><svg/>", "version must come first", 1, 17},
        {"<!DOCTYPE svg [ <!ENTITY a 'x'> ", "unclosed document type declaration", 1, 1},
        {"<svg/><!DOCTYPE svg>", "a document type declaration after the root element", 1, 7},
        {"<svg><a:b:c xmlns:a='u'/></svg>", "not a valid qualified name", 1, 6},
        {"<svg xmlns:p=''/>", "the prefix 'p' cannot be undeclared", 1, 6},
        {"<?xml version='1.0' encoding='ISO-8859-1'?>\n<svg>\xC3\xA9</svg>",
         "the file declares the encoding ISO-8859-1; only UTF-8 is read", 1, 31},
        {"<?xml version='1.0' encoding='8bit'?><svg/>", "invalid encoding name '8bit'", 1, 31},
        {"<?xml version='1.0' standalone='yes' encoding='UTF-8'?><svg/>", "'encoding' is repeated or out of order", 1, 48},
        {"<?xml version='1.0' version='1.0'?><svg/>", "'version' is repeated or out of order", 1, 30},
        {"<?xml version='1.0' standalone='maybe'?><svg/>", "standalone must be 'yes' or 'no'", 1, 33},
        {"\xFF\xFE<\0s\0v\0g\0/\0>\0"sv, "the text is UTF-16, but only UTF-8 is read", 1, 1},
        {"<\0\0\0s\0\0\0/\0\0\0>\0\0\0"sv, "the text is UTF-32, but only UTF-8 is read", 1, 1},
        // A byte order mark is no column.
        {"\xEF\xBB\xBF\xEF\xBB\xBF<svg/>", "text before the root element", 1, 1},
        {"\xEF\xBB\xBF<svg>&x;</svg>", "undefined entity", 1, 6},
    };
    for (const Case& c : cases) {
        auto doc = Document::parse(c.xml);
        ASSERT_FALSE(doc.has_value()) << c.xml;
        EXPECT_NE(doc.error().message.find(c.message), std::string::npos) << c.xml << " -> " << doc.error().message;
        EXPECT_EQ(doc.error().line, c.line) << c.xml << " -> " << doc.error().message;
        EXPECT_EQ(doc.error().column, c.column) << c.xml << " -> " << doc.error().message;
        // The message repeats the position at its very end. This is also why the case "invalid
        // UTF-8 at" shows that no detail in brackets was added for that sequence.
        std::string where = " at line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
        EXPECT_TRUE(doc.error().message.ends_with(where)) << doc.error().message;
    }
}

TEST(XmlReader, DeclarationsThatRead) {
    // UTF-8 under any of its names; another encoding only when the text is plain ASCII, which
    // reads the same in it.
    const std::string_view cases[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><svg>\xC3\xA9</svg>",
        "<?xml version='1.1' encoding='utf8'?><svg>\xC3\xA9</svg>",
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><svg>&#233;</svg>",
        "<?xml  version = '1.0'  standalone = 'yes' ?><svg>\xC3\xA9</svg>",
    };
    // Each text must give the same character: 233 is U+00E9, which is \xC3\xA9 in UTF-8. The third
    // file passes under iso-8859-1 because it writes that character as a reference and so stays
    // ASCII.
    for (std::string_view xml : cases) {
        auto doc = Document::parse(xml);
        ASSERT_TRUE(doc.has_value()) << xml << ": " << doc.error().message;
        EXPECT_EQ(doc->root_element().first_child().text(), "\xC3\xA9") << xml;
    }
}

// Entities may neither load anything from outside nor grow without bound, and a replacement text
// has to be balanced by itself.
TEST(XmlReader, EntityFaultsAreErrorsNeverLoads) {
    struct Case {
        std::string name;
        std::string xml;
        std::string_view message;
    };
    // Each level is ten references to the one below, so l9 would be 10^9 copies of "lol", about 3
    // GB from a text of well under 1 KB. The string stops inside the subset, and each case that
    // uses it adds the closing "]>".
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    // The last case shows that declarations after an unread parameter entity reference are not
    // taken up, so 'a' counts as undefined although it is written there.
    const Case cases[] = {
        {"billion laughs in content", laughs + "]><r>&l9;</r>", "entity expansion exceeds its limit"},
        {"billion laughs in an attribute", laughs + "]><r a='&l9;'/>", "entity expansion exceeds its limit"},
        {"external in content", "<!DOCTYPE r [<!ENTITY x SYSTEM '/etc/passwd'>]><r>&x;</r>",
         "the external entity '&x;', which is never loaded"},
        {"external in an attribute", "<!DOCTYPE r [<!ENTITY x PUBLIC 'p' 'file:///etc/passwd'>]><r a='&x;'/>",
         "external entity '&x;' in an attribute value"},
        {"unparsed", "<!DOCTYPE r [<!ENTITY x SYSTEM 'a.png' NDATA png>]><r>&x;</r>", "unparsed entity"},
        {"self reference", "<!DOCTYPE r [<!ENTITY a '&b;'><!ENTITY b '&a;'>]><r>&a;</r>", "refers to itself"},
        {"self reference in an attribute", "<!DOCTYPE r [<!ENTITY a 'x&a;'>]><r v='&a;'/>", "refers to itself"},
        {"unbalanced open", "<!DOCTYPE r [<!ENTITY a '<g>'>]><r>&a;</g></r>", "opened in an entity but not closed"},
        {"unbalanced close", "<!DOCTYPE r [<!ENTITY a '</r>'>]><r>&a;", "closes an element opened outside"},
        {"markup in an attribute", "<!DOCTYPE r [<!ENTITY a '<g/>'>]><r v='&a;'/>", "'<' in an attribute value"},
        {"parameter entity in a value", "<!DOCTYPE r [<!ENTITY % p 'x'><!ENTITY a '%p;'>]><r/>",
         "parameter entity reference inside an entity value"},
        {"declared after a parameter entity reference", "<!DOCTYPE r [<!ENTITY % p SYSTEM 'x.dtd'>%p;<!ENTITY a 'x'>]><r>&a;</r>",
         "undefined entity '&a;'"},
    };
    for (const Case& c : cases) {
        auto doc = Document::parse(c.xml);
        ASSERT_FALSE(doc.has_value()) << c.name;
        EXPECT_NE(doc.error().message.find(c.message), std::string::npos) << c.name << ": " << doc.error().message;
    }
    // Errors inside a replacement text point at the reference in the document.
    auto doc = Document::parse("<!DOCTYPE r [<!ENTITY a '<g>'>]>\n<r>\n  &a;</g></r>");
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().line, 3u);
    EXPECT_EQ(doc.error().column, 3u);
    EXPECT_NE(doc.error().message.find("(in the replacement text of the entity 'a')"), std::string::npos);
}

// Far more nodes and attributes than the text's own tags and '=' signs: the records outgrow the
// room made for them and keep everything, also across a move.
TEST(XmlReader, EntityUsedManyTimesUnderTheCap) {
    // The value of b is the reference &#50;, which is the digit 2, so decoding inside the
    // replacement text is checked as well.
    std::string xml = "<!DOCTYPE r [<!ENTITY e '<g a=\"1\" b=\"&#50;\"/>'>]><r>";
    for (int i = 0; i < 10000; ++i) xml += "&e;";
    xml += "</r>";
    Document parsed = parse_ok(xml);
    const Document doc = std::move(parsed);
    ASSERT_EQ(doc.node_count(), 10000u + 3u);  // document, doctype, r and the groups
    // Ids 0 to 2 are the document, the doctype and r, so the groups are 3 to 10002; the first, one
    // near the middle and the last are checked.
    for (const NodeId id : {NodeId{3}, NodeId{5000}, NodeId{10002}}) {
        const Node g = doc.node(id);
        EXPECT_TRUE(g.is_element("g")) << id;
        ASSERT_EQ(g.attributes().size(), 2u) << id;
        EXPECT_EQ(g.attribute_value("a"), "1") << id;
        EXPECT_EQ(g.attribute_value("b"), "2") << id;
        // An attribute made from an entity has no place of its own in the document, so even its
        // value range is the whole reference.
        EXPECT_EQ(doc.slice(g.attributes()[1].value_range()), "&e;") << id;
    }
}

TEST(XmlReader, ExpansionCapGrowsWithALargeText) {
    // A large export that writes its style as an entity on every shape expands about its own
    // size, more than the fixed cap; the same references in a small text would not read.
    const std::string style = "fill:#FFFFFF;stroke:#000000;stroke-miterlimit:10;";
    const std::string head = "<!DOCTYPE svg [<!ENTITY st0 \"" + style + "\">]><svg>";
    std::string big = head;
    const int shapes = 30000;
    for (int i = 0; i < shapes; ++i) big += "<path style=\"&st0;\" d=\"M" + std::to_string(i) + " 0h10v10z\"/>";
    big += "</svg>";
    // Guards the test itself: if the constants change so that 30000 uses of the 49-byte style no
    // longer exceed the fixed cap, the parse below would succeed without showing that the cap
    // grows.
    ASSERT_GT(shapes * (style.size() + ENTITY_EXPANSION_COST), MAX_ENTITY_EXPANSION);
    Document doc = parse_ok(big);
    EXPECT_EQ(doc.root_element().last_child().attribute_value("style"), style);
    // A small text cannot buy that much: its references still hit the fixed cap.
    std::string small = "<!DOCTYPE svg [<!ENTITY a \"" + std::string(4000, 'x') + "\">"
                        "<!ENTITY b \"" + std::string(300, 'y') + "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><svg a='";
    for (int i = 0; i < 30; ++i) small += "&b;";
    small += "'/>";
    auto refused = Document::parse(small);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("entity expansion exceeds its limit"), std::string::npos);
}

// One call per level would use up the stack at a million levels, so parsing must not recurse, and
// neither may the destruction of the document.
TEST(XmlReader, DeepNestingNeverOverflows) {
    const int depth = 1'000'000;
    std::string xml;
    // Each level takes 7 bytes, 3 for "<g>" and 4 for "</g>".
    xml.reserve(depth * 7 + 16);
    for (int i = 0; i < depth; ++i) xml += "<g>";
    for (int i = 0; i < depth; ++i) xml += "</g>";
    {
        Document doc = parse_ok(xml);
        ASSERT_EQ(doc.node_count(), static_cast<std::size_t>(depth) + 1);
        // Id 0 is the document, so the element at level n has id n and the innermost one has id
        // depth. It starts after depth - 1 start tags of 3 bytes and spans the 7 bytes of
        // "<g></g>".
        Node deepest = doc.node(depth);
        EXPECT_EQ(deepest.range(), (ByteRange{static_cast<std::size_t>(depth - 1) * 3,
                                              static_cast<std::size_t>(depth - 1) * 3 + 7}));
    }  // destruction too
    // Keeps just the start tags, so the error path has to cope with a million open elements.
    xml.resize(depth * 3);
    auto doc = Document::parse(xml);
    ASSERT_FALSE(doc.has_value());
    EXPECT_NE(doc.error().message.find("<g> is not closed"), std::string::npos);
}

TEST(XmlReader, DocumentKeepsItsOwnCopyAcrossMoves) {
    std::string text = "<s a='v\n'>x&amp;</s>";
    auto parsed = Document::parse(text);
    ASSERT_TRUE(parsed.has_value());
    // Overwrites the source with text of the same length, so a view still pointing into it would
    // read '#' signs and fail the checks below.
    text.assign(text.size(), '#');
    Document moved = std::move(*parsed);
    Document again = std::move(moved);
    EXPECT_EQ(again.root_element().local_name(), "s");
    // The newline is a space in the decoded value, yet the slice below still has the newline, so
    // both forms survive the two moves.
    EXPECT_EQ(again.root_element().attribute_value("a"), "v ");
    EXPECT_EQ(again.root_element().first_child().text(), "x&");
    EXPECT_EQ(again.slice(again.root_element().range()), "<s a='v\n'>x&amp;</s>");
}

TEST(XmlReader, ManyAttributesAndDeepDeclarations) {
    // Many attributes on one element: names are all checked for repeats.
    std::string many = "<svg";
    // Comparing each pair of 100000 names would take about 5 billion comparisons, so a slow check
    // for repeats shows up here as a long run.
    for (int i = 0; i < 100000; ++i) many += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    {
        Document doc = parse_ok(many + "/>");
        ASSERT_EQ(doc.root_element().attributes().size(), 100000u);
        EXPECT_EQ(doc.root_element().attribute_value("a99999"), "99999");
    }
    // Both added attributes are repeats; the error names a5, which comes first in the text.
    auto repeated = Document::parse(many + " a5='x' a7='y'/>");
    ASSERT_FALSE(repeated.has_value());
    EXPECT_NE(repeated.error().message.find("the attribute 'a5' is given twice"), std::string::npos)
        << repeated.error().message;

    // A declaration at every level of deep nesting; names resolve to the innermost one.
    const int depth = 100000;
    std::string deep = "<p:svg xmlns:p='urn:root'>";
    for (int i = 0; i < depth; ++i) deep += "<p:g xmlns:q" + std::to_string(i) + "='urn:" + std::to_string(i) + "'>";
    // q7 is declared far out, on the eighth group. The p on y holds for y's own name and ends with
    // that element, so z after it sees the root's p again.
    deep += "<q7:x/><p:y xmlns:p='urn:inner'/><p:z/>";
    for (int i = 0; i < depth; ++i) deep += "</p:g>";
    deep += "</p:svg>";
    Document doc = parse_ok(deep);
    // The document is 0, the root 1 and the groups 2 to depth + 1, which makes x, y and z the next
    // three ids.
    const NodeId x = static_cast<NodeId>(depth + 2);
    EXPECT_EQ(doc.node(x).namespace_uri(), "urn:7");
    EXPECT_EQ(doc.node(x + 1).namespace_uri(), "urn:inner");
    EXPECT_EQ(doc.node(x + 2).namespace_uri(), "urn:root");
    // The root's own prefix is declared on the same tag, so a tag's declarations have to be read
    // before its name is resolved.
    EXPECT_EQ(doc.node(1).namespace_uri(), "urn:root");
    // Out of scope after its element closed.
    auto closed = Document::parse("<svg><g xmlns:p='u'/><p:g/></svg>");
    ASSERT_FALSE(closed.has_value());
    EXPECT_NE(closed.error().message.find("the prefix 'p' is not declared"), std::string::npos);
}
