/*
 * Tracks damage and pixels for a table of registered X windows. OnXEvent, called by the XlibEvents
 * pump, adds drawn rectangles to an entry's collected damage; Update turns that into the pass
 * change, BlowChangedRegionToRaster may widen it, and GetWindowImage reads the affected pixels at
 * most once until the next Update. Init has to succeed before Start, Update or damage objects have
 * any effect. The display lock guards all this state, and code that needs both locks takes the
 * pump's lock first, so calls into the pump are made without holding the display lock.
 */
#include "linux/XObservation.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

#include <ostream>

#include "FullLog.h"
#include "linux/XImageReader.h"
#include "linux/XlibEvents.h"
#include "linux/XlibTools.h"

namespace service_layer {

using hx::threading::Lock;

// mTools is declared before mReader, so it is already set when the reader is built from it.
XObservation::XObservation()
    : mTools(XlibTools::GetDynamicSingletonPtr()), mReader(new XImageReader(*mTools)) {}

XObservation::~XObservation() {
    // No damage report may reach the table while it goes.
    disconnect_all();
    // What the observation made on the server goes with it: the damage of
    // each window and of the root, and the redirection of the root's
    // subwindows. Left behind, they would stay for the rest of the
    // connection and keep sending damage events that nobody reads.
    ClearWindows();
    // Does nothing if Start never completed or Stop was already called, so an earlier explicit
    // Stop does no harm here.
    Stop();
    Lock display(mTools);
    mReader.reset();
}

// Later calls return true at once after a success; after a failure the whole check runs again.
bool XObservation::Init() {
    Lock display(mTools);
    if (mInitialized) return true;
    if (!mTools->IsConnected()) {
        HX_LOG(hx::LogError) << "No XDamage extension found." << std::endl;
        return false;
    }
    Display* d = mTools->mDisplay;
    int errorBase = 0;
    // The server assigns extension event numbers at run time. OnXEvent adds XDamageNotify to this
    // base to recognise damage events.
    if (!XDamageQueryExtension(d, &mDamageEventBase, &errorBase)) {
        HX_LOG(hx::LogError) << "No XDamage extension found." << std::endl;
        return false;
    }
    int major = 1, minor = 1;
    XDamageQueryVersion(d, &major, &minor);
    if (major <= 0) {
        HX_LOG(hx::LogError) << "XDamage " << major << "." << minor << " seems to old " << std::endl;
        return false;
    }
    // Version 1.0 is logged but accepted, 1.1 passes silently, and any 0.x was rejected above.
    if (minor <= 0)
        HX_LOG(hx::LogError) << "XDamage " << major << "." << minor << " seems old, but whe give it a try "
                             << std::endl;
    int compositeEvent = 0, compositeError = 0;
    if (!XCompositeQueryExtension(d, &compositeEvent, &compositeError)) {
        HX_LOG(hx::LogError) << "No Composite Extension found." << std::endl;
        return false;
    }
    int cmajor = 0, cminor = 4;
    XCompositeQueryVersion(d, &cmajor, &cminor);
    // Accepts 0.4 and later as well as any major version from 1 up: 0.3 fails, 0.4 and 1.0 pass.
    if (cmajor > 0 || cminor > 3) {
        mInitialized = true;
        return true;
    }
    HX_LOG(hx::LogError) << "Composite Extension " << cmajor << "." << cminor << " to old" << std::endl;
    return false;
}

void XObservation::Start() {
    {
        // The lock is released at the end of this block, because the pump's lock has to be taken
        // before the display lock and not inside it.
        Lock display(mTools);
        if (!mInitialized || !mTools->IsConnected()) return;
        mRootDamage = XDamageCreate(mTools->mDisplay, DefaultRootWindow(mTools->mDisplay), XDamageReportRawRectangles);
    }
    XlibEvents* pump = XlibEvents::GetDynamicSingletonPtr();
    {
        // The pump's lock before the display lock, as everywhere.
        Lock pumpGuard(pump);
        // Connected before the redirection begins, so events that follow from it already find
        // their listener.
        pump->mXEvent.connect(this, &XObservation::OnXEvent);
        unsigned root = 0;
        {
            Lock display(mTools);
            root = static_cast<unsigned>(DefaultRootWindow(mTools->mDisplay));
        }
        pump->AddInput(root, SubstructureNotifyMask);
    }
    Lock display(mTools);
    // In automatic mode the server itself still paints the redirected windows onto the screen, so
    // the desktop keeps looking normal.
    XCompositeRedirectSubwindows(mTools->mDisplay, DefaultRootWindow(mTools->mDisplay), CompositeRedirectAutomatic);
    // Waits until the server has acted on it: a window another client draws
    // into after Start returns keeps its covered pixels from the first draw.
    XSync(mTools->mDisplay, False);
    // Set last, and only on the full path: Stop undoes the root damage and the redirection only
    // when this is true.
    mStarted = true;
}

// Leaves the event slot and the windows' own damage objects in place, so registered windows go on
// collecting damage. ClearWindows or UnsubscribeDamageEvents ends that.
void XObservation::Stop() {
    Lock display(mTools);
    if (!mInitialized || !mStarted || !mTools->IsConnected()) return;
    XDamageDestroy(mTools->mDisplay, mRootDamage);
    mRootDamage = 0;
    XCompositeUnredirectSubwindows(mTools->mDisplay, DefaultRootWindow(mTools->mDisplay), CompositeRedirectAutomatic);
    // Returns once the server has acted on it, as Start does.
    XSync(mTools->mDisplay, False);
    mStarted = false;
}

// Starts a new pass. The previous pass change is replaced, not merged, and damage arriving from
// now on counts for the next pass.
void XObservation::Update() {
    Lock display(mTools);
    if (!mInitialized) return;
    for (auto& entry : mWindows) {
        WindowData& data = entry.second;
        data.mPassChange = std::move(data.mCollectedDamage);
        // A moved-from region has no guaranteed content, so it is emptied explicitly before new
        // damage is added to it.
        data.mCollectedDamage.Clear();
        // Lets GetWindowImage read the window again, once, in this pass.
        data.mCurrent = false;
    }
}

// Works on the pass changes, so it has to run after Update and before the images are read; a later
// Update replaces the widened regions.
void XObservation::BlowChangedRegionToRaster() {
    Lock display(mTools);
    for (auto& entry : mWindows) {
        hx::Region& change = entry.second.mPassChange;
        if (change.IsEmpty()) continue;
        change.AssignScale(hx::Point(1, 1), hx::Point(mRasterWidth, mRasterHeight), false, hx::Point(1, 1));
    }
}

// Works in two locked stages with the pump call between them, so another thread can change the
// table in the gap. The final emplace settles that case.
void XObservation::AddWindow(unsigned window) {
    unsigned long damage = 0;
    {
        Lock display(mTools);
        if (Find(window)) {
            HX_LOG(hx::LogError) << "Window " << window << " was already observated..." << std::endl;
            return;
        }
        if (!mTools->IsConnected()) return;
        // Raw reporting sends an event for every drawn rectangle, so the damage never has to be
        // subtracted on the server to get further reports. It is created before the geometry is
        // read, so drawing in between is not lost. Without Init it stays 0, and
        // SubscribeDamageEvents can create it later.
        if (mInitialized) damage = XDamageCreate(mTools->mDisplay, window, XDamageReportRawRectangles);
    }
    // Outside the display lock: the pump takes its own lock first.
    XlibEvents::GetDynamicSingletonPtr()->AddInput(window, 0);

    Lock display(mTools);
    WindowData data;
    data.mWindow = window;
    data.mDamage = damage;
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // A window that is already gone gets no size and collects nothing until
    // a configure event gives it one.
    if (mTools->IsConnected() &&
        XGetGeometry(mTools->mDisplay, window, &root, &x, &y, &width, &height, &border, &depth) != 0 && width > 0 &&
        height > 0 && width <= 0x7FFF && height <= 0x7FFF) {
        data.mWidth = static_cast<int>(width);
        data.mHeight = static_cast<int>(height);
        data.mDepth = depth;
        // Becomes the pass change at the next Update, so a new window starts with its whole area
        // changed.
        data.mCollectedDamage.Reset(hx::Rect(0, 0, data.mWidth, data.mHeight));
    }
    auto inserted = mWindows.emplace(window, std::move(data));
    // Another thread registered the window in the gap. Its entry is kept, and the surplus damage
    // object is destroyed here because no entry refers to it.
    if (!inserted.second && damage != 0) XDamageDestroy(mTools->mDisplay, damage);
}

void XObservation::EditWindowPart(unsigned window, const hx::Region& part) {
    // Called without the display lock, since AddWindow goes to the pump, which takes its own lock
    // first.
    if (!HasWindow(window)) AddWindow(window);
    Lock display(mTools);
    // Looked up again because AddWindow registers nothing without a connection, and the entry may
    // have been removed before the lock was taken.
    WindowData* data = Find(window);
    if (!data) return;
    data->mWindowPart = part;
    data->mWholeWindow = false;
    // Added to what is already collected, so damage reported since the last Update is kept. The
    // part shows up as changed after the next Update.
    data->mCollectedDamage.AssignUnion(part);
}

// The entry goes even when the connection is broken; only the server call is skipped then. The
// pump's input selection for the window is not touched.
bool XObservation::RemoveWindow(unsigned window) {
    Lock display(mTools);
    auto entry = mWindows.find(window);
    if (entry == mWindows.end()) return false;
    if (entry->second.mDamage != 0 && mTools->IsConnected()) XDamageDestroy(mTools->mDisplay, entry->second.mDamage);
    mWindows.erase(entry);
    return true;
}

bool XObservation::RemoveWindowRegion(unsigned window, const hx::Region& region) {
    Lock display(mTools);
    WindowData* data = Find(window);
    if (!data) return false;
    data->mWindowPart.AssignSubtract(region);
    data->mWholeWindow = false;
    return true;
}

void XObservation::ClearWindows() {
    Lock display(mTools);
    if (mTools->IsConnected())
        for (auto& entry : mWindows)
            if (entry.second.mDamage != 0) XDamageDestroy(mTools->mDisplay, entry.second.mDamage);
    mWindows.clear();
}

bool XObservation::HasWindow(unsigned window) const {
    Lock display(mTools);
    return Find(window) != nullptr;
}

// Copies the change without consuming it, so repeated calls give the same answer until a reset or
// the next Update.
bool XObservation::PutWindowChange(unsigned window, hx::Region& out) const {
    Lock display(mTools);
    const WindowData* data = Find(window);
    if (!data) return false;
    out = data->mPassChange;
    // Damage is collected for the whole window and cut down only here. A change of (0,0,64,32)
    // with the part (40,0,100,32) gives (40,0,64,32).
    if (!data->mWholeWindow) out.AssignIntersect(data->mWindowPart);
    return true;
}

void XObservation::ResetWindowChanges(unsigned window) {
    Lock display(mTools);
    WindowData* data = Find(window);
    if (!data) {
        HX_LOG(hx::LogError) << "Could not find window " << window << std::endl;
        return;
    }
    // Damage collected since the last Update is kept and still reaches the next pass.
    data->mPassChange.Clear();
}

void XObservation::ResetWindowChanges(unsigned window, const hx::Region& region) {
    Lock display(mTools);
    WindowData* data = Find(window);
    if (!data) {
        HX_LOG(hx::LogError) << "Could not find window " << window << std::endl;
        return;
    }
    data->mPassChange.AssignSubtract(region);
}

hx::smart_ptr::Ptr<hx::Bitmap> XObservation::GetWindowImage(unsigned window) {
    Lock display(mTools);
    WindowData* data = Find(window);
    if (!data) return hx::smart_ptr::Ptr<hx::Bitmap>();
    // Further calls in the same pass get the same result without touching the server, including
    // null after a failed read.
    if (data->mCurrent) return data->mImage;
    int imageWidth = 0, imageHeight = 0;
    if (data->mImage) {
        imageWidth = data->mImage->GetWidth();
        imageHeight = data->mImage->GetHeight();
        if (imageWidth <= 0 || imageHeight <= 0) imageWidth = imageHeight = 0;
    }
    // A configure event changes only the stored size. This comparison notices it: an 800 x 600
    // picture of a window now 1024 x 600 is replaced by a full read.
    if (data->mImage && imageWidth == data->mWidth && imageHeight == data->mHeight)
        ReadChanged(*data);
    else
        ReadWhole(*data);
    // Set after a failure too, so a window that cannot be read is tried once per pass and not on
    // every call.
    data->mCurrent = true;
    return data->mImage;
}

void XObservation::ReadChanged(WindowData& data) {
    hx::Region clipping = data.mPassChange;
    if (!data.mWholeWindow) clipping.AssignIntersect(data.mWindowPart);
    // The raster may grow the change past the window: only the bitmap's
    // pixels can be refreshed.
    const hx::Rect window(0, 0, data.mWidth, data.mHeight);
    clipping.AssignIntersect(hx::Region(window));
    if (clipping.IsEmpty()) {
        // Nothing was refreshed, and the empty clipping says so; the pixels from earlier passes
        // stay valid.
        data.mImage->SetClipping(hx::Region());
        return;
    }
    // One read covers the bounding box of all changes: (0,0,32,32) and (96,64,128,96) give
    // (0,0,128,96). The clipping set afterwards still names only the two changed rectangles.
    const hx::Rect box = clipping.GetRgnBox();
    bool read = false;
    if (mTools->IsConnected()) {
        ++mReads;
        // Each band is converted into the picture while the server writes
        // the next one.
        hx::Bitmap& picture = *data.mImage;
        read = mReader->ReadInBands(data.mWindow, data.mDepth, box.left, box.top, static_cast<unsigned>(box.Width()),
                                    static_cast<unsigned>(box.Height()), [&](const XImage& band, int row) {
                                        // The row counts from the top of the box, so with box.top
                                        // 64 a band at row 16 lands at y 80 in the picture.
                                        return mTools->InsertXImage(band, picture,
                                                                    hx::Point(box.left, box.top + row)) ==
                                               hx::NoError;
                                    });
    }
    if (read) {
        data.mImage->SetClipping(clipping);
        return;
    }
    HX_LOG(hx::LogError) << "Could not grab window" << data.mWindow << "(" << mTools->WindowName(data.mWindow) << ")"
                         << std::endl
                         << "Box     " << box << std::endl
                         << "Changes " << data.mPassChange << "Window Size: " << data.mWidth << " x " << data.mHeight
                         << std::endl;
    // Some bands may already have been written, so the picture is dropped. The missing picture
    // makes the next pass read the whole window, which recovers the changes lost here.
    data.mImage = hx::smart_ptr::Ptr<hx::Bitmap>();
}

void XObservation::ReadWhole(WindowData& data) {
    // Cleared first, so every early exit and failure below leaves the entry without a picture.
    data.mImage = hx::smart_ptr::Ptr<hx::Bitmap>();
    if (data.mWidth == 0 || data.mHeight == 0) return;
    if (mTools->IsConnected()) {
        ++mReads;
        hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(data.mWidth, data.mHeight, false));
        hx::Bitmap& picture = *bitmap;
        const bool read = mReader->ReadInBands(
            data.mWindow, data.mDepth, 0, 0, static_cast<unsigned>(data.mWidth), static_cast<unsigned>(data.mHeight),
            [&](const XImage& band, int row) {
                // A single band that holds the whole window is copied in one go. For a height of
                // 600, a first band of 256 rows fails the test and is inserted at row 0, the next
                // one at row 256.
                return (row == 0 && band.height == data.mHeight ? mTools->FullCopyXImage(band, picture)
                                                                : mTools->InsertXImage(band, picture,
                                                                                       hx::Point(0, row))) ==
                       hx::NoError;
            });
        if (read) {
            // The whole picture is fresh, so the clipping covers the full window even when only a
            // part is registered.
            bitmap->SetClipping(hx::Region(hx::Rect(0, 0, data.mWidth, data.mHeight)));
            data.mImage = bitmap;
            return;
        }
    }
    HX_LOG(hx::LogError) << "Could not grab window " << data.mWindow << "(" << mTools->WindowName(data.mWindow) << ")"
                         << std::endl
                         << "Window Size: " << data.mWidth << " x " << data.mHeight << std::endl;
}

