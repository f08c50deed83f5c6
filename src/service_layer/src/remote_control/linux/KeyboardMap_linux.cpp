#include "remote_control/linux/KeyboardMap_linux.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>
#include <ostream>

#include "FullLog.h"
#include "linux/XlibTools.h"

// Last: for XESetWireToEvent; its min and max macros would clash with the
// standard library.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace service_layer {

namespace {

// The keysym's name as Xlib knows it, or "[null]".
const char* KeysymName(std::uint32_t keysym) {
    const char* name = XKeysymToString(static_cast<KeySym>(keysym));
    return name ? name : "[null]";
}

int BitCount(unsigned int mask) {
    int count = 0;
    for (; mask; mask &= mask - 1) ++count;
    return count;
}

bool IsLockKeysym(KeySym keysym) {
    return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock || keysym == XK_Scroll_Lock;
}

// The lowest keycode whose first level types keysym; 0 for none.
std::uint8_t KeycodeOf(XkbDescPtr xkb, KeySym keysym) {
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode)
        if (XkbKeyNumGroups(xkb, keycode) > 0 && XkbKeySymEntry(xkb, keycode, 0, 0) == keysym)
            return static_cast<std::uint8_t>(keycode);
    return 0;
}

// The key that sets modifier bit: Shift_L for Shift, ISO_Level3_Shift
// where it sets the bit, else the first key of the modifier's row that is
// not a lock and does not switch the group; 0 for none.
std::uint8_t KeyOfModifier(XkbDescPtr xkb, const XModifierKeymap* modmap, int bit) {
    if (!modmap) return 0;
    std::uint8_t chosen = 0;
    for (int i = 0; i < modmap->max_keypermod; ++i) {
        const KeyCode keycode = modmap->modifiermap[bit * modmap->max_keypermod + i];
        if (keycode < xkb->min_key_code || keycode > xkb->max_key_code || XkbKeyNumGroups(xkb, keycode) == 0)
            continue;
        const KeySym keysym = XkbKeySymEntry(xkb, keycode, 0, 0);
        if (keysym == XK_Shift_L || keysym == XK_ISO_Level3_Shift) return keycode;
        if (chosen == 0 && !IsLockKeysym(keysym) && keysym != XK_Mode_switch) chosen = keycode;
    }
    return chosen;
}

// Calls found(keysym, stroke) for every level of keycode in group (wrapped
// round as the server does by default) that some producible modifiers
// select, with the fewest such modifiers.
template <typename Found>
void ForEachStroke(XkbDescPtr xkb, int keycode, int group, unsigned int producible, Found found) {
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups == 0) return;
    const int keyGroup = group % groups;
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, keycode, keyGroup);
    if (!type) return;
    for (int level = 0; level < type->num_levels; ++level) {
        const KeySym keysym = XkbKeySymEntry(xkb, keycode, level, keyGroup);
        if (keysym == NoSymbol || keysym > 0xFFFFFFFFul) continue;
        // Level 0 needs nothing unless an entry says otherwise.
        int mods = level == 0 ? 0 : -1;
        for (int e = 0; e < type->map_count; ++e) {
            const XkbKTMapEntryRec& entry = type->map[e];
            if (!entry.active || entry.level != level || (entry.mods.mask & ~producible)) continue;
            if (mods < 0 || BitCount(entry.mods.mask) < BitCount(static_cast<unsigned int>(mods)))
                mods = static_cast<int>(entry.mods.mask);
        }
        if (mods < 0) continue;
        found(static_cast<std::uint32_t>(keysym),
              KeyboardMap_linux::X11KeyStroke(keycode, mods, static_cast<std::int32_t>(type->mods.mask)));
    }
}

