#pragma once
// Our XML reader. It reads UTF-8 text into a read-only tree in document order and keeps, for every
// node, every attribute and every attribute value, the byte range it occupies in the original text,
// so that callers can edit the text by those ranges without ever writing the tree back out.
//
// What it accepts: XML 1.0 with namespaces, in UTF-8 (an optional byte order mark), with an optional
// document type declaration. An XML declaration that names another encoding is accepted only for a
// text of plain ASCII (which reads the same in it); UTF-16 and UTF-32 texts are refused by name. Internal general entities declared there are expanded, also when their
// replacement text holds markup; external entities and external DTDs are never loaded (a reference to
// one in content or in an attribute is an error). Entity expansion is capped, so a file built to
// explode in memory gets an error. The reader never recurses over the input: deep nesting and long
// entity chains cost heap, not stack. The number of nodes is not limited beyond the 32-bit node id.
//
// Ranges: every range is a half-open span of byte offsets into the text given to `Document::parse`,
// always of the raw bytes (an attribute written `a="&amp;"` has the value "&" and a value range over
// the five bytes "&amp;"). Nodes and attributes that come from an entity's replacement text are not in
// the source text: they are marked not editable, and their ranges are the range of the outermost
// entity reference in the source text they come from (so a cut that holds the reference removes the
// whole reference, and an edit by byte range must skip them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessavane::core::svg {

// A half-open span [start, end) of byte offsets into a text.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - start; }
    bool operator==(const ByteRange&) const = default;
};

}  // namespace tessavane::core::svg

namespace tessavane::core::svg::xml {

// Well-known namespace names.
inline constexpr std::string_view XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view XMLNS_NAMESPACE = "http://www.w3.org/2000/xmlns/";
inline constexpr std::string_view SVG_NAMESPACE = "http://www.w3.org/2000/svg";
inline constexpr std::string_view XLINK_NAMESPACE = "http://www.w3.org/1999/xlink";

// The most bytes of entity replacement text one document may expand, summed over every expansion
// (in content and in attribute values), each expansion counting ENTITY_EXPANSION_COST bytes more
// than its text: MAX_ENTITY_EXPANSION, or ENTITY_EXPANSION_RATIO times the text's size for a larger
// text (a big export that writes its styles as entities expands about its own size). A file built
// to explode expands far more than that from a few hundred bytes.
inline constexpr std::size_t MAX_ENTITY_EXPANSION = std::size_t{1} << 20;
inline constexpr std::size_t ENTITY_EXPANSION_RATIO = 4;
inline constexpr std::size_t ENTITY_EXPANSION_COST = 8;
// The deepest chain of entity references inside entity replacement texts.
inline constexpr std::size_t MAX_ENTITY_DEPTH = 64;

// The position of a node in document order: the document node is 0, and every node comes after its
// parent and before its following siblings. A node's descendants are exactly the ids in
// (id, subtree_end).
using NodeId = std::uint32_t;
inline constexpr NodeId NO_NODE = UINT32_MAX;

enum class NodeKind : std::uint8_t {
    Document,               // the one root of the tree; its range is the whole text
    Element,                // from its "<" to the end of its end tag, or of its "/>"
    Text,                   // a run of character data (references included), raw bytes
    CData,                  // "<![CDATA[" to "]]>"; the text is what lies between
    Comment,                // "<!--" to "-->"; the text is what lies between
    ProcessingInstruction,  // "<?" to "?>"; name is the target, text the data after it
    Doctype,                // "<!DOCTYPE" to its final ">", internal subset included; name is the root name
};

// Names are stored as their local name and the size of the prefix, which lies just before the
// local name with the colon between: the prefix of a name so stored (empty for none).
inline std::string_view prefix_before(const char* local_name, std::uint32_t prefix_size) {
    return prefix_size == 0 ? std::string_view() : std::string_view(local_name - prefix_size - 1, prefix_size);
}

// One attribute of an element, namespace declarations included (those have the namespace
// XMLNS_NAMESPACE; `xmlns` itself has the local name "xmlns"). Stored compactly, like the nodes:
// names and the value as a pointer and a 32-bit size (a prefix lies just before its local name,
// with the colon between), the ranges as 32-bit offsets.
class Attribute {
public:
    std::string_view local_name() const { return {name_data_, name_size_}; }
    // Empty when the name has none.
    std::string_view prefix() const { return prefix_before(name_data_, prefix_size_); }
    // Empty for no namespace (every attribute without a prefix).
    std::string_view namespace_uri() const { return {namespace_data_, namespace_size_}; }
    // Decoded: references expanded, white space normalised.
    std::string_view value() const { return {value_data_, value_size_}; }
    // From the first byte of the name to after the closing quote.
    ByteRange range() const { return {range_start_, range_end_}; }
    // The raw bytes between the quotes (an attribute from an entity has the reference's range).
    ByteRange value_range() const {
        return editable_ ? ByteRange{value_start_, range_end_ - 1} : ByteRange{range_start_, range_end_};
    }
    // False when it comes from an entity's replacement text.
    bool editable() const { return editable_; }
    // The qualified name as written ("xlink:href", "id").
    std::string_view qualified_name() const {
        return prefix_size_ == 0 ? local_name() : std::string_view(prefix().data(), prefix_size_ + 1 + name_size_);
    }

private:
    friend class Reader;
    void set_split_name(std::string_view prefix, std::string_view local) {
        name_data_ = local.data();
        name_size_ = static_cast<std::uint32_t>(local.size());
        prefix_size_ = static_cast<std::uint32_t>(prefix.size());
    }
    void set_namespace(std::string_view uri) {
        namespace_data_ = uri.data();
        namespace_size_ = static_cast<std::uint32_t>(uri.size());
    }

