// Seeds for externizable_calls: calls written by our writer (a Copy with a
// whole object, a setter, the subscription calls), text and appendix joined
// by a zero byte.
#include <fstream>
#include <string>

#include "../CallMessages.h"
#include "../externizable_calls.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"

// Writes three messages, each with several calls in a row, so a reader has to go on after the
// first call. The first copies a whole object and then sets its name, the second sets a list and
// asks to subscribe, and the third holds the three calls that carry an error.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sl::SerializationContext::Init();
    sl::FuzzTarget source("fuzz/source");
    // These values are set before the first message is written, since the Copy call passes the
    // object as it is at that moment.
    source.mName = "copied";
    source.mList = {1, 2, 3};
    source.mCount = 7;
    const std::string section = sl::TypeInfo::cDefaultSharedSectionName;
    // The object is passed through its base interface, which is the parameter type in the Copy
    // signature below.
    const sl::IExternizable& whole = source;
    for (int n = 0; n < 3; ++n) {
        sl::XmlMessage message;
        if (n == 0) {
            // The member pointer type is spelled out at each call and states the parameters the
            // arguments are written for, so it has to change together with the member's signature.
            fuzz::WriteCall<void (sl::IExternizable::*)(const std::string&, const sl::IExternizable&)>(message, "Copy", section,
                                                                                          whole);
            fuzz::WriteCall<void (sl::FuzzTarget::*)(const std::string&)>(message, "OnSetName", std::string("name"));
        } else if (n == 1) {
            fuzz::WriteCall<void (sl::FuzzTarget::*)(const std::vector<int>&)>(message, "OnSetList", source.mList);
            fuzz::WriteCall<void (sl::IExternizable::*)()>(message, "SubscribeRequest");
        } else {
            const hx::ErrorID error = hx::sl_ConnectionClosed;
            fuzz::WriteCall<void (sl::IExternizable::*)(hx::ErrorID)>(message, "OnSubscribeResponse", error);
            fuzz::WriteCall<void (sl::IExternizable::*)(hx::ErrorID)>(message, "UnsubscribeRequest", error);
            fuzz::WriteCall<void (sl::IExternizable::*)(hx::ErrorID)>(message, "OnUnsubscribeEvent", error);
        }
        // The loop number is handed over with the message, so each of the three is saved under its
        // own index.
        fuzz::SaveCallSeed(argv[1], n, message);
    }
    return 0;
}
