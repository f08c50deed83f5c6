#pragma once
// Writes a record tree back as XML text into an output stream, one record
// and its subtree at a time, with optional line breaks and tab indentation.
//
// Texts are written as the tree holds them: the parser keeps references as
// written and the DOM layer quotes values before it stores them, so nothing
// is escaped on output, with one exception: a '"' inside an attribute value
// (which the parser keeps from a value quoted with '\'') is written as
// &quot;, since the writer always quotes values with '"'.

#include <cstdint>
#include <ostream>

#include "xml/XmlNode.h"

namespace xtree {

// The declaration that document writers put first (55 characters).
extern const char xml_declaration[];

// The current indentation: one heap text that grows and shrinks by one
// indent character per level.
class indent_stack {
public:
    // character: added per level; 0 switches indentation off.
    explicit indent_stack(char character = '\t');
    indent_stack(const indent_stack&) = delete;
    indent_stack& operator=(const indent_stack&) = delete;
    virtual ~indent_stack();

    // One level deeper (when indentation is on).
    void push();
    // One level back (when indentation is on and the depth is above 0).
    void pop();
    // The indentation text, or the empty text when indentation is off.
    const char* text() const { return mCharacter && mText ? mText : ""; }
    std::int32_t depth() const { return mDepth; }

private:
    char mCharacter;
    char* mText;
    std::int32_t mDepth;
    std::int32_t mCapacity;  // bytes allocated for mText, terminator included
};

// Writes node and its subtree: each record on its indentation, followed by
// a line break when breaks is set. Writes nothing when node is none or the
// stream has failed; stops at the next record once the stream fails. Works
// without recursion, so any depth costs heap, not stack.
void write_node(std::ostream& os, indent_stack& indent, const t_xml_node_struct* node, bool breaks);

// Writes a document as the DOM layer's writers do: the declaration when
// declaration is set (then a line break when breaks is set); then, for the
// document record, each top-level element (other top-level records are left
// out), or any other record of a kind other than kind_null, each with a
// fresh indentation (TAB with breaks, none without).
void write_document(std::ostream& os, const t_xml_node_struct* node, bool declaration, bool breaks);

// Writes the record behind node (for the document record: every top-level
// record, whatever its kind), without a declaration. Plain when the stream's
// format flags are empty or hold only skipws, otherwise with line breaks and
// TAB indentation (a fresh stream is indented). Writes nothing for a failed
// stream or an empty or kind_null handle.
std::ostream& operator<<(std::ostream& os, const xml_node& node);

}  // namespace xtree
