#pragma once
// A strict well-formedness check of a whole XML text, for callers that must
// refuse a damaged document instead of using the partial tree the in-place
// scanner builds from it (the scanner reports no errors by design). It
// checks what XML 1.0 asks of a document without a DTD: an optional
// declaration, comments, processing instructions and one DOCTYPE before a
// single root element, names, quoted and unique attributes, matching end
// tags, references (the five named entities and character references to
// valid characters), CDATA sections, and no control characters. Entities
// declared in a DOCTYPE are not expanded, so a reference to one is refused.
// It builds nothing, keeps its open tags on the heap and never recurses.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hx {
namespace xml {

// True for a code point XML 1.0 allows in a document.
bool IsXmlChar(std::uint32_t code);

// True when text is one well-formed XML document. On false, error (when
// given) names what is wrong and offset (when given) the byte where the
// check stopped.
bool IsWellFormedXml(std::string_view text, std::string* error = nullptr, std::size_t* offset = nullptr);

}  // namespace xml
}  // namespace hx
