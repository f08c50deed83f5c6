#pragma once
// The in-place XML scanner and the owner of one parsed document.
//
// parse_in_place makes one forward pass over a writable, zero-terminated
// text and hangs the records it recognises under a current record. It copies
// no text: names and values are slices of the text, terminated by writing a
// zero byte over the byte that ends them. It decodes no references (a &amp; b
// stays so), never reports an error and never throws: malformed input yields
// the records built up to where the scan stopped. It keeps no state between
// calls and uses no recursion, so any input depth costs heap, not stack.

#include <cstddef>
#include <cstdint>

#include "smart_ptr.h"
#include "xml/XmlNode.h"

namespace xtree {

// Parse options: bits of the option mask. Only the low 16 bits count.
const std::uint32_t opt_instructions = 0x0002;       // processing instructions become records
const std::uint32_t opt_doctype = 0x0004;            // DOCTYPE and INCLUDE sections become records
const std::uint32_t opt_comments = 0x0008;           // comments become records
const std::uint32_t opt_cdata = 0x0010;              // CDATA sections become records
const std::uint32_t opt_trim_text = 0x0040;          // character data is trimmed
const std::uint32_t opt_trim_attributes = 0x0080;    // attribute values are trimmed
const std::uint32_t opt_trim_cdata = 0x0100;         // CDATA and INCLUDE contents are trimmed
const std::uint32_t opt_trim_declarations = 0x0200;  // declaration bodies are trimmed
const std::uint32_t opt_trim_doctype = 0x0400;       // the DOCTYPE subset is trimmed (without opt_dtd, opt_dtd_only)
const std::uint32_t opt_trim_comments = 0x0800;      // comments are trimmed
const std::uint32_t opt_normalize = 0x1000;          // where a trim option applies, normalise instead
const std::uint32_t opt_dtd = 0x2000;                // the DOCTYPE subset is scanned into children of the DOCTYPE
const std::uint32_t opt_dtd_only = 0x4000;           // the whole parse ends right after a DOCTYPE subset

// The mask every XML text of the system is parsed with: instructions,
// DOCTYPE, comments, CDATA, DTD and DTD-only, no trimming.
const std::uint32_t opt_default = 0xE03F;

// Scans text (writable, zero-terminated) and adds what it finds under
// current (normally a document record), growing full arrays by grow slots.
// Returns the position where the scan stopped. The scan also stops, keeping
// what it built, when a record cannot be allocated.
char* parse_in_place(char* text, t_xml_node_struct* current, long grow, std::uint32_t options);

// Moves text past leading whitespace and ends it after its last byte that
// is not whitespace (bytes 0x01 to 0x20); returns the new start.
char* trim_whitespace(char* text);
// As trim_whitespace, and turns every inner run of whitespace into one
// space, in place; returns the new start.
char* normalize_whitespace(char* text);

// Owner of one parsed document: the record tree and the parse buffer its
// texts point into. Not copyable.
class xml_parser {
public:
    xml_parser();
    xml_parser(const xml_parser&) = delete;
    xml_parser& operator=(const xml_parser&) = delete;
    // Releases the tree (when the parser owns it), then the parse buffer.
    virtual ~xml_parser();

    // Loads a document from a heap buffer allocated with malloc, writable
    // and zero-terminated, which the parser keeps (and frees) until the tree
    // is released. The previous tree and buffer are released first. Returns
    // the stop position, or none when the document record cannot be made
    // (the buffer is then freed).
    char* load_in_place(char* buffer);
    // Loads a copy of the first length bytes of text (a zero byte among them
    // ends the document there). False when memory runs out.
    bool load(const char* text, std::size_t length);
    // Loads a copy of a zero-terminated text. False when memory runs out.
    bool load(const char* text);
    // Releases the tree and the parse buffer, leaving no document.
    void clear();
    // Releases the previous tree and buffer and makes an empty document
    // record (its own parent, a child array, no attributes), for a caller
    // that runs parse_in_place over a buffer of its own. None when memory
    // runs out.
    t_xml_node_struct* new_document();

    t_xml_node_struct* document() const { return mDocument; }
    xml_node document_node() const { return xml_node(mDocument); }
    char* buffer() const { return mBuffer; }
    char* stop_position() const { return mStop; }

    std::int32_t growth() const { return mGrowth; }
    void set_growth(std::int32_t growth) { mGrowth = growth; }
    std::uint32_t options() const { return mOptions; }
    void set_options(std::uint32_t options) { mOptions = options; }
    bool owns_tree() const { return mOwnsTree; }
    void set_owns_tree(bool owns) { mOwnsTree = owns; }

protected:
    t_xml_node_struct* mDocument;  // none before the first load
    std::int32_t mGrowth;          // slots added when an array is full
    bool mOwnsTree;                // the destructor releases the tree
    char* mBuffer;                 // the parse buffer the tree's texts point into
    char* mStop;                   // where the last scan stopped; kept, not consulted
    std::uint32_t mOptions;        // parse option mask
};

}  // namespace xtree

namespace hx {
namespace xml {

// A reference-counted document holder, shared by the DOM node objects of
// one document; the document lives as long as one of them.
class CVlmTreeXml : public xtree::xml_parser, public hx::smart_ptr::Obj {
public:
    CVlmTreeXml() {}
    ~CVlmTreeXml() override {}
};

}  // namespace xml
}  // namespace hx
