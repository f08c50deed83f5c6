#pragma once
// service_layer::XmlServiceClient: the end of the XML string channel that
// the XML-transfer provider holds: WriteXmlString sends a string to every
// peer connected as a sink; every string that arrives is announced through
// mXmlStringSignal with the client's own service handle, the sender handle
// as received and the string. Strings written before any peer had the
// domain's snapshot are lost.

#include <string>

#include "ErrorID.h"
#include "transfer/XmlServiceRMI.h"
#include "delegate/Signal.h"

namespace service_layer {

class XmlServiceClient : public XmlServiceRMI {
public:
    // (this client's service handle, sender handle, string).
    typedef hx::delegate::signal3<zelto::Handle, zelto::Handle, std::string> XmlStringSignal;

    XmlServiceClient(DomainProperty property, const zelto::Handle& serviceHandle, const zelto::Handle& ownHandle,
                     ServicePrio priority);
    // Drops the signal's slots first.
    ~XmlServiceClient() override;

    // Sends text with the own handle, under the domain lock: NoError, also
    // before the first snapshot, when nothing is sent, and whatever the
    // send's result. A string over kMaxXmlStringBytes is not sent:
    // hx_WrongParameter (logged).
    hx::ErrorID WriteXmlString(const std::string& text);
    // Emits mXmlStringSignal with (mServiceHandle, sender, text).
    void HandleWriteXmlString(zelto::Handle& sender, std::string& text) override;

    XmlStringSignal mXmlStringSignal;
    zelto::Handle mServiceHandle;
    zelto::Handle mOwnHandle;
};

}  // namespace service_layer
