// One conference facade in a process of its own, driven by lines on its
// standard input, for the session tests against the session-server
// stand-in. Every event reaches a handler that prints one line:
//
//   event <id> <handle> <error>          single-handle events
//   users <id> [<handle> ...] <error>    the user list
//   user <id> <handle> <name> <error>    a user record
//   session <id> <session id> [<room> ...] <error>
//   roominfo <id> <room> <name> [<point> ...] <error>   the room's service points
//   proxy <name> <login> <need domain>   a proxy-login request's record
//   custom <id> <sender> <text> <error>  a custom message (event 40)
//   double <id> <first> <second> <error>  double-handle events 19, 20
//   pointinfo <id> <point> <name> <type> [<receiver>/<transfer> ...] | [<sender>/<transfer> ...] <error>
//   memory <id> <first> <text> <error>    memory-block event 87 (the text up to its zero)
//   blocks <id> <handle> [<block> ...] <error>   handle-list event 68
//   blockinfo <id> <block> <name> <size> <owner> <error>   block-information event 65
//
// handles as "<first>,<second>" in hexadecimal. Commands (one per line;
// each answers "ok <command> <result>" unless said otherwise):
//
//   create <user> [<password> [<session id>]]   enter <session id> <user> [<connection password>]
//   detectproxy <host> <port> [<session id>]   detection through that proxy
//   detect [<session id>]    exit    close    users    user <h>    session    disconnect <h>
//   room <name>              answers "room <h>" before "ok"
//   closeroom <h>    roominfo <h>    register <room|point> <h> <event>    unregister <room|point> <h> <event>
//   registertriple <h> <event>  a service point's transfer handler
//   password <text|-> <0|1>  key <text|-> <0|1>      ("-" is the empty text)
//   proxyhandler <1|2|0>     proxylogin <login> <password> <0|1>
//   last                     answers "last <direct> <address> <port>"
//   servers                  answers "server <id> <address> <port> <cert name>" per entry, then "ok"
//   destroy                  Uninit's answer
//   property <key>           answers "property <key> <text or -> <number>"
//   custom <h> <text>        sends text as a custom message to h
//   point <room> <name> <type>   answers "point <h>" before "ok"
//   closepoint <h>    pointinfo <h>
//   startto <point>  startfrom <point>  requestto <point> <h>  requestfrom <point> <h>
//                            each answers "transfer <h>" before "ok"
//   start <t>  notstart <t>  cancel <t>  notcancel <t>  apply <t>  enable <t> <0|1>
//   requestcancel <t> <h>    svcprop <t> <key> <value>   svcpropget <t> <key>
//   svcpropint <t> <key> <n>  a service property as a number
//   xml <t> <text>           sends text on an XML transfer (XmlBasedServices_SendXmlString)
//   blockstart <point>       a block connection; answers "connection <h>" before "ok"
//   blockcancel <c>    unmount <c> <block>    queryinfo <c> <block>    querydata <c> <block>
//   mountfile <c> <path|->   mountdir <c> <path|->   mountclip <c>   each answers "block <h>" before "ok"
//   download <c> <block> <path|->    applyclip <c> <block>
//   showwindow <x> <y> <w> <h>  an override-redirect window in four colour
//                            quarters, shown through the desktop window
//                            manager's node; answers "window <xid>" before "ok"
//   appshow <xid>            ApplicationManagement_ShowWindow of that window
//   parts <t>                event-37 parts of t (and 39) copy the picture's
//                            pixels into a mirror; "picture <size>" on 39
//   mirror <file> <x> <y> <w> <h>  writes that area of the mirror as raw
//                            32-bit pixels
//   record <folder>          starts a recording of the session into folder;
//                            answers "movie <path>" before "ok" when made
//   recordpause <0|1>        resumes (0) or pauses (1) it    recordclose
//   hammer <n>               four threads register n per-handle handlers
//                            each; "hammer done", or "hammer stuck" and exit
//   destroyzelto             with --factory: DestroyZelto's answer; every
//                            command after it answers -1
//   quit
//
// Options: those of the process (--serverList, --serverCAFile, logging);
// the route is the tests' fixed detection (FixedRouteFacade.h), or with
// --realDetection the facade's own; --gatewayPort <n> moves the tunnel
// gateway's plain port that detection tries through a proxy; --factory
// makes the facade through the facade factory (CreateZelto, with the
// facade's own route detection) instead.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../FixedRouteFacade.h"
#include "network/HTTPTunnelLayer.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "graphic/Bitmap.h"
#include "ManagerStartup.h"
#include "SerializationStartup.h"
#include "connection_settings/ServerList.h"
#include "ServiceLayerStartup.h"
#include "command_line/CommandLineInterface.h"
#include "zelto/ZeltoFactory.h"

