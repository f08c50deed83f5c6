/*
 * Sends strings through the inherited call member under the domain lock and passes each arriving
 * one on to the slots of mXmlStringSignal.
 */
#include "transfer/XmlServiceClient.h"

#include "FullLog.h"

namespace service_layer {

XmlServiceClient::XmlServiceClient(DomainProperty property, const zelto::Handle& serviceHandle,
                                   const zelto::Handle& ownHandle, ServicePrio priority)
    : XmlServiceRMI(property, priority), mServiceHandle(serviceHandle), mOwnHandle(ownHandle) {}

XmlServiceClient::~XmlServiceClient() {
    disconnect_all();
    mXmlStringSignal.disconnect_all();
}

hx::ErrorID XmlServiceClient::WriteXmlString(const std::string& text) {
    // The receiving side's AcceptIncoming drops a call over this same bound, so checking here
    // gives the caller an error instead of a silent loss.
    if (text.size() > kMaxXmlStringBytes) {
        HX_LOG(hx::LogError) << "xml string too long: " << text.size() << std::endl;
        return hx::hx_WrongParameter;
    }
    hx::threading::Lock lock(GetDomainLock());
    mWriteXmlStringCall.Call(-1, mOwnHandle, text);
    return hx::NoError;
}

void XmlServiceClient::HandleWriteXmlString(zelto::Handle& sender, std::string& text) {
    mXmlStringSignal(mServiceHandle, sender, text);
}

}  // namespace service_layer