// The pump emits this without holding its own or the display lock, so the lock is taken here.
// Events for windows outside the table are ignored; the root's substructure selection brings many
// of those.
void XObservation::OnXEvent(const XEvent& event) {
    Lock display(mTools);
    if (mInitialized && event.type == mDamageEventBase + XDamageNotify) {
        const XDamageNotifyEvent& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (damage.drawable == DefaultRootWindow(mTools->mDisplay)) return;
        WindowData* data = Find(static_cast<unsigned>(damage.drawable));
        if (!data) return;
        // Position and size become edges: x 10, y 20, width 30, height 40 gives (10,20,40,60).
        data->mCollectedDamage.AddRect(hx::Rect(damage.area.x, damage.area.y, damage.area.x + damage.area.width,
                                                damage.area.y + damage.area.height));
    } else if (event.type == ConfigureNotify) {
        WindowData* data = Find(static_cast<unsigned>(event.xconfigure.window));
        if (!data) return;
        data->mWidth = event.xconfigure.width > 0 ? event.xconfigure.width : 0;
        data->mHeight = event.xconfigure.height > 0 ? event.xconfigure.height : 0;
    } else if (event.type == MapNotify) {
        WindowData* data = Find(static_cast<unsigned>(event.xmap.window));
        if (!data) return;
        // A newly mapped window may show entirely new content, so its whole known area counts as
        // changed.
        data->mCollectedDamage.AddRect(hx::Rect(0, 0, data->mWidth, data->mHeight));
    }
}