// Last: its macros would rename names of the headers above.
#include <X11/Xlib.h>

namespace {

std::mutex gOut;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> guard(gOut);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string HandleText(const zelto::Handle& h) {
    char text[32];
    std::snprintf(text, sizeof text, "%x,%x", h.first, h.second);
    return text;
}

zelto::Handle ParseHandle(const std::string& text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return zelto::Handle();
    return zelto::Handle(static_cast<std::uint32_t>(std::strtoul(text.substr(0, comma).c_str(), nullptr, 16)),
                         static_cast<std::uint32_t>(std::strtoul(text.substr(comma + 1).c_str(), nullptr, 16)));
}

std::string Text(const std::string& word) { return word == "-" ? std::string() : word; }

void OnEvent(zelto::FlatInterfaceFacade*, zelto::Handle h, zelto::EventId id, hx::ErrorID error, void*) {
    Say("event " + std::to_string(id) + " " + HandleText(h) + " " + std::to_string(static_cast<int>(error)));
}

void OnUsers(zelto::FlatInterfaceFacade*, zelto::Handle, const zelto::HandleList& list, zelto::EventId id,
             hx::ErrorID error, void*) {
    std::string line = "users " + std::to_string(id);
    for (const zelto::Handle& h : list) line += " " + HandleText(h);
    Say(line + " " + std::to_string(static_cast<int>(error)));
}

void OnUser(zelto::FlatInterfaceFacade*, zelto::Handle h, const zelto::UserInformation& user, zelto::EventId id,
            hx::ErrorID error, void*) {
    Say("user " + std::to_string(id) + " " + HandleText(h) + " " + (user.mUserName.empty() ? "-" : user.mUserName) +
        " " + std::to_string(static_cast<int>(error)));
}

void OnSession(zelto::FlatInterfaceFacade*, const zelto::SessionInformation& info, zelto::EventId id,
               hx::ErrorID error, void*) {
    std::string line = "session " + std::to_string(id) + " " + (info.mSessionId.empty() ? "-" : info.mSessionId);
    for (const zelto::Handle& h : info.mRooms) line += " " + HandleText(h);
    Say(line + " " + std::to_string(static_cast<int>(error)));
}

void OnRoom(zelto::FlatInterfaceFacade*, zelto::Handle room, const zelto::RoomInformation& info, zelto::EventId id,
            hx::ErrorID error, void*) {
    std::string line = "roominfo " + std::to_string(id) + " " + HandleText(room) + " " +
                       (info.mRoomName.empty() ? "-" : info.mRoomName);
    for (const zelto::Handle& point : info.mServicePoints) line += " " + HandleText(point);
    Say(line + " " + std::to_string(static_cast<int>(error)));
}

void OnPerHandle(zelto::FlatInterfaceFacade*, zelto::Handle first, zelto::Handle second, zelto::EventId id,
                 hx::ErrorID error, void*) {
    Say("handleevent " + std::to_string(id) + " " + HandleText(first) + " " + HandleText(second) + " " +
        std::to_string(static_cast<int>(error)));
}

void OnTriple(zelto::FlatInterfaceFacade*, zelto::Handle first, zelto::Handle second, zelto::Handle third,
              zelto::EventId id, hx::ErrorID error, void*) {
    Say("tripleevent " + std::to_string(id) + " " + HandleText(first) + " " + HandleText(second) + " " +
        HandleText(third) + " " + std::to_string(static_cast<int>(error)));
}

void OnCustomMessage(zelto::FlatInterfaceFacade*, zelto::Handle sender, zelto::Handle, const zelto::MemoryBlock& block,
                     zelto::EventId id, hx::ErrorID error, void*) {
    const std::string bytes(reinterpret_cast<const char*>(block.mData), block.mData ? block.mLength : 0);
    Say("custom " + std::to_string(id) + " " + HandleText(sender) + " " + bytes + " " +
        std::to_string(static_cast<int>(error)));
}

void OnDouble(zelto::FlatInterfaceFacade*, zelto::Handle first, zelto::Handle second, zelto::EventId id,
              hx::ErrorID error, void*) {
    Say("double " + std::to_string(id) + " " + HandleText(first) + " " + HandleText(second) + " " +
        std::to_string(static_cast<int>(error)));
}

std::string PairsText(const zelto::HandleList& users, const zelto::HandleList& transfers) {
    std::string text;
    for (std::size_t i = 0; i < users.size() && i < transfers.size(); ++i)
        text += " " + HandleText(users[i]) + "/" + HandleText(transfers[i]);
    return text;
}

void OnPointInformation(zelto::FlatInterfaceFacade*, zelto::Handle point, const zelto::ServicePointInformation& info,
                        zelto::EventId id, hx::ErrorID error, void*) {
    Say("pointinfo " + std::to_string(id) + " " + HandleText(point) + " " +
        (info.mServicePointName.empty() ? "-" : info.mServicePointName) + " " + std::to_string(info.mServiceType) +
        PairsText(info.mHandleListA, info.mHandleListB) + " |" + PairsText(info.mHandleListC, info.mHandleListD) +
        " " + std::to_string(static_cast<int>(error)));
}

void OnBlockList(zelto::FlatInterfaceFacade*, zelto::Handle handle, const zelto::HandleList& list, zelto::EventId id,
                 hx::ErrorID error, void*) {
    std::string line = "blocks " + std::to_string(id) + " " + HandleText(handle);
    for (const zelto::Handle& h : list) line += " " + HandleText(h);
    Say(line + " " + std::to_string(static_cast<int>(error)));
}

void OnBlockInformation(zelto::FlatInterfaceFacade*, zelto::Handle block, const zelto::BlockInformation& info,
                        zelto::EventId id, hx::ErrorID error, void*) {
    Say("blockinfo " + std::to_string(id) + " " + HandleText(block) + " " + (info.mName.empty() ? "-" : info.mName) +
        " " + std::to_string(info.mSize) + " " + HandleText(info.mOwnerHandle) + " " +
        std::to_string(static_cast<int>(error)));
}

void OnMemoryBlock(zelto::FlatInterfaceFacade*, zelto::Handle first, zelto::Handle, const zelto::MemoryBlock& block,
                   zelto::EventId id, hx::ErrorID error, void*) {
    const char* data = reinterpret_cast<const char*>(block.mData);
    const std::string text = data ? std::string(data, strnlen(data, static_cast<std::size_t>(block.mLength))) : std::string();
    Say("memory " + std::to_string(id) + " " + HandleText(first) + " " + (text.empty() ? "-" : text) + " " +
        std::to_string(static_cast<int>(error)));
}

// The desktop parts received so far, copied out of the picture by the
// event-37 handler (internal thread), with the picture's row length.
struct PartsMirror {
    std::mutex lock;
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
};
PartsMirror gMirror;

void OnDesktopPart(zelto::FlatInterfaceFacade* f, zelto::Handle, int x, int y, int w, int h, void* first,
                   zelto::EventId, hx::ErrorID, void*) {
    al::ServiceProviderForDesktopTransfer* desktop = f->GetServiceProviderForDesktopTransfer();
    int width = 0, height = 0;
    {
        service_layer::WindowManagerInterface& manager = desktop->WindowManager();
        hx::threading::Lock domain(manager.GetDomainLock());
        hx::smart_ptr::Ptr<hx::Bitmap> picture = manager.GetBitmap();
        if (picture) {
            width = picture->GetWidth();
            height = picture->GetHeight();
        }
    }
    std::lock_guard<std::mutex> guard(gMirror.lock);
    if (width != gMirror.width || height != gMirror.height) {
        gMirror.width = width;
        gMirror.height = height;
        gMirror.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }
    const std::uint32_t* rows = static_cast<const std::uint32_t*>(first);
    for (int j = 0; j < h && y + j < height; ++j)
        for (int i = 0; i < w && x + i < width; ++i)
            gMirror.pixels[static_cast<std::size_t>(y + j) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x + i)] = rows[static_cast<std::ptrdiff_t>(j) * width + i];
    Say("part " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
}

void OnPicture(zelto::FlatInterfaceFacade*, zelto::Handle, zelto::Handle, const zelto::MemoryBlock& block,
               zelto::EventId, hx::ErrorID, void*) {
    Say("picture " + std::to_string(block.mLength));
}

int MirrorToFile(const std::string& file, int x, int y, int w, int h) {
    std::lock_guard<std::mutex> guard(gMirror.lock);
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > gMirror.width || y + h > gMirror.height) return 1;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return 1;
    for (int j = 0; j < h; ++j)
        std::fwrite(&gMirror.pixels[static_cast<std::size_t>(y + j) * static_cast<std::size_t>(gMirror.width) +
                                    static_cast<std::size_t>(x)],
                    sizeof(std::uint32_t), static_cast<std::size_t>(w), out);
    std::fclose(out);
    return 0;
}

