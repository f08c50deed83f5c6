#pragma once
// service::clipboard::ClipboardControl: the local clipboard as the clipboard
// client sees it, one implementation per platform (made by
// service_layer::CreatePlfmClipboardControl). It hands out the clipboard as a
// snapshot (a format list and the entries' bytes), takes a downloaded
// snapshot in, and tells through its change signal when the local clipboard
// has changed.
//
// A control looks at the clipboard from its construction on, so its first
// look may find a text before anyone listens. A listener connected through
// ConnectChange is raised once at its connection when the control already
// holds a text it found in the local clipboard, so that text is not lost to
// it; raised this way or by a later look, never twice for one text.

#include "transfer/ClipboardRMI.h"
#include "delegate/Signal.h"
#include "mem/MemoryAtomList.h"
#include "smart_ptr.h"

namespace service {
namespace clipboard {

class ClipboardControl : public hx::smart_ptr::Obj {
public:
    typedef service_layer::ClipboardRMI::ClipboardFormatListPtr FormatListPtr;
    // Raised, without arguments, when the local clipboard's content changed.
    typedef hx::delegate::signal0<> ChangeSignal;

    ~ClipboardControl() override {}

    // A new format list of the current clipboard in the client's domain;
    // the entries' bytes are appended to content in entry order.
    virtual FormatListPtr GetCurrentClipboard(hx::mem::MemoryAtomList& content) = 0;
    // Puts a downloaded snapshot (its list and its inflated content) into
    // the local clipboard, as the platform can take it.
    virtual void InsertClipboard(const FormatListPtr& list, hx::mem::MemoryAtomList& content) = 0;
    virtual ChangeSignal& GetClipboardChangeEvent() = 0;

    // Connects receiver's member mf to the change signal and raises that
    // slot alone once, on the calling thread, when the control already
    // holds a text found in the local clipboard (see above).
    template <class X>
    void ConnectChange(X* receiver, void (X::*mf)()) {
        ConnectChangeSlot(ChangeSignal::MakeMemento(receiver, mf), static_cast<unsigned int>(sizeof(X)));
    }

protected:
    // The connection and catch-up of ConnectChange, atomic with respect to
    // the control's own raising of the signal. memento is made by
    // ChangeSignal::MakeMemento, size is its receiver's (as the signal's
    // connect takes them).
    virtual void ConnectChangeSlot(const hx::delegate::SlotMemento& memento, unsigned int size) = 0;
};

}  // namespace clipboard
}  // namespace service
