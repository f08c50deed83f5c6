#pragma once
// The link between a receiving window manager's painting layer and the
// viewer-side desktop model: what the desktop-transfer service does before
// it opens a viewer. The model shows the manager's output bitmap itself (no
// copy); a replaced output bitmap reaches the model's SetBitmap, every area a
// composition repainted its InvalidBitmapRegion, both on the emitting thread
// (the composition timer's, under the manager's domain lock), so the lock
// order is domain lock, model lock, then the bitmap's lock.
//
// The model's own destruction disconnects it; the manager's signals
// disconnect it when the manager goes first.

#include "ErrorID.h"

namespace service_layer {

class BitmapViewProperties;
class WindowManagerInterface;

// Under manager's domain lock: gives model the manager's current output
// bitmap and connects the replace-bitmap and invalid-region events to the
// model. dl_ServiceNotSupported, connecting nothing, for a manager that does
// not paint.
hx::ErrorID ConnectDesktopModel(WindowManagerInterface& manager, BitmapViewProperties& model);

}  // namespace service_layer
