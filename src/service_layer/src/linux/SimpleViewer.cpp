/*
 * Shows the model's picture in a GTK window and turns pointer, wheel and key events on it into
 * signals. Create shows the window, has the model's window context build the view in it and hooks
 * the handlers to the drawing widget; CloseAndDelete undoes this and drops the model, so a closed
 * viewer cannot be created again. A pointer position is projected onto the picture, scaled to
 * units of 0 to 32767 for the viewer's own signal, and turned from those into pixels for the
 * remote signal. The GTK lock guards window and handlers, the model's lock the projection.
 */
#include "linux/SimpleViewer.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

#include "linux/GTKMessageLoop.h"
#include "linux/WindowContext_linux_gtk.h"

namespace gl {

using service_layer::InputEvents;
typedef hx::Point2<float> FPoint;

namespace {

// Events the viewer reads from the drawing area, beside those the view asks for.
const Gdk::EventMask kViewerEvents = Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
                                     Gdk::SCROLL_MASK | Gdk::KEY_PRESS_MASK | Gdk::KEY_RELEASE_MASK;

const int kDefaultWidth = 640;
const int kDefaultHeight = 480;

// One coordinate of Normalise.
int NormaliseOne(float v, int size) {
    // The pixel the point lies in, in units rounded up: size * units / 32767
    // truncated gives that pixel back.
    const double units = std::ceil(std::floor(static_cast<double>(v)) * 32767.0 / size);
    // Points left of or above the picture give 0. Converting NaN to int would be undefined.
    if (!(units > 0)) return 0;  // also NaN
    // With size 640, v = 100.7 lies in pixel 100: 100 * 32767 / 640 = 5119.8 becomes 5120, and
    // 5120 * 640 / 32767 truncates to 100, where 5119 would give 99. Points past the far edge stop
    // at 32767.
    return static_cast<int>(std::min(units, 32767.0));
}

}  // namespace

SimpleViewer::SimpleViewer(service_layer::BitmapViewProperties* model) : mModel(model), mShown(false) {}

// CloseAndDelete skips a window that was never shown, but SetWindowText may have made one, so the
// window is destroyed here in either case.
SimpleViewer::~SimpleViewer() {
    CloseAndDelete();
    hx::threading::Lock gtkGuard(service_layer::GTKMessageLoop::GetDynamicSingletonPtr());
    mWindow.reset();
}

hx::Point SimpleViewer::Normalise(FPoint p, int width, int height) {
    // Keeps NormaliseOne from dividing by zero.
    if (width <= 0 || height <= 0) return hx::Point(0, 0);
    return hx::Point(NormaliseOne(p.x, width), NormaliseOne(p.y, height));
}

InputEvents::MODIFIERS SimpleViewer::ModifierOfKey(unsigned int keyval) {
    switch (keyval) {
        case GDK_Shift_L: return InputEvents::rfbLShift;
        case GDK_Shift_R: return InputEvents::rfbRShift;
        case GDK_Control_L: return InputEvents::rfbLControl;
        case GDK_Control_R: return InputEvents::rfbRControl;
        case GDK_Alt_L: return InputEvents::rfbLAlt;
        case GDK_Alt_R: return InputEvents::rfbRAlt;
        case GDK_Super_L: return InputEvents::rfbLSuper;
        case GDK_Super_R: return InputEvents::rfbRSuper;
        case GDK_Hyper_L: return InputEvents::rfbLHyper;
        case GDK_Hyper_R: return InputEvents::rfbRHyper;
        case GDK_Meta_L: return InputEvents::rfbLMeta;
        case GDK_Meta_R: return InputEvents::rfbRMeta;
        case GDK_Caps_Lock: return InputEvents::rfbCapsLock;
        case GDK_Shift_Lock: return InputEvents::rfbShiftLock;
        default: return InputEvents::rfbNone;
    }
}

bool SimpleViewer::Create(const std::string& title, int, int, int, bool, long, bool, const hx::Rect& rect) {
    if (!mModel || mShown) return false;
    service_layer::GTKMessageLoop* loop = service_layer::GTKMessageLoop::GetDynamicSingletonPtr();
    {
        hx::threading::Lock gtkGuard(loop);
        // SetWindowText may have made the window already; its title is then replaced by the one
        // given here.
        if (!mWindow) mWindow.reset(new Gtk::Window);
        mHandlers.push_back(mWindow->signal_delete_event().connect(sigc::mem_fun(*this, &SimpleViewer::onDelete)));
        const bool empty = rect.IsEmpty();
        mWindow->set_default_size(empty ? kDefaultWidth : rect.Width(), empty ? kDefaultHeight : rect.Height());
        mWindow->set_title(title);
        mWindow->show();
        // Set before the view is connected, so that CloseAndDelete cleans up even when no view
        // could be made.
        mShown = true;
    }
    // In OpenGL mode the view is made by work posted to the GTK thread and
    // waited for: not under the GTK lock.
    service_layer::WindowContext_linux_gtk* context = mModel->mWindowContext;
    context->ConnectView(mWindow.get());

    hx::threading::Lock gtkGuard(loop);
    Gtk::Widget* drawing = context->GetDrawingWidget();
    if (!drawing) return true;  // the view could not be made (logged): nothing to read input from
    // A GTK widget receives only the events in its mask, and must be focusable before it can take
    // the keyboard focus.
    drawing->add_events(kViewerEvents);
    drawing->set_can_focus(true);
    mHandlers.push_back(drawing->signal_motion_notify_event().connect(sigc::mem_fun(*this, &SimpleViewer::onMotion)));
    mHandlers.push_back(drawing->signal_button_press_event().connect(sigc::mem_fun(*this, &SimpleViewer::onButton)));
    mHandlers.push_back(drawing->signal_button_release_event().connect(sigc::mem_fun(*this, &SimpleViewer::onButton)));
    mHandlers.push_back(drawing->signal_scroll_event().connect(sigc::mem_fun(*this, &SimpleViewer::onScroll)));
    mHandlers.push_back(drawing->signal_key_press_event().connect(sigc::mem_fun(*this, &SimpleViewer::onKey)));
    mHandlers.push_back(drawing->signal_key_release_event().connect(sigc::mem_fun(*this, &SimpleViewer::onKey)));
    drawing->grab_focus();
    return true;
}

void SimpleViewer::SetWindowText(const std::string& title) {
    hx::threading::Lock gtkGuard(service_layer::GTKMessageLoop::GetDynamicSingletonPtr());
    // Usable before Create: the window made here stays hidden until Create shows it.
    if (!mWindow) mWindow.reset(new Gtk::Window);
    mWindow->set_title(title);
}

void SimpleViewer::ActivateZoom(bool) {
    if (mModel) mModel->mWindowContext->SetZoom(true);
}

void SimpleViewer::DisableZoom() {
    if (mModel) mModel->mWindowContext->SetZoom(false);
}

void SimpleViewer::disconnectHandlers() {
    hx::threading::Lock gtkGuard(service_layer::GTKMessageLoop::GetDynamicSingletonPtr());
    for (sigc::connection& c : mHandlers) c.disconnect();
    mHandlers.clear();
}

void SimpleViewer::CloseAndDelete() {
    // A second call ends here, such as the destructor's after an explicit close.
    if (!mShown) return;
    // Handlers go first because they use the model and its drawing widget; the model is released
    // last. The view is disconnected outside the GTK lock, as it was connected. The window is only
    // hidden and lives until the destructor.
    disconnectHandlers();
    mModel->mWindowContext->DisconnectView();
    {
        hx::threading::Lock gtkGuard(service_layer::GTKMessageLoop::GetDynamicSingletonPtr());
        mWindow->hide();
        mShown = false;
    }
    mModel = hx::smart_ptr::Ptr<service_layer::BitmapViewProperties>();
}

void SimpleViewer::Present() {
    hx::threading::Lock gtkGuard(service_layer::GTKMessageLoop::GetDynamicSingletonPtr());
    if (mShown && mWindow) mWindow->present();
}

bool SimpleViewer::onDelete(GdkEventAny*) {
    // Returning true stops GTK from destroying the window. mShown stays true, so Present can bring
    // it back and CloseAndDelete still takes the view down.
    mWindow->hide();
    return true;
}

// ---- input: on the GTK thread, under the GTK lock ----

void SimpleViewer::emitMouse(InputEvents::MODIFIERS buttons, std::int16_t wheel, FPoint local) {
    if (!mModel) return;
    // The picture's size is read under the model's lock, and the signals are raised after its
    // release. The pixels come from the rounded units rather than from local, so they match what a
    // receiver of the units would compute.
    hx::Point point;
    hx::Point pixels;
    {
        hx::threading::Lock guard(mModel.get());
        const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap = mModel->mWindowContext->GetBitmap();
        if (bitmap) {
            point = Normalise(local, bitmap->GetWidth(), bitmap->GetHeight());
            pixels = DesktopPixels(point, bitmap->GetWidth(), bitmap->GetHeight());
        }
    }
    mMouseEvent(zelto::Handle(), buttons, wheel, point);
    InputEvents::GetRemoteMouseEvent()(zelto::Handle(), buttons, wheel, pixels);
}

// Reverses Normalise: 5120 in a width of 640 gives 3276800 / 32767 = 100. The product is formed in
// 64 bits because a very large size would overflow 32.
hx::Point SimpleViewer::DesktopPixels(hx::Point normalised, int width, int height) {
    return hx::Point(static_cast<std::int32_t>(std::int64_t(normalised.x) * width / 32767),
                     static_cast<std::int32_t>(std::int64_t(normalised.y) * height / 32767));
}

bool SimpleViewer::onMotion(GdkEventMotion* event) {
    if (!mModel) return false;
    FPoint local;
    {
        hx::threading::Lock guard(mModel.get());
        local = mModel->mWindowContext->ProjectToLocalFromView(
            FPoint(static_cast<float>(event->x), static_cast<float>(event->y)));
    }
    // A move carries no button flags; a receiver has to remember which buttons are down from the
    // press and release events.
    emitMouse(InputEvents::rfbNone, 0, local);
    return true;
}

bool SimpleViewer::onButton(GdkEventButton* event) {
    // Double and triple clicks arrive as extra events beside the plain ones.
    const bool press = event->type == GDK_BUTTON_PRESS;
    if (!mModel || (!press && event->type != GDK_BUTTON_RELEASE)) return false;
    static const InputEvents::MODIFIERS kDown[] = {InputEvents::rfbButton1MaskDown, InputEvents::rfbButton2MaskDown,
                                                   InputEvents::rfbButton3MaskDown};
    static const InputEvents::MODIFIERS kUp[] = {InputEvents::rfbButton1MaskUp, InputEvents::rfbButton2MaskUp,
                                                 InputEvents::rfbButton3MaskUp};
    // Keeps the table index in range: buttons 1 to 3 use entries 0 to 2, and further buttons are
    // not passed on.
    if (event->button < 1 || event->button > 3) return false;
    // A click brings the keyboard focus to the picture, so that keys reach onKey.
    if (press) mModel->mWindowContext->GetDrawingWidget()->grab_focus();
    FPoint local;
    {
        hx::threading::Lock guard(mModel.get());
        local = mModel->mWindowContext->ProjectToLocalFromView(
            FPoint(static_cast<float>(event->x), static_cast<float>(event->y)));
    }
    emitMouse(press ? kDown[event->button - 1] : kUp[event->button - 1], 0, local);
    return true;
}

bool SimpleViewer::onScroll(GdkEventScroll* event) {
    if (!mModel) return false;
    std::int16_t wheel = 0;
    // A step up counts 128 and a step down -128; sideways and smooth scrolling raise no signal.
    if (event->direction == GDK_SCROLL_UP) {
        wheel = 128;
    } else if (event->direction == GDK_SCROLL_DOWN) {
        wheel = -128;
    } else {
        return false;
    }
    // ProjectToLocal takes a point of the visible part of the view (it adds
    // the scroll positions), so the point is taken relative to the scrolled
    // window's child rather than to the drawing area.
    int originX = 0;
    int originY = 0;
    // Root position minus the child's root origin: an event at 450 over a child at 300 gives 150
    // in the visible part.
    if (Gtk::ScrolledWindow* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(mWindow->get_child())) {
        if (Gtk::Widget* child = scrolled->get_child())
            if (child->get_window()) child->get_window()->get_origin(originX, originY);
    }
    FPoint local;
    {
        hx::threading::Lock guard(mModel.get());
        local = mModel->mWindowContext->ProjectToLocal(FPoint(static_cast<float>(event->x_root - originX),
                                                              static_cast<float>(event->y_root - originY)));
    }
    emitMouse(InputEvents::rfbNone, wheel, local);
    // The scrolled window still scrolls on it, as without a viewer.
    return false;
}

bool SimpleViewer::onKey(GdkEventKey* event) {
    const bool press = event->type == GDK_KEY_PRESS;
    std::uint16_t keyval = static_cast<std::uint16_t>(event->keyval & 0xFFFFu);
    if (press) {
        // Filed by hardware key, which stays the same whatever modifiers are held; auto-repeat
        // overwrites the entry.
        mPressedKeys[event->hardware_keycode] = keyval;
    } else {
        // Released with Shift let go of first, '#' would come back as '3'.
        const auto pressed = mPressedKeys.find(event->hardware_keycode);
        // Without a recorded press, as when the key went down in another window, the release's own
        // value is used.
        if (pressed != mPressedKeys.end()) {
            keyval = pressed->second;
            mPressedKeys.erase(pressed);
        }
    }
    // Worked out after the replacement above, so a modifier's release names the same flag as its
    // press.
    const InputEvents::MODIFIERS flags = static_cast<InputEvents::MODIFIERS>(
        (press ? InputEvents::rfbKeyPressed : InputEvents::rfbKeyReleased) | ModifierOfKey(keyval));
    mKeyEvent(zelto::Handle(), keyval, flags, true);
    InputEvents::GetRemoteKeyEvent()(zelto::Handle(), keyval, flags, true);
    // Marks the key as handled, so GTK does not act on it itself, for instance by moving the focus
    // on Tab.
    return true;
}

}  // namespace gl
