// Seeds for host_service_calls: calls written by our writer on the
// capabilities server (periods at the edges, monitor lists, session state,
// usage) and on a file object (properties, an icon with its pictures, a
// parent, a listing of file objects, answers, refused path requests, the
// empty members), text and appendix joined by a zero byte.
#include <ctime>
#include <string>
#include <vector>

#include "../CallMessages.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"
#include "host/FileRMI.h"
#include "host/Icon.h"
#include "io/Icon.h"
#include "system_capabilities/CapabilitiesServer.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sl::SerializationContext::Init();
    using service::filesystem::FileRMI;
    using service::filesystem::Icon;
    using service::system_capabilities::CapabilitiesRMI;
    using service::system_capabilities::SessionChangeReason;
    typedef hx::smart_ptr::Ptr<FileRMI> FilePtr;
    typedef hx::smart_ptr::Ptr<Icon> IconPtr;

    // Calls are appended to one message and saved together, so a seed replays them in the order
    // written here. The three messages become seeds 0, 1 and 2.
    sl::XmlMessage capabilities;
    // The low edge is 0 and the high one is one below the largest 32-bit value.
    const unsigned int none = 0, largest = 0xFFFFFFFEu;
    // The member type is spelled out in full because it fixes the argument types of the call; the
    // arguments are constants of those same types. A changed signature in the class has to be
    // changed here too.
    fuzz::WriteCall<void (CapabilitiesRMI::*)(unsigned int)>(capabilities, "SetUpdatePeriod", none);
    fuzz::WriteCall<void (CapabilitiesRMI::*)(unsigned int)>(capabilities, "SetUpdatePeriod", largest);
    // Both rectangles start at the origin, so the two monitors overlap.
    const std::vector<hx::Rect> monitors = {hx::Rect(0, 0, 1280, 1024), hx::Rect(0, 0, 800, 600)};
    fuzz::WriteCall<void (CapabilitiesRMI::*)(const std::vector<hx::Rect>&)>(capabilities, "OnResolutionChanged",
                                                                               monitors);
    const SessionChangeReason lock = service::system_capabilities::SessionLock;
    fuzz::WriteCall<void (CapabilitiesRMI::*)(SessionChangeReason)>(capabilities, "OnLogonSessionStateChanged", lock);
    // The four numbers differ, so each argument can be told apart in the written call.
    const unsigned long long user = 5, kernel = 6;
    const unsigned int memory = 7, handles = 8;
    fuzz::WriteCall<void (CapabilitiesRMI::*)(unsigned long long, unsigned long long, unsigned int, unsigned int)>(
        capabilities, "OnUsageUpdate", user, kernel, memory, handles);
    fuzz::SaveCallSeed(argv[1], 0, capabilities);

    sl::XmlMessage events;
    // The value starts zeroed and only day and year are set. Days count from 1, so a zero day
    // would be no valid date; months count from 0 and years from 1900, which makes this midnight
    // on 1 January 2009.
    std::tm date = std::tm();
    date.tm_mday = 1;
    date.tm_year = 109;
    const std::string path = "/tmp/a.txt";
    const bool yes = true, no = false;
    // 5 GiB, more than 32 bits hold: cut to 32 bits it would read as 1073741824, so the seed shows
    // whether the size stays 64 bits wide.
    const unsigned long long size = 5368709120ull;
    // The five flags follow the path in order, with only the first one set, and the same date is
    // passed for both times.
    fuzz::WriteCall<void (FileRMI::*)(const std::string&, bool, bool, bool, bool, bool, std::tm, std::tm,
                                      unsigned long long)>(events, "UpdateProperties", path, yes, no, no, no, no, date,
                                                           date, size);
    const IconPtr icon(new Icon(hx::io::Icon::Create(path)));
    fuzz::WriteCall<void (FileRMI::*)(const IconPtr&)>(events, "UpdateIcon", icon);
    // The parent is built empty and given its path through the member, as are the entries of the
    // listing below.
    const FilePtr parent(new FileRMI());
    parent->mNativePath = "/tmp";
    fuzz::WriteCall<void (FileRMI::*)(const FilePtr&)>(events, "UpdateParent", parent);
    std::vector<FilePtr> listing;
    for (int i = 0; i < 3; ++i) {
        listing.emplace_back(new FileRMI());
        listing.back()->mNativePath = "/tmp/entry" + std::to_string(i);
    }
    // This adds a pointer that refers to no object, so the listing has four elements: three files
    // and a null at the end.
    listing.emplace_back();
    const std::string type = "directoryListing";
    // This overload takes a list of files after the two flags, while the error event below takes a
    // text and a number in the same place.
    fuzz::WriteCall<void (FileRMI::*)(const std::string&, bool, bool, const std::vector<FilePtr>&)>(
        events, "FileListEvent", type, no, no, listing);
    const std::string ioError = "ioError", text = "hx_IsNoFile";
    const int code = 131592;
    fuzz::WriteCall<void (FileRMI::*)(const std::string&, bool, bool, const std::string&, int)>(
        events, "IOErrorEvent", ioError, no, no, text, code);
    fuzz::SaveCallSeed(argv[1], 1, events);

    // These requests name paths and a command, but here they are only written into the seed as
    // calls; nothing in this program carries them out.
    sl::XmlMessage requests;
    const std::string target = "/tmp/elsewhere", command = "touch /tmp/x", name = "fuzz/copy";
    fuzz::WriteCall<void (FileRMI::*)(const std::string&)>(requests, "SetPath", target);
    fuzz::WriteCall<void (FileRMI::*)(const std::string&, bool)>(requests, "copyToAsync", target, yes);
    fuzz::WriteCall<void (FileRMI::*)(bool)>(requests, "deleteDirectoryAsync", yes);
    fuzz::WriteCall<void (FileRMI::*)(const std::string&)>(requests, "cfExecute", command);
    // The only call here whose member type returns something other than void; the return type is
    // part of the signature and must be given as well.
    fuzz::WriteCall<FilePtr (FileRMI::*)(const std::string&)>(requests, "clone", name);
    // A call without arguments, so its member type has an empty parameter list.
    fuzz::WriteCall<void (FileRMI::*)()>(requests, "cancel");
    fuzz::SaveCallSeed(argv[1], 2, requests);
    return 0;
}
