// Opens the process's X connection in a process of its own, for the cases
// the test process cannot show once its own connection is open: no DISPLAY,
// a server without window manager, a 16-bit server. Prints what it found,
// one line per item, then "log:" and every log entry the opening wrote.
//
//     xlib_probe open    the connection and the refusals without one
//     xlib_probe grab    a window read from the server against xwd's pixels
//     xlib_probe colours the synthetic colours of the first 14 descriptions
//     xlib_probe displays the display description and its virtual region
//     xlib_probe shm-hold grabs the screen, prints "holding pid <pid> result
//                        <code>" and grabs on until it is killed or its
//                        server goes away

#include "../XClient.h"  // first: it orders GoogleTest before Xlib

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "applicationsharing/DisplayDescription.h"
#include "applicationsharing/ScreenGrabber.h"
#include "applicationsharing/TopLevelWindowInfo.h"
#include "FullLog.h"
#include "LogCapture.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "linux/XlibTools.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "open";
    hx_test::LogCapture log(hx::LogVerbose);
    service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
    std::cout << "connected " << (tools->mDisplay ? 1 : 0) << std::endl;
    if (mode == "open") {
        std::cout << "property " << (tools->WindowProperty(1, "WM_NAME", XA_STRING, true) ? "set" : "null")
                  << std::endl;
        std::cout << "text " << (tools->TextWindowProperty(1, "WM_NAME", true) ? "set" : "null") << std::endl;
        std::cout << "name [" << tools->WindowName(1) << "]" << std::endl;
        std::cout << "subroot " << tools->SubRootHandle(1) << std::endl;
        std::cout << "workspace " << service_layer::XlibTools::GetCurrentWorkspace() << std::endl;
        XImage image;
        std::memset(&image, 0, sizeof(image));
        std::uint32_t pixel = 0x11223344;
        image.width = image.height = 1;
        image.depth = 24;
        image.bits_per_pixel = 32;
        image.bytes_per_line = 4;
        image.data = reinterpret_cast<char*>(&pixel);
        image.red_mask = 0xff0000;
        image.green_mask = 0xff00;
        image.blue_mask = 0xff;
        hx::Bitmap bitmap(1, 1, false, 0);
        hx::Region changed;
        std::cout << "insert " << std::hex << tools->InsertXImage(image, bitmap, hx::Point(0, 0)) << " full "
                  << tools->FullCopyXImage(image, bitmap) << " compare "
                  << tools->CompareXImage(image, bitmap, hx::Point(0, 0), changed, hx::Point(4, 4)) << std::dec
                  << std::endl;
    } else if (mode == "colours") {
        std::cout << "colours" << std::hex;
        for (int i = 0; i < 14; ++i)
            std::cout << " " << hx::windows::TopLevelWindowInfo::Create(0, 0)->GetSyntheticColor();
        std::cout << std::dec << std::endl;
    } else if (mode == "displays") {
        const service_layer::DisplayDescription& displays =
            *service_layer::DisplayDescription::GetDynamicSingletonPtr();
        hx::Region virtualRegion;
        displays.GetVirtualDisplayRgn(virtualRegion);
        std::cout << "virtual " << virtualRegion.GetRgnBox() << " main " << displays.GetMainDisplay() << " second "
                  << displays.GetDisplay(1) << " origin " << displays.GetVirtualOrigin() << std::endl
                  << displays;
    } else if (mode == "shm-hold") {
        // The grabber keeps its shared segment until the process is killed.
        service_layer::ScreenGrabber grabber;
        hx::Bitmap bitmap(16, 16, false, 0);
        const hx::ErrorID result = grabber.GrabFromScreen(bitmap, 0);
        std::cout << "holding pid " << getpid() << " result " << static_cast<int>(result) << std::endl;
        // Grabs on, so that a server that goes away is noticed.
        for (;;) {
            usleep(20000);
            grabber.GrabFromScreen(bitmap, 0);
        }
    } else if (mode == "grab") {
        hx_test::XClient client;
        const std::string difference = hx_test::CompareGrabWithXwd(*tools, client);
        std::cout << "grab " << (difference.empty() ? "equal" : difference) << std::endl;
    }
    HX_LOG(hx::LogError) << "probe done" << std::endl;
    log.WaitFor("probe done");
    std::cout << "log:" << std::endl;
    for (const auto& piece : log.Pieces()) std::cout << piece.text;
    std::cout.flush();
    // The connection lives until the process ends.
    std::_Exit(0);
}
