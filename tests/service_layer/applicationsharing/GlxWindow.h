#pragma once
// A mapped X window with a GLX context of its own (Mesa under the tests'
// Xvfb), for the OpenGL tests: make it current, swap, and read the front or
// back buffer back as 32-bit pixels (bytes B, G, R, A, rows from the top).
// Also the test pictures: a distinct colour per 256 x 256 tile and a
// one-pixel checker along the tile seams.

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <stdexcept>
#include <vector>

#include "graphic/Bitmap.h"
#include "smart_ptr.h"

namespace hx_test {

// Keeps Mesa's software driver loaded until the process ends: unloaded at
// the last XCloseDisplay, it leaves the blocks its drawing keeps in its own
// globals for LeakSanitizer to report.
inline void PinMesaDriver() {
    static void* const driver =
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    (void)driver;
}

class GlxWindow {
public:
    GlxWindow(int width, int height, bool doubleBuffered = true) : mWidth(width), mHeight(height) {
        PinMesaDriver();
        mDisplay = XOpenDisplay(nullptr);
        if (!mDisplay) {
            const int error = errno;
            const char* name = std::getenv("DISPLAY");
            throw std::runtime_error(std::string("no X display: cannot open ") + (name ? name : "(DISPLAY unset)") +
                                     " (" + std::strerror(error) + ")");
        }
        int single[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        int twin[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        XVisualInfo* visual = glXChooseVisual(mDisplay, DefaultScreen(mDisplay), doubleBuffered ? twin : single);
        if (!visual) throw std::runtime_error("no GLX visual");
        const Window root = RootWindow(mDisplay, visual->screen);
        XSetWindowAttributes attributes = {};
        attributes.colormap = XCreateColormap(mDisplay, root, visual->visual, AllocNone);
        attributes.override_redirect = True;
        mWindow = XCreateWindow(mDisplay, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                visual->depth, InputOutput, visual->visual,
                                CWColormap | CWOverrideRedirect, &attributes);
        mColormap = attributes.colormap;
        mContext = glXCreateContext(mDisplay, visual, nullptr, True);
        XFree(visual);
        if (!mContext) throw std::runtime_error("no GLX context");
        XMapRaised(mDisplay, mWindow);
        XSync(mDisplay, False);
    }
    ~GlxWindow() {
        glXMakeCurrent(mDisplay, None, nullptr);
        glXDestroyContext(mDisplay, mContext);
        XDestroyWindow(mDisplay, mWindow);
        XFreeColormap(mDisplay, mColormap);
        XCloseDisplay(mDisplay);
    }
    GlxWindow(const GlxWindow&) = delete;
    GlxWindow& operator=(const GlxWindow&) = delete;

    bool MakeCurrent() { return glXMakeCurrent(mDisplay, mWindow, mContext) == True; }
    // Makes the context current on drawable instead of the window.
    // (Released first, so that every call reaches the server.)
    bool MakeCurrentOn(unsigned long drawable) {
        glXMakeCurrent(mDisplay, None, nullptr);
        return glXMakeCurrent(mDisplay, drawable, mContext) == True;
    }
    void Swap() { glXSwapBuffers(mDisplay, mWindow); }

    // The buffer's pixels (GL_FRONT or GL_BACK), top row first, alpha set to 0xFF.
    std::vector<std::uint32_t> Read(GLenum buffer) {
        glFinish();
        glReadBuffer(buffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(mWidth) * mHeight);
        glReadPixels(0, 0, mWidth, mHeight, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
        std::vector<std::uint32_t> out(rows.size());
        for (int y = 0; y < mHeight; ++y)
            for (int x = 0; x < mWidth; ++x)
                out[static_cast<std::size_t>(y) * mWidth + x] =
                    rows[static_cast<std::size_t>(mHeight - 1 - y) * mWidth + x] | 0xFF000000u;
        return out;
    }

    // The window's pixels as the X server holds them (what a swap showed),
    // top row first, alpha set to 0xFF.
    std::vector<std::uint32_t> ReadWindow() {
        glFinish();
        XSync(mDisplay, False);
        XImage* image = XGetImage(mDisplay, mWindow, 0, 0, static_cast<unsigned>(mWidth),
                                  static_cast<unsigned>(mHeight), AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(mWidth) * mHeight, 0u);
        if (!image) return out;
        for (int y = 0; y < mHeight; ++y)
            for (int x = 0; x < mWidth; ++x)
                out[static_cast<std::size_t>(y) * mWidth + x] =
                    static_cast<std::uint32_t>(XGetPixel(image, x, y)) | 0xFF000000u;
        XDestroyImage(image);
        return out;
    }

    Display* display() const { return mDisplay; }
    Window window() const { return mWindow; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }

private:
    int mWidth;
    int mHeight;
    Display* mDisplay;
    Window mWindow;
    Colormap mColormap;
    GLXContext mContext;
};

// Colour of the test picture at (x, y), alpha 0xFF; salt changes every pixel.
inline std::uint32_t PicturePixel(int x, int y, std::uint32_t salt = 0) {
    const int tx = x % 256;
    const int ty = y % 256;
    if (tx == 0 || tx == 255 || ty == 0 || ty == 255) return ((x + y) & 1) ? 0xFFFFFFFFu : 0xFF000000u | (salt & 0xFFu);
    const std::uint32_t tile = static_cast<std::uint32_t>((x / 256) + 5 * (y / 256));
    return 0xFF000000u | ((tile * 37u + 20u) << 16 & 0xFF0000u) | (static_cast<std::uint32_t>(tx) << 8) |
           (static_cast<std::uint32_t>(ty ^ salt) & 0xFFu);
}

// A width x height bitmap holding the test picture.
inline hx::smart_ptr::Ptr<hx::Bitmap> Picture(int width, int height, std::uint32_t salt = 0) {
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(width, height, false));
    std::uint32_t* pixels = bitmap->GetPixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = PicturePixel(x, y, salt);
    return bitmap;
}

// Number of pixels in which frame differs from bitmap (inside frame's size).
inline int Differences(const std::vector<std::uint32_t>& frame, int frameWidth, const hx::Bitmap& bitmap) {
    int count = 0;
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x)
            if ((frame[static_cast<std::size_t>(y) * frameWidth + x] & 0xFFFFFFu) !=
                (bitmap.GetPixels()[static_cast<std::size_t>(y) * bitmap.GetWidth() + x] & 0xFFFFFFu))
                ++count;
    return count;
}

// Sets the bitmap-pixel projection of a width x height view.
inline void PixelProjection(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

}  // namespace hx_test
