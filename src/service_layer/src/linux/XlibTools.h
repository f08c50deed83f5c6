#pragma once
// The one connection of the process to the X server, and the display lock.
// XlibTools owns the connection (mDisplay, null when it could not be opened)
// and is itself the recursive lock that every thread holds around its X
// calls on it. Beside it sit the process's X error handler and the helpers
// the window tracking and capture code share: property and name reads, the
// top-level ancestor of a window, and the conversion of X images into
// 32-bit bitmaps.

#include <atomic>
#include <memory>
#include <string>

#include "ErrorID.h"
#include "ISingleton.h"
#include "graphic/Rect.h"
#include "threading/Lockable.h"

struct _XDisplay;
struct _XImage;

namespace hx {
class Bitmap;
class Region;
}  // namespace hx

namespace service_layer {

// The data of one window property read by XlibTools::WindowProperty; frees
// the data with XFree.
class XAtomPackage {
public:
    XAtomPackage(unsigned char* data, unsigned long type, int format, unsigned long count);
    ~XAtomPackage();
    XAtomPackage(const XAtomPackage&) = delete;
    XAtomPackage& operator=(const XAtomPackage&) = delete;

    unsigned char* mData;  // as Xlib returns it: format-32 items are longs
    unsigned long mSize;   // item count * format / 8
    unsigned long mType;   // the property type (an Atom)
    unsigned long mCount;  // number of items read
};

// The strings of one text property; frees them under the display lock.
class XTextPropertyPackage {
public:
    XTextPropertyPackage(char** list, unsigned long encoding, int count);
    ~XTextPropertyPackage();
    XTextPropertyPackage(const XTextPropertyPackage&) = delete;
    XTextPropertyPackage& operator=(const XTextPropertyPackage&) = delete;

    char** mList;
    int mCount;
    unsigned long mEncoding;  // an Atom
};

class XlibTools : public hx::ISingleton<XlibTools>, public hx::threading::Lockable {
public:
    // Opens the default display of the environment and installs the error
    // handler; logs "could not connect to XServer" when there is none.
    XlibTools();
    ~XlibTools() override;
    XlibTools(const XlibTools&) = delete;
    XlibTools& operator=(const XlibTools&) = delete;

    // Installs the process's X error handler again (after a toolkit that
    // installs its own has started).
    void FixErrorHandler();

    // True while the connection is open and has not been lost.
    bool IsConnected() const { return mDisplay != nullptr && !mLost.load(std::memory_order_acquire); }

    // Reads up to 1024 32-bit units of property name of window when its type
    // is type; null otherwise (logged when log is true).
    std::unique_ptr<XAtomPackage> WindowProperty(unsigned long window, const char* name, unsigned long type,
                                                 bool log);
    // Reads property name of window as a list of strings; null on failure.
    std::unique_ptr<XTextPropertyPackage> TextWindowProperty(unsigned long window, const char* name, bool log);
    // The first string of WM_NAME, or "".
    std::string WindowName(unsigned long window);
    // The ancestor of window whose parent is the root window; 0 for the root
    // window, for a window that does not exist and without a connection.
    unsigned long SubRootHandle(unsigned long window);
    // The window manager's current workspace number, or 0.
    static int GetCurrentWorkspace();

    // Converts image into target at offset (the image must lie inside the
    // target). NoError, or hx_NotSupportedFeature for a layout it does not
    // know, an image that does not fit, or without a connection.
    hx::ErrorID InsertXImage(const _XImage& image, hx::Bitmap& target, const hx::Point& offset);
    // Converts image into target, which has exactly the image's size.
    hx::ErrorID FullCopyXImage(const _XImage& image, hx::Bitmap& target);
    // Adds to changed every tile (of tile size, from the image's corner, in
    // image coordinates) in which image differs from reference at offset.
    hx::ErrorID CompareXImage(const _XImage& image, hx::Bitmap& reference, const hx::Point& offset,
                              hx::Region& changed, const hx::Point& tile);

    // Collects the X errors that the calling thread's requests cause while it
    // lives (the process's handler still logs them). Scopes nest; the
    // innermost one collects.
    class XErrorTrap {
    public:
        XErrorTrap();
        // Collects as well, and keeps the errors of one kind of request (its
        // major and minor opcode) out of the log: the caller answers those
        // itself.
        XErrorTrap(int quietMajor, int quietMinor);
        ~XErrorTrap();
        XErrorTrap(const XErrorTrap&) = delete;
        XErrorTrap& operator=(const XErrorTrap&) = delete;

        // Number of errors seen so far and the code of the first one.
        int count() const { return mCount; }
        int firstCode() const { return mFirstCode; }

        // Books an error with code, caused by a request of the given
        // opcodes, in the calling thread's innermost trap (called by the
        // error handler); true when that trap keeps it out of the log.
        static bool Note(int code, int major, int minor);

    private:
        XErrorTrap* mOuter;
        int mCount;
        int mFirstCode;
        int mQuietMajor;  // -1: every error is logged
        int mQuietMinor;
    };

    // Marks the connection as lost (the server went away); logs once.
    void MarkLost();
    // Marks the connection as no longer usable (the process is ending).
    void MarkClosing();

    _XDisplay* mDisplay;

private:
    std::atomic<bool> mLost;
};

}  // namespace service_layer
