#pragma once
// Damage and composite observation of a set of registered X windows. The
// damage extension reports, per window, the rectangles the server drew; the
// composite extension keeps every child of the root redirected, so a
// window's own pixels can be read even while others cover it. Once per pass
// the collected damage becomes each window's pass change, which is grown to
// whole raster cells; a read brings one bitmap per window up to date.
//
// The window table and every entry are guarded by the display lock: damage
// arrives through OnXEvent on the thread that pumps X events while the
// capture pass reads and changes the table on its work thread.

#include <cstdint>
#include <map>
#include <memory>

#include "delegate/SignalObserver.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "smart_ptr.h"

union _XEvent;

namespace service_layer {

class XImageReader;
class XlibTools;

class XObservation : public hx::delegate::comfort::CallBack {
public:
    struct WindowData {
        unsigned mWindow = 0;
        hx::smart_ptr::Ptr<hx::Bitmap> mImage;  // null until the first good read
        bool mCurrent = false;                  // read already in this pass
        hx::Region mCollectedDamage;            // since the last Update
        hx::Region mPassChange;                 // the current pass's change
        int mWidth = 0;
        int mHeight = 0;
        unsigned mDepth = 0;  // 0 while unknown
        hx::Region mWindowPart;  // the registered part
        bool mWholeWindow = true;
        unsigned long mDamage = 0;  // the window's damage object
    };

    XObservation();
    // Disconnects the event slot, destroys the windows' and the root's
    // damage, ends the redirection and gives back the image reader's segment
    // (X calls made only while the connection works).
    ~XObservation();
    XObservation(const XObservation&) = delete;
    XObservation& operator=(const XObservation&) = delete;

    // Checks the damage and composite extensions (once); true when usable.
    bool Init();
    bool IsInitialized() const { return mInitialized; }
    // Root damage, event slot, root input and redirection (when initialised).
    void Start();
    // Ends the root damage and the redirection (when initialised).
    void Stop();
    // Each window's collected damage becomes its pass change.
    void Update();
    // Grows every pass change to whole raster cells.
    void BlowChangedRegionToRaster();
    // Registers window; its whole area counts as changed.
    void AddWindow(unsigned window);
    // Registers window if needed and sets the part to capture, which counts
    // as changed.
    void EditWindowPart(unsigned window, const hx::Region& part);
    bool RemoveWindow(unsigned window);
    bool RemoveWindowRegion(unsigned window, const hx::Region& region);
    void ClearWindows();
    bool HasWindow(unsigned window) const;
    // The pass change (limited to the part when one is registered); false
    // with out untouched for an unregistered window.
    bool PutWindowChange(unsigned window, hx::Region& out) const;
    void ResetWindowChanges(unsigned window);
    void ResetWindowChanges(unsigned window, const hx::Region& region);
    // The window's picture brought up to date for this pass; its clipping
    // holds what this pass refreshed. Null for an unregistered window or a
    // failed read.
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowImage(unsigned window);
    // The X event handler.
    void OnXEvent(const _XEvent& event);
    void SubscribeDamageEvents();
    void UnsubscribeDamageEvents();

    void SetRaster(int width, int height);
    int RasterWidth() const;
    int RasterHeight() const;
    // Number of reads of window contents so far (for tests).
    std::uint64_t ReadCount() const;

private:
    // The entry of window, or null; display lock held.
    WindowData* Find(unsigned window);
    const WindowData* Find(unsigned window) const;
    // Reads the whole window into a new bitmap; display lock held.
    void ReadWhole(WindowData& data);
    // Reads the changed box into the entry's bitmap; display lock held.
    void ReadChanged(WindowData& data);

    XlibTools* mTools;
    std::unique_ptr<XImageReader> mReader;  // reads the windows' pixels
    int mDamageEventBase = 0;
    bool mInitialized = false;
    bool mStarted = false;
    unsigned long mRootDamage = 0;
    std::map<unsigned, WindowData> mWindows;
    int mRasterWidth = 32;
    int mRasterHeight = 32;
    std::uint64_t mReads = 0;
};

}  // namespace service_layer
