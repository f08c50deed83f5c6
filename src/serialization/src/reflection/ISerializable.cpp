// Comparison and diagnostic output of serializable objects by their XML
// messages.

#include "reflection/ISerializable.h"

#include <ostream>

#include "reflection/XmlMessage.h"

namespace sl {

namespace {

// Sizes are compared first, so lists of different length are unequal without a byte comparison;
// offset only fills compare's parameter and is not read afterwards.
bool SameBytes(const hx::mem::MemoryAtomList& a, const hx::mem::MemoryAtomList& b) {
    unsigned int offset = 0;
    return a.size() == b.size() && hx::mem::MemoryAtomList::compare(a, b, &offset) == 0;
}

SerialScatterGatherPtr Package(const ISerializable& object) {
    hx::smart_ptr::Ptr<XmlMessage> message(new XmlMessage());
    object.Serialize(*message);
    return message->GetBinaryPackage();
}

}  // namespace

bool ISerializable::Equals(const ISerializable& other) const {
    const SerialScatterGatherPtr mine = Package(*this);
    const SerialScatterGatherPtr theirs = Package(other);
    // The packet is itself a byte list holding the appendix, with the XML text beside it in
    // mMessagePart. A difference in the text ends the comparison before the appendix is looked at.
    return SameBytes(mine->mMessagePart, theirs->mMessagePart) && SameBytes(*mine, *theirs);
}

std::ostream& operator<<(std::ostream& os, const ISerializable& object) {
    hx::smart_ptr::Ptr<XmlMessage> message(new XmlMessage());
    object.Serialize(*message);
    const SerialScatterGatherPtr packet = message->GetBinaryPackage();
    os << *message << std::endl;
    // The cast selects the byte list's output operator for the appendix.
    return os << static_cast<const hx::mem::MemoryAtomList&>(*packet);
}

}  // namespace sl
