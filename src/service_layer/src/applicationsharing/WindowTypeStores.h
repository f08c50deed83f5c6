/*
 * Builds the concrete window classes by stacking role templates, one store for each supported
 * combination. The client layer is innermost and takes the store itself as its argument, which
 * lets code in the layers reach the store's other final classes. Around it come painting,
 * capturing and recording, in that order from the inside out, as far as the store has the role. A
 * store is still incomplete while its typedefs are formed; that works because naming a template
 * specialisation does not instantiate it. For the same reason a layer may use the store's members
 * in function bodies, but not where its own base or data members need them complete.
 */
#pragma once
// The six type stores of the window model: compile-time bundles that name
// the final classes of one combination of roles. A store's Node is the
// final node class, EmfContent its final metafile-content class, Manager
// its final manager class; ManagerTypeId is what its manager reports as
// type id.

#include <cstdint>

#include "WindowBmpContentLayers.h"
#include "WindowEmfContentLayers.h"
#include "WindowManagerLayers.h"
#include "WindowNodeLayers.h"

namespace service_layer {

struct WindowTypeStore4Client_w_Paint {
    typedef WindowBmpContentPainting<WindowBmpContentClient<WindowTypeStore4Client_w_Paint>> BmpContent;
    typedef WindowEmfContentPainting<WindowEmfContentClient<WindowTypeStore4Client_w_Paint>> EmfContent;
    typedef WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint>> Node;
    typedef WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint>>
        Manager;
    // The value differs in all six stores. A new store needs one of its own, or two manager
    // classes would report the same type id.
    static constexpr std::uint64_t ManagerTypeId = 0x5DB25C;
};

// Capturing adds a layer to the node and the manager alone. Both content classes stay plain client
// classes.
struct WindowTypeStore4Client_w_Capturing {
    typedef WindowBmpContentClient<WindowTypeStore4Client_w_Capturing> BmpContent;
    typedef WindowEmfContentClient<WindowTypeStore4Client_w_Capturing> EmfContent;
    typedef WindowNodeCapturing<WindowNodeClient<WindowTypeStore4Client_w_Capturing>> Node;
    typedef WindowManagerCapturing<WindowManagerClient<WindowTypeStore4Client_w_Capturing>>
        Manager;
    static constexpr std::uint64_t ManagerTypeId = 0x781334;
};

struct WindowTypeStore4Client_w_Recording {
    typedef WindowBmpContentRecording<WindowBmpContentClient<WindowTypeStore4Client_w_Recording>> BmpContent;
    typedef WindowEmfContentRecording<WindowEmfContentClient<WindowTypeStore4Client_w_Recording>> EmfContent;
    typedef WindowNodeRecording<WindowNodeClient<WindowTypeStore4Client_w_Recording>> Node;
    typedef WindowManagerRecording<WindowManagerClient<WindowTypeStore4Client_w_Recording>>
        Manager;
    static constexpr std::uint64_t ManagerTypeId = 0x6760F4;
};

// The contents are stacked as in the paint store, yet they are different types, because the store
// argument at the bottom differs. Objects of the two stores cannot be mixed.
struct WindowTypeStore4Client_w_Paint_Capturing {
    typedef WindowBmpContentPainting<WindowBmpContentClient<WindowTypeStore4Client_w_Paint_Capturing>> BmpContent;
    typedef WindowEmfContentPainting<WindowEmfContentClient<WindowTypeStore4Client_w_Paint_Capturing>> EmfContent;
    typedef WindowNodeCapturing<WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint_Capturing>>> Node;
    typedef WindowManagerCapturing<WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint_Capturing>>>
        Manager;
    static constexpr std::uint64_t ManagerTypeId = 0x77325C;
};

// Recording wraps painting here, so the recording layer is the outermost one and is what a user of
// Node or Manager sees first.
struct WindowTypeStore4Client_w_Paint_Recording {
    typedef WindowBmpContentRecording<WindowBmpContentPainting<WindowBmpContentClient<WindowTypeStore4Client_w_Paint_Recording>>> BmpContent;
    typedef WindowEmfContentRecording<WindowEmfContentPainting<WindowEmfContentClient<WindowTypeStore4Client_w_Paint_Recording>>>
        EmfContent;
    typedef WindowNodeRecording<WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint_Recording>>> Node;
    typedef WindowManagerRecording<WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint_Recording>>>
        Manager;
    static constexpr std::uint64_t ManagerTypeId = 0x6BE61C;
};

// The one store with all three added roles. Capturing together with recording exists only here,
// with painting included.
struct WindowTypeStore4Client_w_Paint_Capturing_Recording {
    typedef WindowBmpContentRecording<WindowBmpContentPainting<WindowBmpContentClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>> BmpContent;
    typedef WindowEmfContentRecording<WindowEmfContentPainting<WindowEmfContentClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>>
        EmfContent;
    typedef WindowNodeRecording<
        WindowNodeCapturing<WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>>>
        Node;
    typedef WindowManagerRecording<
        WindowManagerCapturing<WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>>>
        Manager;
    static constexpr std::uint64_t ManagerTypeId = 0x61E61C;
};

}  // namespace service_layer
