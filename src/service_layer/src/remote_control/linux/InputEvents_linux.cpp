// The X side of InputEvents: injection through XTest (or synthetic events
// without it) and the reading of the local pointer and keyboard. Every
// operation holds the display lock of XlibTools for its whole length and
// flushes what it sent before letting go, so the server sees the input at
// once rather than with the next X call of some other thread.

#include "remote_control/InputEvents.h"

#include <atomic>
#include <vector>

#include "FullLog.h"
#include "linux/XlibTools.h"
#include "remote_control/linux/KeyboardMap_linux.h"

// After our headers: XInput.h (through XTest.h) defines macros such as
// Absolute that would clash with their names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace service_layer {

namespace {

// The cached result of the XTest probe.
std::atomic<bool> g_xtestChecked{false};
std::atomic<bool> g_xtestAvailable{false};

// A key or button this process has pressed and not released yet, with the
// keysym a key was pressed for (0 for none).
struct HeldInput {
    bool button;
    int code;
    std::uint32_t keysym;
};
// In the order of pressing; guarded by the display lock.
std::vector<HeldInput>& Held() {
    static std::vector<HeldInput>* held = new std::vector<HeldInput>;
    return *held;
}

// Books a press (once per key or button) or forgets a release.
void NoteInput(bool button, int code, bool pressed) {
    std::vector<HeldInput>& held = Held();
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->button != button || it->code != code) continue;
        if (!pressed) held.erase(it);
        return;
    }
    if (pressed) held.push_back(HeldInput{button, code, 0});
}

// Notes that the held key keycode went down for keysym.
void NoteKeysym(int keycode, std::uint32_t keysym) {
    for (HeldInput& input : Held())
        if (!input.button && input.code == keycode) input.keysym = keysym;
}

// The held key that went down for keysym; 0 for none.
std::uint8_t HeldKeyOf(std::uint32_t keysym) {
    for (const HeldInput& input : Held())
        if (!input.button && input.keysym == keysym) return static_cast<std::uint8_t>(input.code);
    return 0;
}

XlibTools* Tools() { return XlibTools::GetDynamicSingletonPtr(); }

// A synthetic press or release of button to the deepest window under the
// pointer, for servers without XTest.
void SendSyntheticButton(Display* display, int button, bool pressed) {
    const Window root = DefaultRootWindow(display);
    Window rootReturn = None;
    Window target = None;
    Window child = None;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) return;
    while (child != None) {
        target = child;
        Window next = None;
        if (!XQueryPointer(display, target, &rootReturn, &next, &rootX, &rootY, &winX, &winY, &mask)) break;
        child = next;
    }
    XButtonEvent event = XButtonEvent();
    event.type = pressed ? ButtonPress : ButtonRelease;
    event.display = display;
    event.window = target;
    event.root = rootReturn;
    event.subwindow = None;
    event.time = 10;
    event.x = winX;
    event.y = winY;
    event.x_root = rootX;
    event.y_root = rootY;
    event.state = mask;
    event.button = static_cast<unsigned int>(button);
    event.same_screen = True;
    XSendEvent(display, target, True, pressed ? ButtonPressMask : ButtonReleaseMask, reinterpret_cast<XEvent*>(&event));
}

// One key press or release by keycode, not flushed; the caller holds the
// display lock.
void SendKey(Display* display, std::uint8_t keycode, bool pressed, bool xtest) {
    bool sent = true;
    if (xtest)
        XTestFakeKeyEvent(display, keycode, pressed, 0);
    else
        sent = InputEvents::PostKeyEvent(display, DefaultRootWindow(display), keycode, pressed) != 0;
    KeyboardMap_linux::NoteSent(keycode);
    // A press that reached nobody holds nothing; a release always ends the hold.
    if (sent || !pressed) NoteInput(false, keycode, pressed);
}

// Presses or releases the key of every modifier bit of mod (Shift first),
// not flushed; the caller holds the display lock.
void SendModifiers(Display* display, const KeyboardMap_linux& map, int mod, bool pressed, bool xtest) {
    for (int bit = 0; bit < 8; ++bit)
        if (mod & (1 << bit)) SendKey(display, map.ModifierKeycode(bit), pressed, xtest);
}

