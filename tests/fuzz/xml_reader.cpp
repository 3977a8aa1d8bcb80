// Fuzz target of the XML reader: any bytes either read into a tree whose links and ranges hold
// together, or give an error with a position inside the text. Documents that read are also cut
// into layers and given a bounds rectangle, whose results must read again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/svg/bounds.hpp"
#include "core/src/svg/processor.hpp"
#include "core/src/svg/xml.hpp"
#include "tests/fuzz/check.hpp"

using namespace tessavane::core::svg;
using tessavane::test::check;

namespace {

// Ranges are half open, so an empty range at either edge of the outer one still counts as inside.
bool inside(ByteRange inner, ByteRange outer) { return outer.start <= inner.start && inner.end <= outer.end; }

// Visits the nodes by id and checks each against its parent, its previous sibling and its
// attributes. Ids follow document order: a parent has a smaller id than its children, and a
// subtree is the run of ids from its node up to subtree_end.
void check_tree(const xml::Document& doc) {
    const std::size_t size = doc.text().size();
    const std::size_t count = doc.node_count();
    check(count >= 2, "a document has its node and a root element");
    check(doc.root_element().valid() && doc.root_element().is_element(), "root element");
    for (xml::NodeId i = 0; i < count; ++i) {
        xml::Node n = doc.node(i);
        ByteRange r = n.range();
        check(r.start <= r.end && r.end <= size, "node range inside the text");
        // The end is exclusive, so a node without children has i + 1. In <a><b/></a> the document
        // is 0, a is 1 and b is 2, and all three subtrees end at 3.
        check(n.subtree_end() > i && n.subtree_end() <= count, "subtree end");
        xml::Node parent = n.parent();
        if (i == 0) {
            check(!parent.valid(), "the document node has no parent");
        } else {
            check(parent.valid() && parent.id() < i, "parent comes first");
            check(parent.is_ancestor_of(n), "parent subtree holds the child");
            check(inside(r, parent.range()), "child range inside the parent's");
            // The document node is left out as a parent because the root element may start at
            // offset 0 together with it.
            if (n.editable() && parent.editable() && parent.id() != 0) {
                check(r.start > parent.range().start, "an editable child starts after its parent");
            }
        }
        xml::Node prev = n.prev_sibling();
        if (prev.valid()) {
            check(prev.next_sibling() == n, "sibling links");
            // Order in the text is asked for just where both siblings are editable; the links must
            // hold for the others too.
            check(prev.range().end <= r.start || !n.editable() || !prev.editable(), "siblings in order");
        }
        for (const xml::Attribute& a : n.attributes()) {
            check(a.range().end <= size && a.value_range().end <= size, "attribute range inside the text");
            check(inside(a.value_range(), a.range()), "value range inside the attribute");
            check(inside(a.range(), r), "attribute inside its element");
            if (a.editable()) {
                // The value range leaves out the quotes, which lie right before its start and at
                // its end. In <a id="x"/> the value is 7 to 8, the quotes are at 6 and 8, and the
                // attribute starts at 3 with its name.
                char open = doc.text()[a.value_range().start - 1];
                check((open == '"' || open == '\'') && doc.text()[a.value_range().end] == open, "value between quotes");
                check(doc.text().substr(a.range().start).starts_with(a.qualified_name()), "attribute name at its start");
            }
        }
        if (n.is_element() && n.editable()) {
            // The end is one past the closing bracket, hence the - 1.
            check(doc.text()[r.start] == '<' && doc.text()[r.end - 1] == '>', "element range from < to >");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = xml::Document::parse(text);
    if (!doc) {
        check(!doc.error().message.empty(), "an error has a message");
        // The offset may equal the size, for an error found at the end of the input; in an empty
        // text 0 is the one position possible.
        check(doc.error().offset <= size, "the error lies inside the text");
        check(doc.error().line >= 1 && doc.error().column >= 1, "line and column");
        return 0;
    }
    check(doc->text() == text, "the document keeps the text");
    check_tree(*doc);

    // Cut around the first two ids of the drawing and remove the third everywhere (the root's
    // own id is left out: removing the root leaves no document).
    std::vector<std::string> ids;
    // Starting after the root skips the root itself, and the comparison skips other elements that
    // repeat its id. An id that occurs twice may be collected twice.
    for (xml::NodeId i = doc->root_element().id() + 1; i < doc->node_count() && ids.size() < 3; ++i) {
        std::string_view id = doc->node(i).attribute_value("id");
        if (!id.empty() && id != doc->root_element().attribute_value("id")) ids.emplace_back(id);
    }
    std::vector<ElementRef> refs;
    // One reference with the flag false and one with it true, so that both settings are run when
    // there are two ids.
    for (std::size_t k = 0; k < ids.size() && k < 2; ++k) refs.push_back({k == 1, ids[k]});
    // With three ids this holds the third alone; with fewer, both iterators are the end and
    // nothing is removed.
    std::vector<std::string> removed(ids.begin() + (ids.size() > 2 ? 2 : ids.size()), ids.end());
    auto layers = split_layers(text, removed, removed, refs);
    check(layers.has_value(), "a readable text splits");
    // One layer more than there are references. The first must be there; the others may be empty
    // and are skipped below.
    check(layers->size() == refs.size() + 1 && (*layers)[0].has_value(), "layer count");
    for (const auto& layer : *layers) {
        if (!layer) continue;
        check(layer->size() <= size, "a layer only loses bytes");
        // Whole elements are cut, so what is left reads again.
        check(xml::Document::parse(*layer).has_value(), "a layer reads as XML");
    }
    if (!ids.empty()) {
        // Finding no rectangle is a valid answer for an id; a rectangle without area is not.
        auto rect = find_bounds_rect(text, ids[0]);
        if (rect) check(rect->width > 0 && rect->height > 0, "a bounds rectangle has a size");
    }
    // Works on the original text rather than on a layer, so it runs for a drawing without ids as
    // well.
    auto rewritten = apply_bounds(text, {1, 2, 3, 4});
    check(rewritten.has_value(), "a readable text takes a bounds rectangle");
    auto again = xml::Document::parse(*rewritten);
    check(again.has_value(), "the rewritten text reads");
    // Holds whether or not the root had a viewBox before: the new one replaces it or is added.
    check(again->root_element().attribute_value("viewBox") == "1 2 3 4", "the new viewBox");
    return 0;
}