// What the XKB events read on the process's connection say about the
// keyboard. Xlib hands each XKB event to OnXkbWire as it reads it off the
// wire, whichever thread reads, so none is missed; the events this watch
// selects (nothing else in the process does) are consumed there and never
// reach the event queue.
struct XkbWatch {
    typedef Bool (*Convert)(Display*, XEvent*, xEvent*);
    std::mutex mutex;                 // a leaf: nothing is called with it held
    Display* display = nullptr;       // the connection the events are selected on
    Convert convert = nullptr;        // XKBlib's own conversion
    bool stateKnown = false;
    unsigned long stateSerial = 0;    // the request of ours after which the state held
    unsigned int base = 0, locked = 0;
    int group = 0;
    unsigned long changeSerial = 0;   // our last request that may have changed it
    unsigned long groupSerial = 0;    // our last one that may have changed the group
    bool keymapNoticed = true;        // a new keymap since the layout was last read
};
XkbWatch& Watch() {
    static XkbWatch* watch = new XkbWatch;
    return *watch;
}

constexpr unsigned long kWatchedState = XkbModifierStateMask | XkbGroupStateMask;

Bool OnXkbWire(Display* display, XEvent* event, xEvent* wire) {
    XkbWatch& watch = Watch();
    XkbWatch::Convert convert = nullptr;
    {
        std::lock_guard<std::mutex> g(watch.mutex);
        convert = watch.convert;
    }
    if (!convert || !convert(display, event, wire)) return False;
    const XkbEvent& xkb = *reinterpret_cast<XkbEvent*>(event);
    std::lock_guard<std::mutex> g(watch.mutex);
    switch (xkb.any.xkb_type) {
        case XkbStateNotify:
            // An answer to a state request may have overtaken the event.
            if (watch.stateKnown && xkb.any.serial < watch.stateSerial) return False;
            watch.stateKnown = true;
            watch.stateSerial = xkb.any.serial;
            watch.base = xkb.state.base_mods | xkb.state.latched_mods;
            watch.locked = xkb.state.locked_mods;
            watch.group = xkb.state.group;
            return False;
        case XkbNewKeyboardNotify:
            watch.keymapNoticed = true;
            return False;
        default:
            return True;
    }
}

// A closed connection's serials and state are no longer ours: a connection
// opened later (perhaps at the same address) starts afresh.
int OnDisplayClosed(Display* display, XExtCodes*) {
    XkbWatch& watch = Watch();
    std::lock_guard<std::mutex> g(watch.mutex);
    if (watch.display != display) return 0;
    watch.display = nullptr;
    watch.convert = nullptr;
    watch.stateKnown = false;
    watch.changeSerial = watch.groupSerial = 0;
    watch.keymapNoticed = true;
    return 0;
}

// Selects the events on display and hooks their conversion, once per
// connection. The caller holds the display lock.
void WatchKeyboard(Display* display) {
    XkbWatch& watch = Watch();
    {
        std::lock_guard<std::mutex> g(watch.mutex);
        if (watch.display == display) return;
    }
    int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor)) return;
    const XkbWatch::Convert convert = XESetWireToEvent(display, eventBase, &OnXkbWire);
    {
        std::lock_guard<std::mutex> g(watch.mutex);
        watch.display = display;
        if (convert != &OnXkbWire) watch.convert = convert;
        watch.stateKnown = false;
        watch.changeSerial = watch.groupSerial = 0;
        watch.keymapNoticed = true;
    }
    if (XExtCodes* codes = XAddExtension(display)) XESetCloseDisplay(display, codes->extension, &OnDisplayClosed);
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, kWatchedState, kWatchedState);
    // A new keymap (setxkbmap; also a switch between the keyboards feeding
    // the core one).
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbNewKeyboardNotify, XkbNKN_KeycodesMask, XkbNKN_KeycodesMask);
}

// The keyboard's state now: the events that have arrived are read (no
// round trip), and the server is asked when none has told the effect of
// our last request that may have changed it (of those that may have
// changed the group, for groupOnly). False when unknown. The caller holds
// the display lock.
bool ReadState(Display* display, unsigned int& base, unsigned int& locked, int& group, bool groupOnly) {
    WatchKeyboard(display);
    // What has arrived is read off the wire even when the event queue holds
    // events already (XEventsQueued would then not read).
    LockDisplay(display);
    _XEventsQueued(display, QueuedAfterReading);
    UnlockDisplay(display);
    XkbWatch& watch = Watch();
    {
        std::lock_guard<std::mutex> g(watch.mutex);
        if (watch.display == display && watch.stateKnown &&
            watch.stateSerial >= (groupOnly ? watch.groupSerial : watch.changeSerial)) {
            base = watch.base;
            locked = watch.locked;
            group = watch.group;
            return true;
        }
    }
    const unsigned long serial = NextRequest(display);
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
    base = state.base_mods | state.latched_mods;
    locked = state.locked_mods;
    group = state.group;
    std::lock_guard<std::mutex> g(watch.mutex);
    if (watch.display == display && (!watch.stateKnown || watch.stateSerial <= serial)) {
        watch.stateKnown = true;
        watch.stateSerial = serial;
        watch.base = base;
        watch.locked = locked;
        watch.group = group;
    }
    return true;
}