void XObservation::SubscribeDamageEvents() {
    Lock display(mTools);
    if (!mInitialized || !mTools->IsConnected()) return;
    // Only entries without a damage object get one, so repeated calls never create a second for
    // the same window.
    for (auto& entry : mWindows)
        if (entry.second.mDamage == 0)
            entry.second.mDamage = XDamageCreate(mTools->mDisplay, entry.first, XDamageReportRawRectangles);
}

void XObservation::UnsubscribeDamageEvents() {
    Lock display(mTools);
    if (!mInitialized || !mTools->IsConnected()) return;
    for (auto& entry : mWindows)
        if (entry.second.mDamage != 0) {
            XDamageDestroy(mTools->mDisplay, entry.second.mDamage);
            // Zero marks the object as gone: RemoveWindow and ClearWindows will not destroy it
            // again, and SubscribeDamageEvents can make a new one.
            entry.second.mDamage = 0;
        }
}

void XObservation::SetRaster(int width, int height) {
    Lock display(mTools);
    // Zero or negative sizes become 1, so a raster cell is never empty.
    mRasterWidth = width > 0 ? width : 1;
    mRasterHeight = height > 0 ? height : 1;
}

int XObservation::RasterWidth() const {
    Lock display(mTools);
    return mRasterWidth;
}

int XObservation::RasterHeight() const {
    Lock display(mTools);
    return mRasterHeight;
}

std::uint64_t XObservation::ReadCount() const {
    Lock display(mTools);
    return mReads;
}

// The pointer stays valid while other entries come and go, but not past the removal of its own, so
// it may be used only under the display lock.
XObservation::WindowData* XObservation::Find(unsigned window) {
    auto entry = mWindows.find(window);
    return entry == mWindows.end() ? nullptr : &entry->second;
}

const XObservation::WindowData* XObservation::Find(unsigned window) const {
    auto entry = mWindows.find(window);
    return entry == mWindows.end() ? nullptr : &entry->second;
}

}  // namespace service_layer
