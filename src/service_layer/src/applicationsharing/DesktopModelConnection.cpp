#include "applicationsharing/DesktopModelConnection.h"

#include "applicationsharing/BitmapViewProperties.h"
#include "applicationsharing/WindowManagerInterface.h"

namespace service_layer {

hx::ErrorID ConnectDesktopModel(WindowManagerInterface& manager, BitmapViewProperties& model) {
    if (manager.HasPaintingAbilities() != hx::NoError) return hx::dl_ServiceNotSupported;
    // Held across the hand-over and both connections: no composition can
    // replace the bitmap or announce an area in between, unseen by the model.
    hx::threading::Lock lock(manager.GetDomainLock());
    const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = manager.GetBitmap();
    if (bitmap) model.SetBitmap(bitmap);
    manager.GetReplaceBitmapEvent().connect(&model, &BitmapViewProperties::SetBitmap);
    manager.GetInvalidRegionEvent().connect(&model, &BitmapViewProperties::InvalidBitmapRegion);
    return hx::NoError;
}

}  // namespace service_layer