// Whether a keymap notice came since the last call.
bool TakeKeymapNotice() {
    XkbWatch& watch = Watch();
    std::lock_guard<std::mutex> g(watch.mutex);
    const bool noticed = watch.keymapNoticed;
    watch.keymapNoticed = false;
    return noticed;
}

}  // namespace

KeyboardMap_linux::KeyboardMap_linux()
    : mShiftKeycode(0), mAltGrKeycode(0), mModifierKeycodes{}, mProducible(0), mLayout(0), mGroup(-1), mGeneration(0) {
    Init();
}

KeyboardMap_linux::~KeyboardMap_linux() {
    mX11ToStrokes.clear();
    mStrokesToX11.clear();
}

void KeyboardMap_linux::Init() {
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock display(tools);
    Refresh(true);
    if (!tools->IsConnected()) return;
    if (mShiftKeycode == 0) HX_LOG(hx::LogError) << "Could not resolve shift keycode" << std::endl;
    if (mAltGrKeycode == 0) HX_LOG(hx::LogError) << "Could not resolve AltGr keycode" << std::endl;
}

void KeyboardMap_linux::ReadKeyboardIdentity(_XDisplay* display, unsigned long& layout, int& group) const {
    layout = 0;
    group = 0;
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) group = state.group;
    XkbDescPtr names = XkbAllocKeyboard();
    if (!names) return;
    if (XkbGetNames(display, XkbSymbolsNameMask, names) == Success && names->names) layout = names->names->symbols;
    XkbFreeKeyboard(names, 0, True);
}

bool KeyboardMap_linux::Refresh(bool force) {
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) {
        mX11ToStrokes.clear();
        mStrokesToX11.clear();
        return force;
    }
    Display* display = tools->mDisplay;
    unsigned int base = 0, locked = 0;
    int group = 0;
    const bool known = ReadState(display, base, locked, group, true);
    // The layout's name is read only after a keymap notice: without one the
    // keymap is the one the maps were built from.
    if (!TakeKeymapNotice() && !force && known && group == mGroup) return false;
    unsigned long layout = 0;
    ReadKeyboardIdentity(display, layout, group);
    if (!force && layout == mLayout && group == mGroup) return false;
    mLayout = layout;
    mGroup = group;
    mX11ToStrokes.clear();
    mStrokesToX11.clear();
    ++mGeneration;
    // Everything from the server's keymap of now: the display's own cached
    // mapping may predate a layout change.
    XkbDescPtr xkb =
        XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbModifierMapMask, XkbUseCoreKbd);
    mPlainKeys.reset();
    mGroupKeepingKeys.reset();
    if (!xkb) return true;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        if (XkbKeyNumGroups(xkb, keycode) == 0) continue;
        if (!XkbKeyHasActions(xkb, keycode) && !(xkb->map->modmap && xkb->map->modmap[keycode]))
            mPlainKeys.set(static_cast<std::size_t>(keycode));
        bool groupAction = false;
        for (int i = 0; XkbKeyHasActions(xkb, keycode) && i < XkbKeyNumActions(xkb, keycode); ++i) {
            const unsigned char type = XkbKeyActionsPtr(xkb, keycode)[i].type;
            groupAction = groupAction || type == XkbSA_SetGroup || type == XkbSA_LatchGroup || type == XkbSA_LockGroup;
        }
        if (!groupAction) mGroupKeepingKeys.set(static_cast<std::size_t>(keycode));
    }
    XModifierKeymap* modmap = XGetModifierMapping(display);
    mProducible = 0;
    for (int bit = 0; bit < 8; ++bit) {
        mModifierKeycodes[bit] = bit == 1 || bit == 2 ? 0 : KeyOfModifier(xkb, modmap, bit);  // not Lock, Control
        if (mModifierKeycodes[bit]) mProducible |= 1u << bit;
    }
    if (modmap) XFreeModifiermap(modmap);
    mShiftKeycode = KeycodeOf(xkb, XK_Shift_L);
    mAltGrKeycode = KeycodeOf(xkb, XK_ISO_Level3_Shift);
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode)
        ForEachStroke(xkb, keycode, group, mProducible, [this](std::uint32_t keysym, const X11KeyStroke& stroke) {
            mStrokesToX11[stroke] = keysym;
            const auto known = mX11ToStrokes.find(keysym);
            if (known == mX11ToStrokes.end() ||
                BitCount(static_cast<unsigned int>(stroke.mod)) < BitCount(static_cast<unsigned int>(known->second.mod)))
                mX11ToStrokes[keysym] = stroke;
        });
    XkbFreeKeyboard(xkb, 0, True);
    return true;
}

