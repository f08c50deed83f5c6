#pragma once
// A bitmap whose pixels live in a named shared-memory block, so that two
// processes on one machine see the same picture while only its description
// travels: the block's name, the size, the transparency flag and the stack of
// clipping states. The side that makes the buffer creates the block under
// "shbref_<process id>_<counter>_<object name>"; the side that reads the
// description maps the block by that name, after checking that the name is
// one of the bound peer's, the size is sound and the block is large enough.
// A buffer without a block is empty (0 x 0, no pixels).

#include <cstdint>
#include <string>

#include "reflection/Reflection.h"
#include "graphic/Bitmap.h"
#include "smart_ptr.h"

namespace hx {
namespace io {
class SharedMemory2;
}
}  // namespace hx

namespace service {
namespace applicationsharing {

class SharedBitmapReference : public sl::IExternizable, public hx::Bitmap {
    SL_REFLECTED_CLASS()

    // The start of every block name.
    static const char* const kNamePrefix;  // "shbref_"
    // The longest block name accepted from a peer.
    static constexpr std::size_t kMaxNameLength = 255;

    // How blocks are created (create true) or opened by name; empty when the
    // platform has none. The default asks hx::io::SharedMemory2 for a named
    // block in mode 6.
    typedef hx::smart_ptr::Ptr<hx::io::SharedMemory2> (*BlockProvider)(const std::string& name, unsigned size,
                                                                        bool create);
    // Replaces the provider (nullptr restores the default); returns the old one.
    static BlockProvider SetBlockProvider(BlockProvider provider);

    // An empty buffer without block, unnamed (what a reader fills).
    SharedBitmapReference();
    // A width x height buffer laid on a new block; without a block (refused
    // size, or none on this platform) it stays empty: see HasBlock.
    SharedBitmapReference(int width, int height, bool transparency);
    ~SharedBitmapReference() override;

    // Reads the description and maps the named block. A description whose
    // name, size or block fails the checks is logged and dropped: the object
    // keeps what it was.
    void Deserialize(sl::Message& message) override;

    // Sets the clipping and sends it to the subscribers (reflected event).
    virtual void SetClipping(const hx::Region& clip);
    // Sets the origin and sends it to the subscribers (reflected event).
    virtual void SetOrigin(const hx::Point& origin);

    // Whether the pixels lie on a shared block.
    bool HasBlock() const;

    // True when name is "shbref_<peerProcess>_<digits>_<rest>", no longer
    // than kMaxNameLength, with letters, digits, '_', '-' and '.' only.
    static bool IsAcceptedBlockName(const std::string& name, std::int64_t peerProcess);
    // The byte size of a width x height block, false when a side is not
    // positive or the size passes the bitmap's pixel limit.
    static bool BlockSize(std::int64_t width, std::int64_t height, unsigned& size);

    std::string mMemName;

private:
    hx::smart_ptr::Ptr<hx::io::SharedMemory2> mMemory;
};

}  // namespace applicationsharing
}  // namespace service