    const char* name_data_ = nullptr;
    const char* value_data_ = nullptr;
    const char* namespace_data_ = nullptr;
    std::uint32_t name_size_ = 0;
    std::uint32_t prefix_size_ = 0;
    std::uint32_t value_size_ = 0;
    std::uint32_t namespace_size_ = 0;
    std::uint32_t range_start_ = 0;
    std::uint32_t range_end_ = 0;
    std::uint32_t value_start_ = 0;
    bool editable_ = true;
};

// The stored form of a node; read it through `Node`. Names and texts are kept as a pointer and
// a 32-bit size, the range as 32-bit offsets (a text is never 4 GiB or larger, see
// `Document::parse`); a prefix lies just before its local name, with the colon between; the
// namespace is an index into the document's table of namespace names (0 for none).
struct NodeData {
    NodeKind kind = NodeKind::Element;
    bool editable = true;
    NodeId parent = NO_NODE;
    NodeId first_child = NO_NODE;
    NodeId last_child = NO_NODE;
    NodeId next_sibling = NO_NODE;
    NodeId prev_sibling = NO_NODE;
    NodeId subtree_end = 0;
    std::uint32_t first_attribute = 0;
    std::uint32_t attribute_count = 0;
    std::uint32_t name_size = 0;
    std::uint32_t prefix_size = 0;
    std::uint32_t namespace_index = 0;
    std::uint32_t text_size = 0;
    std::uint32_t range_start = 0;
    std::uint32_t range_end = 0;
    const char* name_data = nullptr;
    const char* text_data = nullptr;

    ByteRange range() const { return {range_start, range_end}; }

    std::string_view local_name() const { return {name_data, name_size}; }
    std::string_view prefix() const { return prefix_before(name_data, prefix_size); }
    std::string_view text() const { return {text_data, text_size}; }

    void set_local_name(std::string_view s) {
        name_data = s.data();
        name_size = static_cast<std::uint32_t>(s.size());
    }
    void set_range(ByteRange r) {
        range_start = static_cast<std::uint32_t>(r.start);
        range_end = static_cast<std::uint32_t>(r.end);
    }
    void set_text(std::string_view s) {
        text_data = s.data();
        text_size = static_cast<std::uint32_t>(s.size());
    }
};

// Records of one kind for a document: kept in room the document's one block holds, moved to
// storage of their own when more come than the room was made for (only entity replacement texts
// can make more nodes or attributes than the text's bytes foretell). Trivially copyable records
// only, so a move is a copy of bytes.
template <class T>
class Records {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    Records() = default;
    Records(Records&& other) noexcept { *this = std::move(other); }
    Records& operator=(Records&& other) noexcept {
        if (this != &other) {
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            own_ = std::move(other.own_);
        }
        return *this;
    }

