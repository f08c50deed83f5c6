#pragma once
// The viewer window of one desktop model: a GTK top-level window that holds
// the model's view and turns the mouse and key events of its drawing area
// into input events. Points are projected from the view to the desktop
// bitmap and leave normalised, 0 to 32767 across the desktop's width and
// height, like every pointer position of the system; the handle is always
// the empty one (-1, -1). The same events go to the process's remote input
// signals (InputEvents), there with the position in pixels of the shared
// desktop, for whoever steers or shows a pointer to the partner.
//
// The window keeps the model alive from construction until CloseAndDelete
// or its own destruction, so the view it shows never outlives the model.
// Its GTK handlers run on the GTK thread under the GTK lock and take the
// model lock after it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "applicationsharing/BitmapViewProperties.h"
#include "delegate/Signal.h"
#include "graphic/Point2.h"
#include "graphic/Rect.h"
#include "remote_control/InputEvents.h"
#include "smart_ptr.h"
#include "handles/Handle.h"

typedef struct _GdkEventButton GdkEventButton;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _GdkEventMotion GdkEventMotion;
typedef struct _GdkEventScroll GdkEventScroll;
typedef struct _GdkEventAny GdkEventAny;

namespace Gtk {
class Window;
}

namespace gl {

class SimpleViewer {
public:
    // (handle, button bits, wheel: +128 one step up, -128 one step down,
    // 0 otherwise, normalised desktop point): every move, press, release and
    // scroll step over the view. A press carries the button's down bit, a
    // release its up bit, a move and a scroll step 0.
    typedef hx::delegate::signal4<zelto::Handle, service_layer::InputEvents::MODIFIERS, std::int16_t, hx::Point>
        MouseSignal;
    // (handle, low 16 bits of the GDK key value, rfbKeyPressed or
    // rfbKeyReleased with the modifier bit of a modifier key, true).
    typedef hx::delegate::signal4<zelto::Handle, std::uint16_t, service_layer::InputEvents::MODIFIERS, bool>
        KeySignal;

    // A viewer of model (not null); no window yet.
    explicit SimpleViewer(service_layer::BitmapViewProperties* model);
    // CloseAndDelete, then the window goes. Not on a thread that holds the GTK lock.
    ~SimpleViewer();
    SimpleViewer(const SimpleViewer&) = delete;
    SimpleViewer& operator=(const SimpleViewer&) = delete;

    // Under the GTK lock: sizes the window to rect (640 x 480 when rect is
    // empty), titles and shows it; then puts the model's view into it and
    // connects the input handlers to the view's drawing area. The ints, the
    // bools and the long are not used on X11. False when the viewer was
    // closed or is shown already.
    bool Create(const std::string& title, int, int, int, bool, long, bool, const hx::Rect& rect);
    // Sets the window's title.
    void SetWindowText(const std::string& title);
    // The view scales the desktop to the window (the argument is not used).
    void ActivateZoom(bool = true);
    // The view shows the desktop 1:1 with scroll bars.
    void DisableZoom();
    // While shown: ends the view, hides the window and lets the model go.
    // The viewer object stays.
    void CloseAndDelete();
    // While shown: shows the window again (after the user closed it, which
    // only hides it) and raises it.
    void Present();

    bool IsShown() const { return mShown; }
    // The top-level window (null before Create).
    Gtk::Window* GetWindow() const { return mWindow.get(); }

    // A desktop point of a width x height bitmap in units of 1/32767 of its
    // sides, chosen so that the units map back to the pixel the point lies
    // in, and clamped to 0..32767; (0, 0) for an empty bitmap.
    static hx::Point Normalise(hx::Point2<float> p, int width, int height);
    // A normalised point (0..32767) in pixels of a width x height desktop,
    // truncated.
    static hx::Point DesktopPixels(hx::Point normalised, int width, int height);
    // The modifier bit of a GDK modifier key value; rfbNone for other keys.
    static service_layer::InputEvents::MODIFIERS ModifierOfKey(unsigned int keyval);

    MouseSignal mMouseEvent;
    KeySignal mKeyEvent;

private:
    bool onMotion(GdkEventMotion* event);
    bool onButton(GdkEventButton* event);
    bool onScroll(GdkEventScroll* event);
    bool onKey(GdkEventKey* event);
    // The user closes the window: it is hidden, not destroyed, so that it
    // can be shown again (Present) and goes with the viewer.
    bool onDelete(GdkEventAny* event);
    // Normalises local (a bitmap point) and emits the mouse signal.
    void emitMouse(service_layer::InputEvents::MODIFIERS buttons, std::int16_t wheel, hx::Point2<float> local);
    void disconnectHandlers();

    hx::smart_ptr::Ptr<service_layer::BitmapViewProperties> mModel;
    std::unique_ptr<Gtk::Window> mWindow;
    std::vector<sigc::connection> mHandlers;
    bool mShown;
    // The key value each key (by hardware keycode) was pressed with: its
    // release carries the same value, whatever modifiers changed meanwhile,
    // so that the partner lets go of the key it pressed.
    std::map<std::uint16_t, std::uint16_t> mPressedKeys;
};

}  // namespace gl
