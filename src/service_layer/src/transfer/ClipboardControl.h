#pragma once
// service::clipboard::ClipboardControl: the local clipboard as the clipboard
// client sees it, one implementation per platform (made by
// service_layer::CreatePlfmClipboardControl). It hands out the clipboard as a
// snapshot (a format list and the entries' bytes), takes a downloaded
// snapshot in, and tells through its change signal when the local clipboard
// has changed.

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
};

}  // namespace clipboard
}  // namespace service
