#pragma once
// The picture of a partner's remote pointer: one 32 x 32 picture for every
// pointer shape, loaded once per process from "assets/StandardMouseCursor.bmp"
// (alpha = transparency, the bitmaps' own convention). The copy embedded in
// the executable comes first; a disk copy is read only from the folder of the
// executable, never from the working directory. A picture that cannot be
// read is logged once and replaced by a transparent 32 x 32 bitmap.

#include <string>

#include "ISingleton.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "remote_control/InputEvents.h"
#include "smart_ptr.h"

namespace service_layer {

class MouseCursorBitmap : public hx::ISingleton<MouseCursorBitmap> {
public:
    // The name of the picture, embedded or on disk.
    static const char* const kPictureName;
    // Largest width and height a pointer picture may have.
    static const int kMaxSide = 256;

    // Registers itself as the instance when there is none yet, then loads.
    MouseCursorBitmap();
    ~MouseCursorBitmap() override;
    MouseCursorBitmap(const MouseCursorBitmap&) = delete;
    MouseCursorBitmap& operator=(const MouseCursorBitmap&) = delete;

    // Loads the picture (or its substitute) into mCursorBitmap.
    void Init();

    // The picture for shape: the one picture, whatever the shape.
    hx::smart_ptr::Ptr<hx::Bitmap> GetCursor(InputEvents::MOUSE_SHAPE_NAME shape) const;
    // Where the picture's top left lies relative to the pointer: (0, 0).
    hx::Point GetOffset(InputEvents::MOUSE_SHAPE_NAME shape) const;
    // The picture's width and height (x, y).
    hx::Point GetSize(InputEvents::MOUSE_SHAPE_NAME shape) const;
    // The picture's rectangle when drawn at position.
    hx::Rect CalcMouseRect(hx::Point position, InputEvents::MOUSE_SHAPE_NAME shape) const;

    // Test hook: where later instances look for the picture. useEmbedded
    // false skips the embedded copy; installDirectory replaces the folder of
    // the executable (empty: that folder again). Not for concurrent use.
    static void SetSourcesForTesting(bool useEmbedded, const std::string& installDirectory);

private:
    hx::smart_ptr::Ptr<hx::Bitmap> mCursorBitmap;
};

}  // namespace service_layer