void KeyboardMap_linux::ModifierState(unsigned int& base, unsigned int& locked) {
    base = locked = 0;
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) return;
    int group = 0;
    ReadState(tools->mDisplay, base, locked, group, false);
}

void KeyboardMap_linux::NoteSent(int keycode) {
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    if (!tools->IsConnected()) return;
    const KeyboardMap_linux* map = GetSingletonPtr();
    const bool known = map && keycode >= 0 && keycode < 256;
    if (known && map->mPlainKeys.test(static_cast<std::size_t>(keycode))) return;
    const unsigned long serial = NextRequest(tools->mDisplay) - 1;
    XkbWatch& watch = Watch();
    std::lock_guard<std::mutex> g(watch.mutex);
    watch.changeSerial = serial;
    // A lock request (-1) and the keys that set modifiers leave the group.
    if (keycode >= 0 && !(known && map->mGroupKeepingKeys.test(static_cast<std::size_t>(keycode))))
        watch.groupSerial = serial;
}

bool KeyboardMap_linux::StrokeOnKey(int keycode, std::uint32_t keysym, X11KeyStroke& stroke) const {
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) return false;
    XkbDescPtr xkb = XkbGetMap(tools->mDisplay, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    bool found = false;
    if (keycode >= xkb->min_key_code && keycode <= xkb->max_key_code)
        ForEachStroke(xkb, keycode, mGroup, mProducible, [&](std::uint32_t symbol, const X11KeyStroke& candidate) {
            if (symbol != keysym || (found && BitCount(static_cast<unsigned int>(candidate.mod)) >=
                                                  BitCount(static_cast<unsigned int>(stroke.mod))))
                return;
            stroke = candidate;
            found = true;
        });
    XkbFreeKeyboard(xkb, 0, True);
    return found;
}

bool KeyboardMap_linux::RevLookupFromX11(const unsigned long& keysym, X11KeyStroke& stroke) const {
    // Keysyms are 29-bit values; a wider one is on no key.
    if (keysym > 0xFFFFFFFFul) return false;
    hx::threading::Lock lock(XlibTools::GetDynamicSingletonPtr());
    const auto it = mX11ToStrokes.find(static_cast<std::uint32_t>(keysym));
    if (it == mX11ToStrokes.end()) return false;
    stroke = it->second;
    return true;
}

std::ostream& KeyboardMap_linux::Print(std::ostream& os) const {
    hx::threading::Lock lock(XlibTools::GetDynamicSingletonPtr());
    os << std::hex;
    os << "Map: X11 --> Strokes" << std::endl << "********************" << std::endl;
    for (const auto& entry : mX11ToStrokes)
        os << entry.first << ":" << KeysymName(entry.first) << "->" << "Keycode " << entry.second.keycode
           << " mod: " << entry.second.mod << std::endl;
    os << "Map: Strokes --> X11 " << std::endl << "******************** " << std::endl;
    for (const auto& entry : mStrokesToX11) {
        if (entry.second == 0) continue;
        os << "Keycode " << entry.first.keycode << " mod: " << entry.first.mod << "->" << entry.second << ":"
           << KeysymName(entry.second) << std::endl;
    }
    return os;
}

}  // namespace service_layer
