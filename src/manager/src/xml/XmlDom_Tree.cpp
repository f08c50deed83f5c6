/*
 * Puts the document interfaces on top of the record tree. The parser copies its input into one
 * malloc buffer and lets a CVlmTreeXml holder load it in place; the node objects share that holder
 * and each keep a bare pointer to one record. Calls that address nodes by path wrap the record in
 * a short-lived CTreeXMLNode and run inside RunInXmlBoundary, which turns a throw into a log entry
 * and a false result. The holder keeps the document alive but not single records, so a node object
 * must not be used once SetNode has released its record.
 */
#include "xml/XmlDom_Tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <utility>

#include "FullLog.h"
#include "io/File.h"
#include "io/Path.h"
#include "io/unix/PosixHandles.h"
#include "io/unix/Rename.h"
#include "xml/TreeXMLNode.h"
#include "xml/XmlException.h"
#include "xml/XmlWriter.h"

namespace hx {
namespace xml {

using smart_ptr::Ptr;
using xtree::t_xml_node_struct;

namespace {

// Growth increment of every document made here.
const std::int32_t kGrowth = 4;
// File reads go in chunks of this many bytes.
const unsigned kReadChunk = 4095;
// Fresh names tried for the new file of XMLToFile.

const char* Text(const char* text) { return text ? text : ""; }

std::string ToString(const xtree::BString& text) {
    return text.getLength() > 0 ? std::string(text.getAsCStr(), static_cast<std::size_t>(text.getLength()))
                                : std::string();
}

// A zero-terminated malloc copy of length bytes of text, for a holder to
// take over; none when memory runs out.
char* HeapCopy(const char* text, std::size_t length) {
    char* buffer = static_cast<char*>(std::malloc(length + 1));
    if (!buffer) return nullptr;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return buffer;
}

// The whole content of a file opened through the file layer, each chunk up
// to its first zero byte; false when the file cannot be read to its end, is
// empty, or memory runs out.
bool ReadWholeFile(io::File& file, std::string& text) {
    char chunk[kReadChunk + 1];
    bool readSome = false;
    try {
        for (;;) {
            const unsigned n = file.Read(chunk, kReadChunk);
            if (n == 0) break;
            // Set by bytes read, not by text kept: a file that holds nothing but zero bytes counts
            // as read and gives an empty text.
            readSome = true;
            const void* zero = std::memchr(chunk, 0, n);
            // The cut is made per chunk: with n = 100 and a zero byte at offset 10, ten bytes are
            // appended, the other 90 are dropped, and the loop goes on with the next chunk.
            text.append(chunk, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - chunk) : n);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return readSome && !file.Error() && file.Eof();
}

// Appends a deep copy of source as the last child of target. The copy is
// made apart first, so source may hold target.
void AppendCopy(t_xml_node_struct* target, const t_xml_node_struct* source) {
    xtree::CTreeXMLNode(target).AppendTree(xtree::xml_node(const_cast<t_xml_node_struct*>(source)));
}

// A deep copy of an element, detached from every document; released with
// the object.
class DetachedCopy {
public:
    explicit DetachedCopy(const t_xml_node_struct* source) : mHolder(xtree::new_node(xtree::kind_element)) {
        if (!mHolder) throw std::bad_alloc();
        AppendCopy(mHolder, source);
    }
    ~DetachedCopy() { xtree::free_tree(mHolder); }
    DetachedCopy(const DetachedCopy&) = delete;
    DetachedCopy& operator=(const DetachedCopy&) = delete;

    t_xml_node_struct* copy() const { return mHolder->children[0]; }

private:
    t_xml_node_struct* mHolder;
};

// Moves every child of from, in order, to the end of to's children.
void MoveChildren(t_xml_node_struct* from, t_xml_node_struct* to) {
    std::vector<t_xml_node_struct*> children;
    // Reserved before the first detach, so push_back cannot throw while a detached record has no
    // owner.
    children.reserve(from->child_count);
    // Taken from the back, so no child array moves.
    while (from->child_count > 0) children.push_back(xtree::detach_child(from, from->child_count - 1));
    // Children A, B, C were collected as C, B, A; this restores document order.
    std::reverse(children.begin(), children.end());
    std::size_t moved = 0;
    try {
        for (; moved < children.size(); ++moved) {
            if (!xtree::append_child(to, children[moved], kGrowth)) throw std::bad_alloc();
        }
    } catch (...) {
        // Records before moved already belong to the new parent; the rest, the one that failed
        // included, have no owner. With four children and a failure at index 2, records 2 and 3
        // are released here.
        for (std::size_t i = moved; i < children.size(); ++i) xtree::free_tree(children[i]);
        throw;
    }
}

// Releases the first count children of parent with their subtrees.
void FreeFirstChildren(t_xml_node_struct* parent, std::uint32_t count) {
    if (count == 0) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        // free_tree wants a top that is its own parent. The slots keep stale pointers until the
        // memmove below closes the gap.
        parent->children[i]->parent = parent->children[i];
        xtree::free_tree(parent->children[i]);
    }
    std::memmove(parent->children, parent->children + count, (parent->child_count - count) * sizeof(t_xml_node_struct*));
    parent->child_count -= count;
}

// Makes target a copy of source (both elements of any documents; either may
// hold the other): source's valued attributes and copies of its children
// replace target's, and target takes source's name unless that is empty.
void ReplaceElement(t_xml_node_struct* target, const t_xml_node_struct* source) {
    // Everything is taken from source before target changes: releasing
    // target's former children may release source.
    std::vector<std::pair<std::string, std::string>> attributes;
    for (std::uint32_t i = 0; i < source->attribute_count; ++i) {
        const xtree::t_xml_attribute_struct* attribute = source->attributes[i];
        // Attributes without a value are left out because append_attribute refuses a null value,
        // and its empty result would be taken for lack of memory below.
        if (attribute && attribute->value) attributes.emplace_back(Text(attribute->name), attribute->value);
    }
    const std::string name = Text(source->name);
    DetachedCopy copy(source);

    // New attributes and children go behind the former ones, and these two counts say how many to
    // drop from the front at the end. With 2 former and 3 new children the array holds 5 before
    // the first 2 go. A throw on the way leaves the former content in place, possibly with some
    // new items behind it.
    const std::uint32_t formerChildren = target->child_count;
    const std::uint32_t formerAttributes = target->attribute_count;
    xtree::xml_node handle(target);
    for (const auto& attribute : attributes) {
        if (handle.append_attribute(attribute.first.c_str(), attribute.second.c_str()).empty()) throw std::bad_alloc();
    }
    MoveChildren(copy.copy(), target);
    // The last step that can fail, so it comes before the former content is released.
    if (!name.empty() && !xtree::set_text(target->name, target->name_in_buffer, name.c_str())) {
        throw std::bad_alloc();
    }
    FreeFirstChildren(target, formerChildren);
    // Later attributes move up after each removal, so the next former one is at index 0 again.
    for (std::uint32_t i = 0; i < formerAttributes; ++i) xtree::remove_attribute(target, 0);
}

}  // namespace

// What body did before a throw is not undone, so callers look at the result before they use
// anything body filled in.
bool RunInXmlBoundary(int line, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const xtree::BString& text) {
        FullLog(LogError).prefix(__FILE__, line)
            << "xtree::BString Exception/Error=\"" << ToString(text) << "\"" << std::endl;
    } catch (const xtree::XmlException& e) {
        // Taken as the base class: the text names the class, whatever was thrown.
        FullLog(LogError).prefix(__FILE__, line)
            << "xtree::XmlException Exception/Error=\"" << ToString(e.xtree::XmlException::getException()) << "\""
            << std::endl;
    } catch (...) {
        // A std::bad_alloc from ReplaceElement or MoveChildren ends here too.
        FullLog(LogError).prefix(__FILE__, line) << "xtree::Exception GPF caught!" << std::endl;
    }
    return false;
}

// ---- parser ----------------------------------------------------------------

Ptr<IVlmDomXMLParser> GetDomXmlParser() { return Ptr<IVlmDomXMLParser>(new CVlmDomXMLParser_Tree); }

// HeapCopy gives null when memory runs out, so callers pass its result on unchecked. Once the
// holder exists it takes the buffer over; only the branch without a holder frees it here.
Ptr<IVlmDomXMLNode> CVlmDomXMLParser_Tree::Load(char* buffer) {
    if (!buffer) return nullptr;
    Ptr<CVlmTreeXml> tree(new (std::nothrow) CVlmTreeXml);
    if (!tree) {
        std::free(buffer);
        return nullptr;
    }
    tree->set_growth(kGrowth);
    tree->set_owns_tree(true);
    tree->set_options(xtree::opt_default);
    if (!tree->load_in_place(buffer)) return nullptr;
    // This Ptr is made from the bare this, so the parser must itself be a heap object managed by
    // Ptr, as GetDomXmlParser makes it.
    return Ptr<IVlmDomXMLNode>(new CVlmDomXMLNode_Tree(Ptr<CVlmDomXMLParser_Tree>(this), tree, tree->document()));
}

Ptr<IVlmDomXMLNode> CVlmDomXMLParser_Tree::GetXMLFromString(const char* text) {
    if (!text) return nullptr;
    return Load(HeapCopy(text, std::strlen(text)));
}

Ptr<IVlmDomXMLNode> CVlmDomXMLParser_Tree::GetXMLFromFile(const char* path) {
    if (!path) return nullptr;
    io::File file;
    if (!file.Open(path, "rb")) return nullptr;
    std::string text;
    const bool read = ReadWholeFile(file, text);
    file.Close();
    return read ? Load(HeapCopy(text.data(), text.size())) : nullptr;
}

// rootName goes into the text as it stands, so it has to be a valid element name; null gives an
// element called root.
Ptr<IVlmDomXMLNode> CVlmDomXMLParser_Tree::GetXMLFromScratch(const char* rootName) {
    const std::string text = std::string(xtree::xml_declaration) + "<" + (rootName ? rootName : "root") + "/>";
    return GetXMLFromString(text.c_str());
}

// SetNode turns the root of a small fresh document into a copy of the element node, name included,
// so the result shares no records with node's document.
Ptr<IVlmDomXMLNode> CVlmDomXMLParser_Tree::CloneXML(const Ptr<IVlmDomXMLNode>& node) {
    Ptr<IVlmDomXMLNode> document = GetXMLFromScratch("root");
    if (document) document->SetNode("/root", node);
    return document;
}

// ---- node ------------------------------------------------------------------

CVlmDomXMLNode_Tree::CVlmDomXMLNode_Tree(const Ptr<CVlmDomXMLParser_Tree>& parser, const Ptr<CVlmTreeXml>& tree,
                                         t_xml_node_struct* record)
    : mParser(parser), mTree(tree), mRecord(record) {}

CVlmDomXMLNode_Tree::~CVlmDomXMLNode_Tree() {}

bool CVlmDomXMLNode_Tree::IsUsable() const {
    return mTree && mTree->document() && mTree->document()->kind != xtree::kind_null && mRecord;
}

Ptr<IVlmDomXMLNode> CVlmDomXMLNode_Tree::NodeFor(t_xml_node_struct* record) const {
    return Ptr<IVlmDomXMLNode>(new CVlmDomXMLNode_Tree(mParser, mTree, record));
}

// The cast gives null for an empty Ptr and for another implementation of the interface, so both
// are refused like an unusable node.
t_xml_node_struct* CVlmDomXMLNode_Tree::SourceRecord(const Ptr<IVlmDomXMLNode>& source) {
    const CVlmDomXMLNode_Tree* node = dynamic_cast<const CVlmDomXMLNode_Tree*>(source.get());
    return node && node->IsUsable() ? node->mRecord : nullptr;
}

bool CVlmDomXMLNode_Tree::ChangeElement(int line, const char* path, const Ptr<IVlmDomXMLNode>& source,
                                        void (*change)(t_xml_node_struct*, const t_xml_node_struct*)) {
    const t_xml_node_struct* from = SourceRecord(source);
    if (!IsUsable() || !from) return false;
    bool changed = false;
    const bool ok = RunInXmlBoundary(line, [&] {
        t_xml_node_struct* target = xtree::CTreeXMLNode(mRecord).FindNode(Text(path));
        // The document record is no element: a node object as the parser returns it is refused as
        // source, and its root element has to be fetched with GetNode first.
        if (!target || target->kind != xtree::kind_element || from->kind != xtree::kind_element) return;
        change(target, from);
        changed = true;
    });
    return ok && changed;
}

Ptr<IVlmDomXMLParser> CVlmDomXMLNode_Tree::GetParser() { return mParser; }

// Gives the document record, not the root element.
Ptr<IVlmDomXMLNode> CVlmDomXMLNode_Tree::GetRootNode() {
    t_xml_node_struct* document = mTree ? mTree->document() : nullptr;
    if (!document || document->kind == xtree::kind_null) return nullptr;
    return NodeFor(document);
}

std::int32_t CVlmDomXMLNode_Tree::GetElementCount(const char* path) {
    return static_cast<std::int32_t>(GetNodes(path).size());
}

// The default takes the same decoding as a stored value, so it has to be given in quoted form.
std::string CVlmDomXMLNode_Tree::Get(const char* path, const char* defaultValue) {
    if (!IsUsable()) return IVlmDomXMLParser::DecodeXMLQuoting(defaultValue);
    std::string value;
    bool found = false;
    const bool ok = RunInXmlBoundary(__LINE__, [&] {
        value = ToString(xtree::CTreeXMLNode(mRecord).FindValue(Text(path), found));
    });
    return IVlmDomXMLParser::DecodeXMLQuoting(ok && found ? value.c_str() : defaultValue);
}

Ptr<IVlmDomXMLNode> CVlmDomXMLNode_Tree::GetNode(const char* path) {
    if (!IsUsable()) return nullptr;
    t_xml_node_struct* record = nullptr;
    const bool ok = RunInXmlBoundary(__LINE__, [&] { record = xtree::CTreeXMLNode(mRecord).FindNode(Text(path)); });
    return ok && record ? NodeFor(record) : nullptr;
}

DomNodeList CVlmDomXMLNode_Tree::GetNodes(const char* path) {
    DomNodeList nodes;
    if (!IsUsable()) return nodes;
    const bool ok = RunInXmlBoundary(__LINE__, [&] {
        for (t_xml_node_struct* record : xtree::CTreeXMLNode(mRecord).FindNodes(Text(path))) {
            if (record) nodes.push_back(NodeFor(record));
        }
    });
    return ok ? nodes : DomNodeList();
}

bool CVlmDomXMLNode_Tree::Set(const char* path, const char* value) {
    if (!IsUsable()) return false;
    // Stored in quoted form, which Get decodes again.
    const std::string quoted = IVlmDomXMLParser::EncodeXMLQuoting(value);
    return RunInXmlBoundary(__LINE__, [&] { xtree::CTreeXMLNode(mRecord).SetValue(Text(path), quoted.c_str()); });
}

bool CVlmDomXMLNode_Tree::SetNode(const char* path, const Ptr<IVlmDomXMLNode>& source) {
    return ChangeElement(__LINE__, path, source, ReplaceElement);
}

bool CVlmDomXMLNode_Tree::AddNode(const char* path, const Ptr<IVlmDomXMLNode>& source) {
    return ChangeElement(__LINE__, path, source, AppendCopy);
}

bool CVlmDomXMLNode_Tree::MoveNodeToTop() {
    if (!IsUsable()) return false;
    t_xml_node_struct* parent = mRecord->parent;
    if (!parent || parent == mRecord || !parent->children || parent->child_count == 0) return false;
    std::uint32_t position = parent->child_count;
    for (std::uint32_t i = 0; i < parent->child_count; ++i) {
        if (parent->children[i] == mRecord) position = i;
    }
    if (position == parent->child_count) return false;
    // For children A, B, C, D and record C, position is 2: A and B shift one slot and C goes to
    // slot 0, giving C, A, B, D. Only pointers move, so node objects over these records stay
    // valid.
    std::memmove(parent->children + 1, parent->children, position * sizeof(t_xml_node_struct*));
    parent->children[0] = mRecord;
    return true;
}

std::string CVlmDomXMLNode_Tree::XMLToString(bool declaration, bool breaks) {
    if (!IsUsable()) return std::string();
    std::string text;
    const bool ok = RunInXmlBoundary(__LINE__, [&] {
        std::ostringstream os;
        xtree::write_document(os, mRecord, declaration, breaks);
        text = os.str();
    });
    return ok ? text : std::string();
}

bool CVlmDomXMLNode_Tree::XMLToFile(const char* path, bool breaks) {
    if (!IsUsable() || !path || !*path) return false;
    bool written = false;
    const bool ok = RunInXmlBoundary(__LINE__, [&] {
        // The whole text is built in memory first, so a throw while writing it leaves the file at
        // path untouched.
        std::ostringstream os;
        xtree::write_document(os, mRecord, true, breaks);
        written = io::ReplaceFile(path, os.str(), 0600);
    });
    // The boundary reports only throws; a plain false from ReplaceFile arrives through written.
    return ok && written;
}

}  // namespace xml
}  // namespace hx