// Keysyms the keymap lacks, typed through keycodes that carry no symbol,
// mapped for the keysym while needed. A mapping stays until its keycode is
// taken for another keysym (the oldest first) or the injection lets go of
// everything, so that a client still reading an earlier key event finds
// the symbol it was typed with. Guarded by the display lock.
struct SpareKeycodes {
    static constexpr std::size_t kMost = 10;
    std::vector<std::uint8_t> free;                                 // unused spares
    std::vector<std::pair<std::uint8_t, std::uint32_t>> mapped;     // oldest first
    unsigned int generation = 0;  // of the keyboard map they were found with
};
SpareKeycodes& Spares() {
    static SpareKeycodes* spares = new SpareKeycodes;
    return *spares;
}

// Gives the keycodes back their empty mapping.
void UnmapSpares(Display* display) {
    SpareKeycodes& spares = Spares();
    for (const auto& entry : spares.mapped) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, entry.first, 1, &none, 1);
        spares.free.push_back(entry.first);
    }
    spares.mapped.clear();
}

// A keycode that types keysym without modifiers, mapping a spare one for
// it; 0 when the keyboard has no spare keycode.
std::uint8_t SpareKeycodeFor(Display* display, std::uint32_t keysym) {
    SpareKeycodes& spares = Spares();
    for (const auto& entry : spares.mapped)
        if (entry.second == keysym) return entry.first;
    if (spares.free.empty() && spares.mapped.size() < SpareKeycodes::kMost) {
        // The free keycodes, highest first, found once per keymap.
        XkbDescPtr xkb = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
        if (xkb) {
            for (int keycode = xkb->max_key_code;
                 keycode >= xkb->min_key_code && spares.free.size() + spares.mapped.size() < SpareKeycodes::kMost;
                 --keycode)
                if (XkbKeyNumGroups(xkb, keycode) == 0) spares.free.push_back(static_cast<std::uint8_t>(keycode));
            XkbFreeKeyboard(xkb, 0, True);
        }
    }
    std::uint8_t keycode = 0;
    if (!spares.free.empty()) {
        keycode = spares.free.back();
        spares.free.pop_back();
    } else if (!spares.mapped.empty()) {
        keycode = spares.mapped.front().first;
        spares.mapped.erase(spares.mapped.begin());
    } else {
        return 0;
    }
    KeySym symbol = keysym;
    XChangeKeyboardMapping(display, keycode, 1, &symbol, 1);
    spares.mapped.emplace_back(keycode, keysym);
    return keycode;
}

// The keycodes down now that set one of the modifier bits of mask.
std::vector<std::uint8_t> KeysHolding(Display* display, unsigned int mask) {
    std::vector<std::uint8_t> keys;
    if (mask == 0) return keys;
    char down[32] = {};
    XQueryKeymap(display, down);
    XModifierKeymap* modmap = XGetModifierMapping(display);
    if (!modmap) return keys;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(mask & (1u << bit))) continue;
        for (int i = 0; i < modmap->max_keypermod; ++i) {
            const KeyCode keycode = modmap->modifiermap[bit * modmap->max_keypermod + i];
            if (keycode != 0 && InputEvents::BitState(reinterpret_cast<const unsigned char*>(down), keycode))
                keys.push_back(keycode);
        }
    }
    XFreeModifiermap(modmap);
    return keys;
}

// Presses stroke's key with exactly the level modifiers it needs active:
// missing ones pressed, superfluous held ones released and locked ones
// unlocked around it, then all restored. Not flushed; the caller holds the
// display lock.
void PressStroke(Display* display, KeyboardMap_linux& map, const KeyboardMap_linux::X11KeyStroke& stroke,
                 bool xtest) {
    unsigned int base = 0, locked = 0;
    map.ModifierState(base, locked);
    const unsigned int level = static_cast<unsigned int>(stroke.levelMods);
    const unsigned int wanted = static_cast<unsigned int>(stroke.mod) & level;
    const unsigned int active = (base | locked) & level;
    const unsigned int add = wanted & ~active;
    const unsigned int unlock = locked & level & ~wanted;
    const std::vector<std::uint8_t> lifted = KeysHolding(display, base & level & ~wanted);
    if (unlock) {
        XkbLockModifiers(display, XkbUseCoreKbd, unlock, 0);
        KeyboardMap_linux::NoteSent(-1);
    }
    for (std::uint8_t keycode : lifted) SendKey(display, keycode, false, xtest);
    SendModifiers(display, map, static_cast<int>(add), true, xtest);
    SendKey(display, static_cast<std::uint8_t>(stroke.keycode), true, xtest);
    SendModifiers(display, map, static_cast<int>(add), false, xtest);
    for (std::uint8_t keycode : lifted) SendKey(display, keycode, true, xtest);
    if (unlock) {
        XkbLockModifiers(display, XkbUseCoreKbd, unlock, unlock);
        KeyboardMap_linux::NoteSent(-1);
    }
}

}  // namespace