// An override-redirect window of four colour quarters at (x, y), shown
// through the desktop window manager's node once the manager knows it.
int ShowTestWindow(zelto::FlatInterfaceFacade& f, int x, int y, int w, int h) {
    static Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    const Window win = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display, win);
    XSync(display, False);
    GC gc = XCreateGC(display, win, 0, nullptr);
    const unsigned long colours[4] = {0xC03020, 0x20A040, 0x3050D0, 0xE0E060};
    for (int q = 0; q < 4; ++q) {
        XSetForeground(display, gc, colours[q]);
        XFillRectangle(display, win, gc, (q % 2) * (w / 2), (q / 2) * (h / 2), static_cast<unsigned>(w / 2),
                       static_cast<unsigned>(h / 2));
    }
    XFreeGC(display, gc);
    XSync(display, False);
    service_layer::WindowManagerInterface& manager = f.GetServiceProviderForDesktopTransfer()->WindowManager();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        service_layer::WindowNodeInterface* node = nullptr;
        {
            hx::threading::Lock domain(manager.GetDomainLock());
            node = manager.GetWindowNode(static_cast<unsigned int>(win));
            if (node) node->CapShowContent(true);
        }
        if (node) {
            Say("window " + std::to_string(win));
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 1;
}

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> ClientFacade;

