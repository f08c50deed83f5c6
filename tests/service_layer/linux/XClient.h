#pragma once
// The tests' own X client: a second connection to the test server on which
// windows are made, drawn, named, moved and destroyed, independent of the
// connection under test.

// GoogleTest before Xlib, whose None macro would clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Command.h"
#include "graphic/Bitmap.h"
#include "linux/XlibTools.h"

namespace hx_test {

class XClient {
public:
    XClient() : mDisplay(XOpenDisplay(nullptr)) {
        if (!mDisplay) throw std::runtime_error("test client cannot connect");
    }
    ~XClient() { XCloseDisplay(mDisplay); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    Display* display() const { return mDisplay; }
    Window root() const { return DefaultRootWindow(mDisplay); }

    // A window of the given geometry, named name (unless empty), filled with
    // colour (0xRRGGBB), mapped when map is true; synced.
    Window Create(int x, int y, int w, int h, const std::string& name = "", unsigned long colour = 0x336699,
                  bool map = true, Window parent = 0) {
        Window win = XCreateSimpleWindow(mDisplay, parent ? parent : root(), x, y, w, h, 0, 0, colour);
        if (!name.empty()) XStoreName(mDisplay, win, name.c_str());
        // Keep openbox from moving windows to its own placement.
        XSizeHints hints;
        hints.flags = USPosition | PPosition;
        hints.x = x;
        hints.y = y;
        XSetWMNormalHints(mDisplay, win, &hints);
        if (map) XMapWindow(mDisplay, win);
        XSync(mDisplay, False);
        return win;
    }

    // True once win (and its ancestors) are mapped; a window manager maps a
    // client's window some time after the client asked.
    bool IsShown(Window win) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(mDisplay, win, &attributes) && attributes.map_state == IsViewable;
    }

    // Fills r of win with colour and syncs.
    void Fill(Window win, int x, int y, int w, int h, unsigned long colour) {
        GC gc = XCreateGC(mDisplay, win, 0, nullptr);
        XSetForeground(mDisplay, gc, colour);
        XFillRectangle(mDisplay, win, gc, x, y, w, h);
        XFreeGC(mDisplay, gc);
        XSync(mDisplay, False);
    }

    void Sync() { XSync(mDisplay, False); }

private:
    Display* mDisplay;
};

// Holds the first pass that calls Hold() until the test lets it go; for
// teardowns that must wait for a pass under way. One per process (the slots
// that call it are plain functions).
class PassHolder {
public:
    static PassHolder& Get() {
        static PassHolder* holder = new PassHolder;
        return *holder;
    }
    // Starts afresh: the next pass that calls Hold() is held.
    void Reset() {
        std::lock_guard<std::mutex> guard(mMutex);
        mEntered = mRelease = mLeft = false;
    }
    // Called inside the pass: the first caller waits until released.
    void Hold() {
        std::unique_lock<std::mutex> guard(mMutex);
        if (mEntered) return;
        mEntered = true;
        mChanged.notify_all();
        mChanged.wait(guard, [this] { return mRelease; });
        mLeft = true;
    }
    // Waits until a pass is held, then runs destroy on another thread and
    // checks that it returns only after the pass was let go (which happens
    // once the timer's own 500 ms removal wait is over).
    void ExpectTeardownWaits(const std::function<void()>& destroy) {
        {
            std::unique_lock<std::mutex> guard(mMutex);
            if (!mChanged.wait_for(guard, std::chrono::seconds(20), [this] { return mEntered; })) {
                ADD_FAILURE() << "no pass was held";
                return;
            }
        }
        bool done = false;
        std::thread destroyer([&] {
            destroy();
            std::lock_guard<std::mutex> guard(mMutex);
            done = true;
            EXPECT_TRUE(mLeft) << "torn down while its pass ran";
            mChanged.notify_all();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past the timer's 500 ms wait
        {
            std::unique_lock<std::mutex> guard(mMutex);
            EXPECT_FALSE(done);
            mRelease = true;
            mChanged.notify_all();
            EXPECT_TRUE(mChanged.wait_for(guard, std::chrono::seconds(20), [&] { return done; }));
        }
        destroyer.join();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false, mRelease = false, mLeft = false;
};

// Waits until the server has handled every request of the connection under
// test (an event selection among them).
inline void SyncTools() {
    service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock display(tools);
    XSync(tools->mDisplay, False);
}

// Waits until condition holds; false after timeoutMs. For state that other
// processes (the window manager, X tools) change, where no event of ours
// tells the moment.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The window id in the form the X tools print it.
inline std::string Hex(unsigned long window) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%lx", window);
    return text;
}

// Draws four coloured quarters into a window of client, reads the window
// with XGetImage on the connection of tools, converts it with
// FullCopyXImage and compares the result with what xwd and ImageMagick read
// from the server. On a 16-bit server the channels are compared at the
// precision the server keeps (5, 6 and 5 bits). Returns "" when they agree,
// else what differs.
inline std::string CompareGrabWithXwd(service_layer::XlibTools& tools, XClient& client) {
    const int w = 40, h = 30;
    // Override-redirect: a window manager neither reparents nor places it,
    // so it stays viewable and on screen while it is read (XGetImage refuses
    // a window that is unmapped or partly off screen at that moment).
    const Window win = client.Create(10, 10, w, h, "grab", 0x000000, false);
    XSetWindowAttributes unmanaged;
    unmanaged.override_redirect = True;
    XChangeWindowAttributes(client.display(), win, CWOverrideRedirect, &unmanaged);
    XMapRaised(client.display(), win);
    client.Sync();
    if (!WaitUntil([&] { return client.IsShown(win); })) return "the window was never mapped";
    const unsigned long colours[4] = {0xff0000, 0x00ff00, 0x2040c0, 0xfff0e0};
    for (int q = 0; q < 4; ++q) client.Fill(win, (q % 2) * w / 2, (q / 2) * h / 2, w / 2, h / 2, colours[q]);
    hx::Bitmap bitmap(w, h, false, 0);
    int depth = 0;
    {
        hx::threading::Lock display(&tools);
        XImage* image = XGetImage(tools.mDisplay, win, 0, 0, w, h, AllPlanes, ZPixmap);
        if (!image) return "XGetImage failed";
        depth = image->depth;
        const hx::ErrorID result = tools.FullCopyXImage(*image, bitmap);
        XDestroyImage(image);
        if (result != hx::NoError) return "FullCopyXImage refused the image";
    }
    const std::string rgb = CommandOutput("xwd -silent -id " + Hex(win) + " | convert xwd:- rgb:-");
    XDestroyWindow(client.display(), win);
    client.Sync();
    if (rgb.size() != static_cast<std::size_t>(w * h * 3)) return "xwd gave " + std::to_string(rgb.size()) + " bytes";
    const int shift[3] = {depth == 16 ? 3 : 0, depth == 16 ? 2 : 0, depth == 16 ? 3 : 0};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const hx::RGBQUAD p = bitmap.GetPixel(hx::Point(x, y));
            const unsigned char* t = reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (y * w + x);
            const int ours[3] = {p.Red(), p.Green(), p.Blue()};
            for (int c = 0; c < 3; ++c)
                if ((ours[c] >> shift[c]) != (t[c] >> shift[c]))
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                           std::to_string(c) + ": " + std::to_string(ours[c]) + " against " + std::to_string(t[c]);
        }
    }
    return "";
}

}  // namespace hx_test
