// Seeds for host_objects: calls written by our writer on an application and
// a window (a window sent whole, a removal by name, show states, window
// properties), and a whole application with two windows and a program file,
// text and appendix joined by a zero byte.
#include <string>

#include "../CallMessages.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"
#include "host/Application.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sl::SerializationContext::Init();
    using service::applicationsharing::Application;
    using service::applicationsharing::ApplicationWindow;
    typedef service_layer::WindowNodeInterface::SHOW_STATE State;

    hx::smart_ptr::Ptr<ApplicationWindow> window(new ApplicationWindow());
    window->mWindowTitle = "title";
    window->mType = 0x10004;
    const std::string name = "s1_2", title = "new title";
    const State shape = service_layer::WindowNodeInterface::SHOW_SHAPE;
    const State content = service_layer::WindowNodeInterface::SHOW_CONTENT;
    const unsigned int flags = 0, transparency = 5, type = 0x10004;
    sl::XmlMessage calls;
    fuzz::WriteCall<void (Application::*)(hx::smart_ptr::Ptr<ApplicationWindow>)>(calls, "OnWindowAdded", window);
    fuzz::WriteCall<void (Application::*)(const std::string&)>(calls, "OnWindowRemoved", name);
    fuzz::WriteCall<void (ApplicationWindow::*)(State, unsigned int)>(calls, "SetWindowBehaviour", shape, flags);
    fuzz::WriteCall<void (ApplicationWindow::*)(State, unsigned int)>(calls, "OnWindowBehaviourChanged", content, flags);
    fuzz::WriteCall<void (ApplicationWindow::*)(unsigned int, const std::string&, unsigned int)>(
        calls, "OnWindowPropertiesChanged", transparency, title, type);
    fuzz::SaveCallSeed(argv[1], 0, calls);

    hx::smart_ptr::Ptr<Application> application(new Application());
    application->mProcessID = 42;
    application->mOwningDesktop = "Default";
    application->mProcess = new service::filesystem::FileRMI("/usr/bin/env", nullptr);
    for (int i = 0; i < 2; ++i) {
        hx::smart_ptr::Ptr<ApplicationWindow> each(new ApplicationWindow());
        each->mWindowTitle = "window " + std::to_string(i);
        application->mWindows.insert(each);
    }
    sl::XmlMessage whole;
    sl::RpcProperty<hx::smart_ptr::Ptr<Application>>::Serialize(whole, &application);
    fuzz::SaveCallSeed(argv[1], 1, whole);
    return 0;
}
