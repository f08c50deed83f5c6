/*
 * Turns a tree of XML records into text without recursion. write_node keeps the open records on a
 * heap stack: OpenRecord writes a record up to its children and tells whether children follow,
 * NextChild picks the next one, and CloseRecord writes the end once none is left. The indent_stack
 * passed along is shared state: OpenRecord pushes a level just when it returns true, and
 * CloseRecord pops it. write_document and the stream operator choose the records to start from and
 * whether line breaks and tabs are used.
 */
#include "xml/XmlWriter.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace xtree {

const char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// Starts with one byte that holds just the terminator. If that allocation fails, mText stays null
// with capacity 0, and push, pop and text() then behave as if indentation were switched off.
indent_stack::indent_stack(char character)
    : mCharacter(character), mText(static_cast<char*>(std::malloc(1))), mDepth(0), mCapacity(mText ? 1 : 0) {
    if (mText) *mText = 0;
}

indent_stack::~indent_stack() { std::free(mText); }

void indent_stack::push() {
    if (!mCharacter || !mText) return;
    // The new character and the terminator behind it need mDepth + 2 bytes. At depth 0 with
    // capacity 1 the test reads 1 >= 1, so the buffer grows to 2 bytes before both are stored.
    if (mDepth + 1 >= mCapacity) {
        // Doubling keeps deep documents linear; a failed growth keeps the
        // indentation as it is.
        if (mCapacity > (INT32_MAX >> 1)) return;
        char* grown = static_cast<char*>(std::realloc(mText, static_cast<std::size_t>(mCapacity) * 2));
        if (!grown) return;
        mText = grown;
        mCapacity *= 2;
    }
    mText[mDepth++] = mCharacter;
    mText[mDepth] = 0;
}

void indent_stack::pop() {
    if (!mCharacter || !mText || mDepth <= 0) return;
    mText[--mDepth] = 0;
}

namespace {

// Relies on the declaration kinds being numbered without gaps from kind_entity_decl to
// kind_notation_decl. OpenRecord indexes its keyword table by the same numbering, so the two must
// change together.
bool IsDeclaration(node_kind kind) { return kind >= kind_entity_decl && kind <= kind_notation_decl; }

// The name an element or instruction is written with.
const char* TagName(const t_xml_node_struct* node) {
    return node->name && *node->name ? node->name : "anonymous";
}

// An attribute value inside '"' quotes: a '"' in it becomes &quot;.
void WriteQuoted(std::ostream& os, const char* value) {
    // Each pass continues behind the quote just replaced: a"b is written as a, then &quot;, then
    // b. Other characters, & included, go out unchanged.
    for (const char* quote = std::strchr(value, '"'); quote; quote = std::strchr(value, '"')) {
        os.write(value, quote - value);
        os << "&quot;";
        value = quote + 1;
    }
    os << value;
}

// A DOCTYPE literal cannot hold references, so it is quoted with '\'' when
// it contains '"'.
void WriteLiteral(std::ostream& os, const char* value) {
    const char quote = std::strchr(value, '"') ? '\'' : '"';
    os << quote << value << quote;
}

void WriteAttributes(std::ostream& os, const t_xml_node_struct* node) {
    for (std::uint32_t i = 0; i < node->attribute_count; ++i) {
        const t_xml_attribute_struct* attribute = node->attributes[i];
        if (!attribute || !attribute->name || !*attribute->name) continue;
        os << ' ' << attribute->name;
        // A null value writes the bare name, while an empty value writes name="".
        if (attribute->value) {
            os << "=\"";
            WriteQuoted(os, attribute->value);
            os << '"';
        }
    }
}

void WriteWrapped(std::ostream& os, const char* open, const char* value, const char* close) {
    if (value) os << open << value << close;
}

// Writes the indentation and the record up to where its children would
// go. True when the children follow: the indentation has then been pushed
// and CloseRecord finishes the record once they are written.
bool OpenRecord(std::ostream& os, indent_stack& indent, const t_xml_node_struct* node, bool breaks) {
    os << indent.text();
    switch (node->kind) {
    case kind_element:
    case kind_instruction: {
        const bool instruction = node->kind == kind_instruction;
        os << (instruction ? "<?" : "<") << TagName(node);
        WriteAttributes(os, node);
        if (node->child_count == 0 || instruction) {
            os << (instruction ? "?>" : "/>");
            return false;
        }
        // An element whose single child is text stays on one line, because a line break or tab
        // next to the text would become part of its content: a text child x in element a gives
        // <a>x</a>.
        const t_xml_node_struct* only = node->child_count == 1 ? node->children[0] : nullptr;
        if (only && only->kind == kind_text) {
            os << '>';
            if (only->value) os << only->value;
            os << "</" << TagName(node) << '>';
            return false;
        }
        os << '>';
        if (breaks) os << '\n';
        indent.push();
        return true;
    }
    case kind_text:
        if (node->value) os << node->value;
        return false;
    case kind_cdata:
        WriteWrapped(os, "<![CDATA[", node->value, "]]>");
        return false;
    case kind_comment:
        WriteWrapped(os, "<!--", node->value, "-->");
        return false;
    case kind_include:
        WriteWrapped(os, "<![INCLUDE[", node->value, "]]>");
        return false;
    case kind_doctype:
        os << "<!DOCTYPE";
        for (std::uint32_t i = 0; i < node->attribute_count; ++i) {
            const t_xml_attribute_struct* attribute = node->attributes[i];
            if (!attribute) continue;
            os << ' ';
            // A DOCTYPE keeps its parts as attributes: one with a name is written bare, and one
            // without a name is a literal that needs quotes.
            if (attribute->name) {
                os << attribute->name;
            } else {
                WriteLiteral(os, attribute->value ? attribute->value : "");
            }
        }
        // Child declarations take precedence over the raw value; the value is written between the
        // brackets only when there are no children.
        if (node->child_count > 0) {
            os << (breaks ? "\n[\n" : " [ ");
            indent.push();
            return true;
        }
        WriteWrapped(os, " [", node->value, "]");
        os << '>';
        return false;
    case kind_entity_decl:
    case kind_attlist_decl:
    case kind_element_decl:
    case kind_notation_decl: {
        if (!node->name) return false;
        static const char* const keywords[] = {"<!ENTITY ", "<!ATTLIST ", "<!ELEMENT ", "<!NOTATION "};
        os << keywords[node->kind - kind_entity_decl] << node->name;
        if (node->value) os << ' ' << node->value;
        os << '>';
        return false;
    }
    default:  // kind_null, kind_document, kind_attribute_node
        return false;
    }
}

void CloseRecord(std::ostream& os, indent_stack& indent, const t_xml_node_struct* node) {
    // The pop comes first so that the end tag stands at the same depth as its start tag, which was
    // written before the push.
    indent.pop();
    if (node->kind == kind_doctype) {
        os << "]>";
    } else {
        os << indent.text() << "</" << TagName(node) << '>';
    }
}

// The next child of an open record that is written, or none.
const t_xml_node_struct* NextChild(const t_xml_node_struct* node, std::uint32_t& next) {
    while (next < node->child_count) {
        const t_xml_node_struct* child = node->children[next++];
        if (!child) continue;
        if (node->kind == kind_doctype && !IsDeclaration(child->kind)) continue;
        return child;
    }
    return nullptr;
}

}  // namespace