void OnProxyLogin(zelto::FlatInterfaceFacade*, const zelto::ProxyLoginSettings& settings, void*) {
    Say("proxy " + settings.mProxyName + " " + (settings.mProxyLogin.empty() ? "-" : settings.mProxyLogin) + " " +
        (settings.mNeedDomain ? "1" : "0"));
}

void OnProxyLoginOther(zelto::FlatInterfaceFacade* facade, const zelto::ProxyLoginSettings& settings, void* c) {
    OnProxyLogin(facade, settings, c);
}

// Four threads register and remove count per-handle handlers each (rooms
// and service points by turns) while events arrive; "hammer done" when all
// four ended within 60 s, else "hammer stuck" and the process ends.
int Hammer(zelto::FlatInterfaceFacade& f, int count) {
    std::mutex m;
    std::condition_variable cv;
    int ended = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < count; ++i) {
                const zelto::Handle room(0x03000100u + static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i));
                const zelto::Handle point(0x04000100u + static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i));
                f.RoomManagement_RegisterRoomEventHandler(room, 12, &OnPerHandle, nullptr);
                f.ServicePointManagement_RegisterServicePointEventHandler(point, 13, &OnPerHandle, nullptr);
                f.RoomManagement_RegisterRoomEventHandler(room, 12, nullptr, nullptr);
            }
            std::lock_guard<std::mutex> guard(m);
            ++ended;
            cv.notify_all();
        });
    }
    std::unique_lock<std::mutex> guard(m);
    if (!cv.wait_for(guard, std::chrono::seconds(60), [&] { return ended == 4; })) {
        Say("hammer stuck");
        std::_Exit(3);
    }
    guard.unlock();
    for (std::thread& thread : threads) thread.join();
    Say("hammer done");
    return 0;
}

zelto::ConnectionSettings RouteThroughProxy(const std::string& address, const std::string& port) {
    zelto::ConnectionSettings route;
    route.mProxyAddress = address;
    route.mProxyPort = port;
    return route;
}