bool InputEvents::HaveXTest() {
    if (g_xtestChecked.load(std::memory_order_acquire)) return g_xtestAvailable.load(std::memory_order_relaxed);
    XlibTools* tools = Tools();
    hx::threading::Lock display(tools);
    // Probed once: a thread that waited for the lock finds the answer.
    if (g_xtestChecked.load(std::memory_order_acquire)) return g_xtestAvailable.load(std::memory_order_relaxed);
    if (!tools->IsConnected()) return false;
    const bool available = CheckXTestAvaiability(tools->mDisplay);
    g_xtestAvailable.store(available, std::memory_order_relaxed);
    g_xtestChecked.store(true, std::memory_order_release);
    return available;
}

bool InputEvents::CheckXTestAvaiability(_XDisplay* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        HX_LOG(hx::LogProfile) << "XTest Avaiable Eventbase " << eventBase << ", Errorbase " << errorBase
                               << ", Major Version " << major << ", minor version " << minor << std::endl;
        return true;
    }
    HX_LOG(hx::LogProfile)
        << "XTest not avaible, switching to SendMessage method which is not supported by each client program"
        << std::endl;
    return false;
}

std::int32_t InputEvents::SetCurrentMousePos(MODIFIERS buttons, hx::Point position, std::int16_t wheel) {
    // The button steps in their fixed order: each button's press before its
    // release, so both bits give a click.
    static const struct {
        MODIFIERS bit;
        int button;
        bool pressed;
    } kSteps[] = {{rfbButton1MaskDown, 1, true}, {rfbButton1MaskUp, 1, false}, {rfbButton2MaskDown, 2, true},
                  {rfbButton2MaskUp, 2, false},  {rfbButton3MaskDown, 3, true}, {rfbButton3MaskUp, 3, false}};
    XlibTools* tools = Tools();
    const bool xtest = HaveXTest();
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) return 0;
    Display* display = tools->mDisplay;
    if (xtest)
        XTestFakeMotionEvent(display, -1, position.x, position.y, 0);
    else
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, position.x, position.y);
    for (const auto& step : kSteps)
        if (buttons & step.bit) PostMouseEvent(display, step.button, step.pressed);
    if (wheel != 0) {
        PostMouseEvent(display, wheel > 0 ? 4 : 5, true);
        PostMouseEvent(display, wheel > 0 ? 4 : 5, false);
    }
    XFlush(display);
    return 0;
}

void InputEvents::PostMouseEvent(_XDisplay* display, int button, bool pressed) {
    const bool xtest = HaveXTest();
    hx::threading::Lock lock(Tools());
    if (xtest)
        XTestFakeButtonEvent(display, static_cast<unsigned int>(button), pressed, 0);
    else
        SendSyntheticButton(display, button, pressed);
    NoteInput(true, button, pressed);
}

void InputEvents::PostWheelEvent(_XDisplay* display, std::int16_t wheel) {
    if (wheel == 0) return;
    PostMouseEvent(display, wheel > 0 ? 4 : 5, true);
    PostMouseEvent(display, wheel > 0 ? 4 : 5, false);
}

void InputEvents::PressKey(std::uint32_t keysym, std::uint32_t, bool pressed) {
    // The map is fetched (and built, under the display lock) before this
    // thread holds the display lock: building it takes the singleton lock
    // first.
    KeyboardMap_linux* map = KeyboardMap_linux::GetDynamicSingletonPtr();
    XlibTools* tools = Tools();
    const bool xtest = HaveXTest();
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) return;
    Display* display = tools->mDisplay;
    // A new layout or group takes effect with the next key; the spare
    // keycodes of the old keymap went with it.
    map->Refresh();
    if (Spares().generation != map->Generation()) {
        Spares() = SpareKeycodes();
        Spares().generation = map->Generation();
    }
    // A release lets go of the key its press went down on, even when the
    // keymap changed since.
    const std::uint8_t held = pressed || keysym == NoSymbol ? 0 : HeldKeyOf(keysym);
    if (held != 0) {
        SendKey(display, held, false, xtest);
        XFlush(display);
        return;
    }
    KeyboardMap_linux::X11KeyStroke stroke;
    const unsigned long wanted = keysym;
    if (!map->RevLookupFromX11(wanted, stroke)) {
        // A keysym of no key: a spare keycode is mapped for it.
        const std::uint8_t spare = keysym != NoSymbol ? SpareKeycodeFor(display, keysym) : 0;
        if (spare == 0) {
            HX_LOG(hx::LogError) << "Did not found (x11) key " << std::hex << keysym << std::endl;
            return;
        }
        // The server may have given the key a case pair: its levels are read back.
        if (!map->StrokeOnKey(spare, keysym, stroke)) stroke = KeyboardMap_linux::X11KeyStroke(spare, 0, 0);
    }
    if (pressed) {
        PressStroke(display, *map, stroke, xtest);
        NoteKeysym(stroke.keycode, keysym);
    } else {
        // A release types nothing: the key alone goes up.
        SendKey(display, static_cast<std::uint8_t>(stroke.keycode), false, xtest);
    }
    XFlush(display);
}

