// One conference facade in a process of its own, driven by lines on its
// standard input, for the session tests against the session-server
// stand-in. Every event reaches a handler that prints one line:
//
//   event <id> <handle> <error>          single-handle events
//   users <id> [<handle> ...] <error>    the user list
//   user <id> <handle> <name> <error>    a user record
//   session <id> <session id> [<room> ...] <error>
//   roominfo <id> <room> <name> <error>
//   proxy <name> <login> <need domain>   a proxy-login request's record
//   custom <id> <sender> <text> <error>  a custom message (event 40)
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
//   hammer <n>               four threads register n per-handle handlers
//                            each; "hammer done", or "hammer stuck" and exit
//   quit
//
// Options: those of the process (--serverList, --serverCAFile, logging);
// the route is the tests' fixed detection (FixedRouteFacade.h), or with
// --realDetection the facade's own; --gatewayPort <n> moves the tunnel
// gateway's plain port that detection tries through a proxy.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../FixedRouteFacade.h"
#include "HTTPTunnelLayer.h"
#include "ManagerStartup.h"
#include "SerializationStartup.h"
#include "ServerList.h"
#include "ServiceLayerStartup.h"
#include "command_line/CommandLineInterface.h"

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
    Say("roominfo " + std::to_string(id) + " " + HandleText(room) + " " +
        (info.mRoomName.empty() ? "-" : info.mRoomName) + " " + std::to_string(static_cast<int>(error)));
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

int Run(conference_test::FixedRouteFacade& facade, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string a, b, c;
    in >> a >> b >> c;
    zelto::FlatInterfaceFacade& f = facade;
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
    if (command == "hammer") return Hammer(f, std::atoi(a.c_str()));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    bool realDetection = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        realDetection = realDetection || option == "--realDetection";
        // Where route detection finds the tunnel gateway's plain port.
        if (option == "--gatewayPort" && i + 1 < argc)
            sl::HTTPTunnelLayer::g_gatewayPort = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    }
    hx::commandLineInterface::GlobalInstance(nullptr, argc, argv);
    hx::InitializeManager(true, 0, nullptr);
    sl::InitializeSerialization();
    service_layer::InitializeServiceLayer();
    {
        conference_test::FixedRouteFacade facade;
        facade.mRealDetection = realDetection;
        zelto::FlatInterfaceFacade& f = facade;
        for (zelto::EventId id = 0; id < 100; ++id) f.RegisterEventHandler(id, &OnEvent, nullptr, false);
        f.RegisterHandleListEventHandler(30, &OnUsers, nullptr);
        f.UserManagement_RegisterUserInformationEventHandler(31, &OnUser, nullptr);
        f.SessionManagement_RegisterSessionInformationEventHandler(8, &OnSession, nullptr);
        f.RoomManagement_RegisterRoomInformationEventHandler(11, &OnRoom, nullptr);
        f.RegisterMemoryBlockEventHandler(40, &OnCustomMessage, nullptr);
        Say("ready");
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "quit") break;
            if (line.empty()) continue;
            const int result = Run(facade, line);
            Say("ok " + line.substr(0, line.find(' ')) + " " + std::to_string(result));
        }
        // A session still open is left before the facade goes.
        f.SessionManagement_ExitSession();
    }
    service_layer::ReleaseServiceLayer();
    sl::ReleaseSerialization();
    return 0;
}