int Run(zelto::FlatInterfaceFacade& f, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string a, b, c;
    in >> a >> b >> c;
    zelto::ConnectionSettings route;
    route.mAutoDetect = true;
    if (command == "create" || command == "enter" || command == "detect") {
        zelto::SessionSettings settings;
        zelto::UserInformation user;
        if (command == "create") {
            user.mUserName = a;
            settings.mSessionPassword = Text(b);
            settings.mSessionId = c;
            return f.SessionManagement_CreateSession(settings, user, route);
        }
        if (command == "enter") {
            settings.mSessionId = a;
            user.mUserName = b;
            settings.mConnectionPassword = c;
            return f.SessionManagement_EnterSession(settings, user, route);
        }
        settings.mSessionId = a;
        return f.SessionManagement_DetectConnectionSettings(route, settings);
    }
    if (command == "detectproxy") {
        // A route through the proxy a:b, for the session c when given.
        zelto::SessionSettings settings;
        settings.mSessionId = c;
        return f.SessionManagement_DetectConnectionSettings(RouteThroughProxy(a, b), settings);
    }
    if (command == "exit") return f.SessionManagement_ExitSession();
    if (command == "close") return f.SessionManagement_CloseSession();
    if (command == "users") return f.UserManagement_QueryAllUsers();
    if (command == "user") return f.UserManagement_QueryUserInformation(ParseHandle(a));
    if (command == "session") return f.SessionManagement_QuerySessionInformation();
    if (command == "disconnect") return f.SessionManagement_DisconnectUser(ParseHandle(a));
    if (command == "room") {
        zelto::Handle room;
        const int result = f.RoomManagement_CreateRoom(a, room, false);
        Say("room " + HandleText(room));
        return result;
    }
    if (command == "closeroom") return f.RoomManagement_CloseRoom(ParseHandle(a));
    if (command == "roominfo") return f.RoomManagement_QueryRoomInformation(ParseHandle(a));
    if (command == "register" || command == "unregister") {
        const zelto::DoubleHandleEventHandler handler = command == "register" ? &OnPerHandle : nullptr;
        const zelto::EventId event = static_cast<zelto::EventId>(std::atoi(c.c_str()));
        if (a == "room") return f.RoomManagement_RegisterRoomEventHandler(ParseHandle(b), event, handler, nullptr);
        return f.ServicePointManagement_RegisterServicePointEventHandler(ParseHandle(b), event, handler, nullptr);
    }
    if (command == "registertriple")
        return f.ServicePointManagement_RegisterServicePointEventHandler(
            ParseHandle(a), static_cast<zelto::EventId>(std::atoi(b.c_str())), &OnTriple, nullptr);
    if (command == "custom")
        return f.SendCustomMessage(ParseHandle(a), zelto::MemoryBlock(b.data(), static_cast<std::int32_t>(b.size())));
    if (command == "password") return f.SessionManagement_SetSessionPassword(Text(a), b == "1");
    if (command == "key") return f.SessionManagement_SetEncryptionKey(Text(a), b == "1");
    if (command == "proxyhandler")
        return f.SessionManagement_RegisterProxyLoginRequestEventHandler(
            a == "1" ? &OnProxyLogin : a == "2" ? &OnProxyLoginOther : nullptr, nullptr);
    if (command == "proxylogin") {
        zelto::ProxyLoginSettings settings;
        settings.mProxyLogin = Text(a);
        settings.mProxyPassword = Text(b);
        return f.SessionManagement_SetProxyLoginData(settings, c == "1");
    }
    if (command == "last") {
        zelto::ConnectionSettings last;
        const int result = f.SessionManagement_GetLastConnectionSettings(last);
        Say("last " + std::string(last.mDirect ? "1" : "0") + " " +
            (last.mProxyAddress.empty() ? "-" : last.mProxyAddress) + " " + last.mProxyPort);
        return result;
    }
    if (command == "servers") {
        for (const auto& entry : *sl::BuildServerList())
            Say("server " + std::to_string(entry.first) + " " + entry.second.mServerAddress + " " +
                std::to_string(entry.second.mPortNumber) + " " + entry.second.mCertName);
        return 0;
    }
    if (command == "destroy") return f.Uninit();
    if (command == "property") {
        std::string value;
        const int result = f.GetPropertyAsString(a, value);
        int number = 0;
        f.GetPropertyAsInt(a, number);
        Say("property " + a + " " + (value.empty() ? "-" : value) + " " + std::to_string(number));
        return result;
    }
    if (command == "point") {
        zelto::Handle point;
        const int result = f.ServicePointManagement_CreateServicePoint(
            ParseHandle(a), b, static_cast<zelto::ServiceTypeId>(std::atoi(c.c_str())), point);
        Say("point " + HandleText(point));
        return result;
    }
    if (command == "closepoint") return f.ServicePointManagement_CloseServicePoint(ParseHandle(a));
    if (command == "pointinfo") return f.ServicePointManagement_QueryServicePointInformation(ParseHandle(a));
    if (command == "startto" || command == "startfrom" || command == "requestto" || command == "requestfrom") {
        zelto::Handle transfer;
        int result = 0;
        if (command == "startto") result = f.StreamServices_StartTransferToServicePoint(ParseHandle(a), transfer);
        if (command == "startfrom") result = f.StreamServices_StartTransferFromServicePoint(ParseHandle(a), transfer);
        if (command == "requestto")
            result = f.StreamServices_RequestTransferToServicePoint(ParseHandle(a), ParseHandle(b), transfer);
        if (command == "requestfrom")
            result = f.StreamServices_RequestTransferFromServicePoint(ParseHandle(a), ParseHandle(b), transfer);
        Say("transfer " + HandleText(transfer));
        return result;
    }
    if (command == "start") return f.StreamServices_StartTransfer(ParseHandle(a));
    if (command == "notstart") return f.StreamServices_NotStartTransfer(ParseHandle(a));
    if (command == "cancel") return f.StreamServices_CancelTransfer(ParseHandle(a));
    if (command == "notcancel") return f.StreamServices_NotCancelTransfer(ParseHandle(a));
    if (command == "requestcancel") return f.StreamServices_RequestCancelTransfer(ParseHandle(a), ParseHandle(b));
    if (command == "apply") return f.StreamServices_ApplyDataTransfer(ParseHandle(a));
    if (command == "enable") return f.StreamServices_EnableTransfer(ParseHandle(a), b == "1");
    if (command == "svcprop") return f.Services_SetServicePropertyAsString(ParseHandle(a), b, c);
    if (command == "svcpropint")
        return f.Services_SetServicePropertyAsInt(ParseHandle(a), b, std::atoi(c.c_str()));
    if (command == "svcpropget") {
        std::string value;
        const int result = f.Services_GetServicePropertyAsString(ParseHandle(a), b, value);
        Say("svcprop " + b + " " + (value.empty() ? "-" : value));
        return result;
    }
    if (command == "xml") {
        // The text is the rest of the line after the handle, spaces kept.
        const std::size_t at = line.find(' ', line.find(a) + a.size());
        return f.XmlBasedServices_SendXmlString(ParseHandle(a),
                                                at == std::string::npos ? std::string() : line.substr(at + 1));
    }
    if (command == "blockstart") {
        zelto::Handle connection;
        const int result = f.BlockServices_StartConnectionToServicePoint(ParseHandle(a), connection);
        Say("connection " + HandleText(connection));
        return result;
    }
    if (command == "blockcancel") return f.BlockServices_CancelConnectionToServicePoint(ParseHandle(a));
    if (command == "unmount") return f.BlockServices_UnmountBlock(ParseHandle(a), ParseHandle(b));
    if (command == "queryinfo") return f.BlockServices_QueryBlockInfo(ParseHandle(a), ParseHandle(b));
    if (command == "querydata") return f.BlockServices_QueryBlockData(ParseHandle(a), ParseHandle(b));
    if (command == "mountfile" || command == "mountdir" || command == "mountclip") {
        zelto::Handle block;
        const hx::smart_ptr::Ptr<hx::UserToken> token;
        int result = 0;
        if (command == "mountfile") result = f.FileServices_MountLocalFile(ParseHandle(a), Text(b), zelto::Handle(), block, token);
        if (command == "mountdir") result = f.FileServices_MountLocalDirectory(ParseHandle(a), Text(b), zelto::Handle(), block, token);
        if (command == "mountclip") result = f.ClipboardService_MountLocalClipboard(ParseHandle(a), zelto::Handle(), block);
        Say("block " + HandleText(block));
        return result;
    }
    if (command == "download")
        return f.FileServices_DownloadBlockToLocalFile(ParseHandle(a), ParseHandle(b), Text(c),
                                                       hx::smart_ptr::Ptr<hx::UserToken>());
    if (command == "applyclip") return f.ClipboardService_ApplyClipboardData(ParseHandle(a), ParseHandle(b));
    if (command == "showwindow") {
        std::string d;
        in >> d;
        return ShowTestWindow(f, std::atoi(a.c_str()), std::atoi(b.c_str()), std::atoi(c.c_str()), std::atoi(d.c_str()));
    }
    if (command == "appshow")
        return f.ApplicationManagement_ShowWindow(
            zelto::Handle(0x08B19F01u, static_cast<std::uint32_t>(std::strtoul(a.c_str(), nullptr, 10))));
    if (command == "parts") {
        f.RegisterMemoryBlockEventHandler(39, &OnPicture, nullptr);
        return f.DesktopTransferService_RegisterDesktopPartCallback(ParseHandle(a), 37, &OnDesktopPart, nullptr);
    }
    if (command == "mirror") {
        std::string d, e;
        in >> d >> e;
        return MirrorToFile(a, std::atoi(b.c_str()), std::atoi(c.c_str()), std::atoi(d.c_str()), std::atoi(e.c_str()));
    }
    if (command == "record") {
        std::string movie;
        int result = f.SessionLogging_CreateLogAndRecording(a, movie);
        if (result == 0) {
            Say("movie " + movie);
            result = f.SessionLogging_StartStopRecording(true);
        }
        return result;
    }
    if (command == "recordpause") return f.SessionLogging_StartStopRecording(a != "1");
    if (command == "recordclose") return f.SessionLogging_CloseLogAndRecording();
    if (command == "hammer") return Hammer(f, std::atoi(a.c_str()));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    bool realDetection = false;
    bool fromFactory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        realDetection = realDetection || option == "--realDetection";
        fromFactory = fromFactory || option == "--factory";
        // Where route detection finds the tunnel gateway's plain port.
        if (option == "--gatewayPort" && i + 1 < argc)
            sl::HTTPTunnelLayer::g_gatewayPort = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    }
    hx::commandLineInterface::GlobalInstance(nullptr, argc, argv);
    hx::InitializeManager(true, 0, nullptr);
    sl::InitializeSerialization();
    service_layer::InitializeServiceLayer();
    {
        zelto::ZeltoFactory<ClientFacade> factory;
        std::unique_ptr<conference_test::FixedRouteFacade> fixed;
        zelto::FlatInterfaceFacade* made = nullptr;
        if (fromFactory) {
            made = factory.CreateZelto(nullptr, nullptr);
        } else {
            fixed.reset(new conference_test::FixedRouteFacade);
            fixed->mRealDetection = realDetection;
            made = fixed.get();
        }
        zelto::FlatInterfaceFacade& f = *made;
        for (zelto::EventId id = 0; id < 100; ++id) f.RegisterEventHandler(id, &OnEvent, nullptr, false);
        f.RegisterHandleListEventHandler(30, &OnUsers, nullptr);
        f.UserManagement_RegisterUserInformationEventHandler(31, &OnUser, nullptr);
        f.SessionManagement_RegisterSessionInformationEventHandler(8, &OnSession, nullptr);
        f.RoomManagement_RegisterRoomInformationEventHandler(11, &OnRoom, nullptr);
        f.RegisterMemoryBlockEventHandler(40, &OnCustomMessage, nullptr);
        f.RegisterEventHandler(19, &OnDouble, nullptr, false);
        f.RegisterEventHandler(20, &OnDouble, nullptr, false);
        f.ServicePointManagement_RegisterServicePointInformationEventHandler(16, &OnPointInformation, nullptr);
        f.RegisterMemoryBlockEventHandler(87, &OnMemoryBlock, nullptr);
        f.RegisterHandleListEventHandler(68, &OnBlockList, nullptr);
        f.BlockServices_RegisterBlockInfoEventHandler(65, &OnBlockInformation, nullptr);
        Say("ready");
        bool destroyed = false;
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "quit") break;
            if (line.empty()) continue;
            if (line == "destroyzelto" && !destroyed) {
                const int result = fromFactory ? factory.DestroyZelto(made) : -1;
                destroyed = fromFactory && result == 0;
                Say("ok destroyzelto " + std::to_string(result));
                continue;
            }
            // Once the facade is gone every command answers -1.
            const int result = destroyed ? -1 : Run(f, line);
            Say("ok " + line.substr(0, line.find(' ')) + " " + std::to_string(result));
        }
        if (!destroyed) {
            // A session still open is left before the facade goes.
            f.SessionManagement_ExitSession();
            if (fromFactory) factory.DestroyZelto(made);
        }
    }
    service_layer::ReleaseServiceLayer();
    sl::ReleaseSerialization();
    return 0;
}