void write_node(std::ostream& os, indent_stack& indent, const t_xml_node_struct* node, bool breaks) {
    if (!node || !os) return;
    struct Open {
        const t_xml_node_struct* node;
        std::uint32_t next;
    };
    // Growing the stack of open records can run out of memory. That is reported as a failed
    // stream, so callers have one place to look for an incomplete text.
    try {
        std::vector<Open> open;
        const t_xml_node_struct* pending = node;
        for (;;) {
            if (pending) {
                if (!os) break;
                if (OpenRecord(os, indent, pending, breaks)) {
                    open.push_back(Open{pending, 0});
                } else if (breaks) {
                    os << '\n';
                }
            }
            if (open.empty()) break;
            // NextChild advances the position stored in the stack entry itself, so a parent
            // resumes behind the child whose subtree has just been finished.
            pending = NextChild(open.back().node, open.back().next);
            if (pending) continue;
            CloseRecord(os, indent, open.back().node);
            if (breaks) os << '\n';
            open.pop_back();
        }
    } catch (const std::bad_alloc&) {
        os.setstate(std::ios::badbit);
    }
    os.flush();
}

void write_document(std::ostream& os, const t_xml_node_struct* node, bool declaration, bool breaks) {
    if (declaration) {
        os << xml_declaration;
        if (breaks) os << '\n';
    }
    if (!node) return;
    const char character = breaks ? '\t' : 0;
    if (node->kind == kind_document) {
        for (std::uint32_t i = 0; i < node->child_count; ++i) {
            const t_xml_node_struct* child = node->children[i];
            if (!child || child->kind != kind_element) continue;
            indent_stack indent(character);
            write_node(os, indent, child, breaks);
        }
    } else if (node->kind != kind_null) {
        indent_stack indent(character);
        write_node(os, indent, node, breaks);
    }
}

std::ostream& operator<<(std::ostream& os, const xml_node& node) {
    if (!os || node.empty() || node.kind() == kind_null) return os;
    const std::ios::fmtflags flags = os.flags();
    // A fresh stream has dec and skipws set, which differs from both plain cases, so it gets line
    // breaks. Clearing dec is what selects the plain form.
    const bool breaks = !(flags == std::ios::fmtflags() || flags == std::ios::skipws);
    indent_stack indent(breaks ? '\t' : 0);
    const t_xml_node_struct* record = node.record();
    if (record->kind == kind_document) {
        for (std::uint32_t i = 0; i < record->child_count; ++i) write_node(os, indent, record->children[i], breaks);
    } else {
        write_node(os, indent, record, breaks);
    }
    return os;
}

}  // namespace xtree
