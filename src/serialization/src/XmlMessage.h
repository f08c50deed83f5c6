#pragma once
// The XML call message. This is the part the serialization context needs of
// it: a counted message that can be cleared for reuse and carries the address
// label of the call being written. The XML writer and reader complete it.

#include "smart_ptr.h"

namespace sl {

class AdressLabel;

class XmlMessage : public hx::smart_ptr::Obj {
public:
    XmlMessage() {}
    ~XmlMessage() override {}
    XmlMessage(const XmlMessage&) = delete;
    XmlMessage& operator=(const XmlMessage&) = delete;

    // Empties the message for reuse; the address label becomes null.
    void Clear() { mAdressLabel = nullptr; }

    // The label of the call being written (not owned); null when none.
    const AdressLabel* GetAdressLabel() const { return mAdressLabel; }
    void SetAdressLabel(const AdressLabel* label) { mAdressLabel = label; }

private:
    const AdressLabel* mAdressLabel = nullptr;
};

}  // namespace sl
