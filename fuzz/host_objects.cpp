// Calls from a peer on an application and a window of the
// application-sharing host, dispatched from the objects' subscription
// channel (each command of the message, text up to the first zero byte, data
// part after it, goes to the first of them whose record has the method: a
// window sent whole, a show state that must be refused as a peer's request),
// then the same message read as a whole application with its windows and
// program file.
#include <cstdint>

#include "CallMessages.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"
#include "host/Application.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartContexts();
    sl::SerialScatterGather packet;
    fuzz::ToCallPacket(data, size, packet);

    using service::applicationsharing::Application;
    using service::applicationsharing::ApplicationWindow;
    hx::smart_ptr::Ptr<Application> application(new Application());
    hx::smart_ptr::Ptr<ApplicationWindow> window(new ApplicationWindow());
    sl::IExternizable* const targets[] = {application.get(), window.get()};
    for (sl::IExternizable* target : targets) target->SetSubscribtionState(12, 3, false);

    fuzz::DispatchCalls(packet, targets);
    sl::XmlMessage whole(packet);
    hx::smart_ptr::Ptr<Application> read;
    sl::RpcProperty<hx::smart_ptr::Ptr<Application>>::Deserialize(&read, whole);
    if (read) read->GetWindowCount();
    return 0;
}