    // Room for `capacity` records at `room` (suitably aligned, owned by the caller), before any
    // record is added.
    void set_room(void* room, std::size_t capacity) {
        data_ = static_cast<T*>(room);
        capacity_ = capacity;
    }

    std::size_t size() const { return size_; }
    const T* data() const { return data_; }
    T* data() { return data_; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& operator[](std::size_t i) { return data_[i]; }

    T& emplace_back() {
        if (size_ == capacity_) grow();
        return *::new (static_cast<void*>(data_ + size_++)) T();
    }
    void pop_back() { --size_; }

private:
    void grow() {
        const std::size_t capacity = capacity_ < 16 ? 16 : 2 * capacity_;
        if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        auto storage = std::make_unique_for_overwrite<std::byte[]>(capacity * sizeof(T));
        if (size_ != 0) std::memcpy(storage.get(), static_cast<const void*>(data_), size_ * sizeof(T));
        data_ = reinterpret_cast<T*>(storage.get());
        own_ = std::move(storage);
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::unique_ptr<std::byte[]> own_;
};

// A reading failure: the message names what is wrong and where ("... at line 3, column 14").
struct ParseError {
    std::string message;      // the whole readable text, position included
    std::size_t offset = 0;   // byte offset into the text of the fault
    std::size_t line = 0;     // 1-based
    std::size_t column = 0;   // 1-based, in characters
};

class Document;

// A cheap handle to one node of a document; valid while the document lives. Compare by `id()`.
class Node {
public:
    Node() = default;
    Node(const Document* document, NodeId id) : document_(document), id_(id) {}

    bool valid() const { return document_ != nullptr && id_ != NO_NODE; }
    explicit operator bool() const { return valid(); }
    const Document& document() const { return *document_; }

    NodeId id() const { return id_; }
    NodeKind kind() const { return data().kind; }
    bool is_element() const { return data().kind == NodeKind::Element; }
    bool is_element(std::string_view local_name) const;
    // False when the node comes from an entity's replacement text (its range is the reference's).
    bool editable() const { return data().editable; }
    ByteRange range() const { return data().range(); }

    // Elements: local name, prefix as written and resolved namespace (empty for none).
    // Processing instructions: local_name is the target. Doctype: local_name is the root name.
    std::string_view local_name() const { return data().local_name(); }
    std::string_view prefix() const { return data().prefix(); }
    std::string_view namespace_uri() const;
    // Decoded text of Text, CData, Comment and the data of a ProcessingInstruction; empty otherwise.
    std::string_view text() const { return data().text(); }

    // Related nodes; an invalid handle when there is none.
    Node parent() const { return at(data().parent); }
    Node first_child() const { return at(data().first_child); }
    Node last_child() const { return at(data().last_child); }
    Node next_sibling() const { return at(data().next_sibling); }
    Node prev_sibling() const { return at(data().prev_sibling); }
    // The first id after this node's subtree: its descendants are the ids in (id(), subtree_end()).
    NodeId subtree_end() const { return data().subtree_end; }
    bool is_ancestor_of(const Node& other) const { return other.id_ > id_ && other.id_ < subtree_end(); }

    // Attributes in the order written (empty for every node that is not an element).
    std::span<const Attribute> attributes() const;
    // The attribute with this local name and no namespace, or null.
    const Attribute* attribute(std::string_view local_name) const;
    // The attribute with this namespace and local name, or null.
    const Attribute* attribute(std::string_view namespace_uri, std::string_view local_name) const;
    // The decoded value of `attribute(local_name)`, or empty when absent.
    std::string_view attribute_value(std::string_view local_name) const;
    bool has_attribute(std::string_view local_name) const { return attribute(local_name) != nullptr; }

    // Iterates the children (all kinds) in order: `for (Node c : node.children())`.
    class ChildIterator;
    class Children;
    Children children() const;

    const NodeData& data() const;

    bool operator==(const Node& other) const { return document_ == other.document_ && id_ == other.id_; }

private:
    Node at(NodeId id) const { return Node(id == NO_NODE ? nullptr : document_, id); }
    const Document* document_ = nullptr;
    NodeId id_ = NO_NODE;
};

class Node::ChildIterator {
public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    ChildIterator() = default;
    explicit ChildIterator(Node node) : node_(node) {}
    Node operator*() const { return node_; }
    ChildIterator& operator++() {
        node_ = node_.next_sibling();
        return *this;
    }
    ChildIterator operator++(int) {
        ChildIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const ChildIterator& other) const { return node_.id() == other.node_.id(); }

private:
    Node node_;
};

class Node::Children {
public:
    explicit Children(Node first) : first_(first) {}
    ChildIterator begin() const { return ChildIterator(first_); }
    ChildIterator end() const { return ChildIterator(); }

private:
    Node first_;
};

inline Node::Children Node::children() const { return Children(first_child()); }

// A parsed document: owns a copy of the text and the tree. Movable; handles, names and values stay
// valid across a move. Destruction is flat (no recursion over the tree).
class Document {
public:
    // Reads `text` (UTF-8), of less than 4 GiB. Fails with a readable message for anything that is not well-formed
    // namespace-aware XML, for invalid UTF-8, an undeclared prefix, a reference to an undefined or
    // external entity, recursive entities and expansion over the caps above.
    static std::expected<Document, ParseError> parse(std::string_view text);

    // A moved-from document is empty: no text, no nodes.
    Document(Document&& other) noexcept { *this = std::move(other); }
    Document& operator=(Document&& other) noexcept {
        if (this != &other) {
            block_ = std::move(other.block_);
            text_size_ = std::exchange(other.text_size_, 0);
            nodes_ = std::move(other.nodes_);
            attributes_ = std::move(other.attributes_);
            namespaces_ = std::move(other.namespaces_);
            root_element_ = std::exchange(other.root_element_, NO_NODE);
            strings_ = std::move(other.strings_);
        }
        return *this;
    }
    ~Document();

    // The text the document was read from (a copy owned by the document); ranges index into it.
    std::string_view text() const {
        return {block_ ? reinterpret_cast<const char*>(block_.get()) : "", text_size_};
    }
    // The bytes of a range of the text.
    std::string_view slice(ByteRange range) const { return text().substr(range.start, range.size()); }

    Node document_node() const { return Node(this, 0); }
    // The single top-level element.
    Node root_element() const { return Node(this, root_element_); }
    // Every node, in document order: node(0) is the document node.
    std::size_t node_count() const { return nodes_.size(); }
    Node node(NodeId id) const { return Node(this, id); }

    const NodeData& data(NodeId id) const { return nodes_[id]; }
    std::span<const Attribute> attributes(NodeId id) const {
        const NodeData& n = nodes_[id];
        return {attributes_.data() + n.first_attribute, n.attribute_count};
    }

private:
    friend class Reader;
    friend class Node;
    Document() = default;

    // One allocation holds the copy of the text (at its start, with a NUL after it) and then the
    // room for the node and attribute records that the text's bytes foretell: a read makes one
    // large allocation, not one per array, and frees it in one piece.
    std::unique_ptr<std::byte[]> block_;
    std::size_t text_size_ = 0;
    Records<NodeData> nodes_;
    Records<Attribute> attributes_;
    // The namespace names elements refer to by index: 0 is none, 1 the XML namespace, then one
    // per namespace declaration read.
    std::vector<std::string_view> namespaces_;
    NodeId root_element_ = NO_NODE;
    // Decoded strings that are not slices of the text (values with references, normalised text).
    // Blocks never move once written.
    std::vector<std::unique_ptr<char[]>> strings_;
};

inline const NodeData& Node::data() const { return document_->data(id_); }
inline std::span<const Attribute> Node::attributes() const { return document_->attributes(id_); }
inline std::string_view Node::namespace_uri() const { return document_->namespaces_[data().namespace_index]; }

}  // namespace tessavane::core::svg::xml