void InputEvents::EnsureModifier(int mod, bool pressed) {
    const KeyboardMap_linux* map = KeyboardMap_linux::GetDynamicSingletonPtr();
    XlibTools* tools = Tools();
    const bool xtest = HaveXTest();
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) return;
    SendModifiers(tools->mDisplay, *map, mod, pressed, xtest);
    XFlush(tools->mDisplay);
}

void InputEvents::PressKeyExec(std::uint8_t keycode, bool pressed) {
    XlibTools* tools = Tools();
    const bool xtest = HaveXTest();
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) return;
    SendKey(tools->mDisplay, keycode, pressed, xtest);
    XFlush(tools->mDisplay);
}

int InputEvents::PostKeyEvent(_XDisplay* display, unsigned long root, std::uint8_t keycode, bool pressed) {
    hx::threading::Lock lock(Tools());
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None) return 0;
    XKeyEvent event = XKeyEvent();
    event.type = pressed ? KeyPress : KeyRelease;
    event.display = display;
    event.window = focus;
    event.root = root;
    event.subwindow = None;
    event.time = CurrentTime;
    event.x = 1;
    event.y = 1;
    event.x_root = 1;
    event.y_root = 1;
    event.state = 0;
    event.keycode = keycode;
    event.same_screen = True;
    return XSendEvent(display, focus, True, pressed ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
}

void InputEvents::ReleaseInjected() {
    XlibTools* tools = Tools();
    const bool xtest = HaveXTest();
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) return;
    const std::vector<HeldInput> held = Held();
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->button)
            PostMouseEvent(tools->mDisplay, it->code, false);
        else
            SendKey(tools->mDisplay, static_cast<std::uint8_t>(it->code), false, xtest);
    }
    Held().clear();
    UnmapSpares(tools->mDisplay);
    // The next keys read the keymap afresh, changes made with xmodmap too.
    if (KeyboardMap_linux* map = KeyboardMap_linux::GetSingletonPtr()) map->Refresh(true);
    XFlush(tools->mDisplay);
}

void InputEvents::GetCurrentMousePos(hx::Point& position, bool& moved) {
    moved = true;
    XlibTools* tools = Tools();
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) return;
    Display* display = tools->mDisplay;
    const Window root = DefaultRootWindow(display);
    Window rootReturn = None, child = None;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    Window geometryRoot = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, root, &geometryRoot, &x, &y, &width, &height, &border, &depth) || width == 0 ||
        height == 0)
        return;
    position.x = static_cast<std::int32_t>(static_cast<double>(rootX) / width * 32767);
    position.y = static_cast<std::int32_t>(static_cast<double>(rootY) / height * 32767);
}

InputEvents::MOUSE_SHAPE_NAME InputEvents::GetCurrentMouseShape() { return PV_ARROW; }

InputEvents::MODIFIERS InputEvents::GetCurrentKeyboardModifiers() {
    static const struct {
        std::uint32_t keycode;
        MODIFIERS bit;
    } kKeys[] = {{50, rfbLShift}, {64, rfbLAlt},     {37, rfbLControl},  {115, rfbLSuper},
                 {62, rfbRShift}, {113, rfbRAlt},    {109, rfbRControl}, {116, rfbRSuper}};
    XlibTools* tools = Tools();
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) return rfbNone;
    char keys[32] = {};
    XQueryKeymap(tools->mDisplay, keys);
    std::uint32_t bits = rfbNone;
    for (const auto& key : kKeys)
        if (BitState(reinterpret_cast<const unsigned char*>(keys), key.keycode)) bits |= key.bit;
    return static_cast<MODIFIERS>(bits);
}

bool InputEvents::BitState(const unsigned char* bytes, std::uint32_t n) { return (bytes[n / 8] >> (n % 8)) & 1; }

}  // namespace service_layer
