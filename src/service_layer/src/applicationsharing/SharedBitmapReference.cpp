/*
 * Lays a bitmap over a named shared-memory block and keeps the block, its name and the bitmap's
 * size in step. The creating constructor makes up a name and obtains a new block; Deserialize
 * takes name and size from the peer and maps the existing one. Both go through BlockSize and the
 * current provider, and both put the bitmap on the pixels only once a large enough block is in
 * hand. The object holds a reference to that block for as long as the bitmap points into it.
 */
#include "applicationsharing/SharedBitmapReference.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <limits>
#include <utility>
#include <vector>

#include "FullLog.h"
#include "applicationsharing/RemoteCapturingPeer.h"
#include "io/SharedMemory2.h"

namespace service {
namespace applicationsharing {

using hx::smart_ptr::Ptr;

SL_REFLECTION_BEGIN(service::applicationsharing::SharedBitmapReference, sl::IExternizable, nullptr)
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, SetClipping);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, SetOrigin);
    SL_REFLECT_PROPERTY(mMemName);
    // These fields belong to hx::Bitmap, so they are registered by member pointer; with mMemName
    // they form the description that the base class's Deserialize fills in.
    record_.AddProperty<ThisClass_>(&hx::Bitmap::m_dimension, "m_dimension", sl::TypeInfo::cDefaultSharedSectionName,
                                    nullptr);
    record_.AddProperty<ThisClass_>(&hx::Bitmap::m_hasTransparencyChannel, "m_hasTransparencyChannel",
                                    sl::TypeInfo::cDefaultSharedSectionName, nullptr);
    record_.AddProperty<ThisClass_>(&hx::Bitmap::m_defaultColor, "m_defaultColor",
                                    sl::TypeInfo::cDefaultSharedSectionName, nullptr);
    record_.AddProperty<ThisClass_>(&hx::Bitmap::mProperties, "mProperties", sl::TypeInfo::cDefaultSharedSectionName,
                                    nullptr);
SL_REFLECTION_END()

const char* const SharedBitmapReference::kNamePrefix = "shbref_";

namespace {

// The create flag is ignored: making and opening a block are the same call here, told apart only
// by the name passed in.
Ptr<hx::io::SharedMemory2> NamedBlock(const std::string& name, unsigned size, bool) {
    return hx::io::SharedMemory2::Create(name.c_str(), size, 6);
}

// Atomic, so the provider can be exchanged while other threads create or read buffers.
std::atomic<SharedBitmapReference::BlockProvider> gProvider{&NamedBlock};
// Keeps block names within the process distinct even when object names repeat.
std::atomic<unsigned> gCounter{0};

bool AllDigits(const std::string& text, std::size_t from, std::size_t to) {
    // An empty range is not a number, so a name with nothing between its separators fails.
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

SharedBitmapReference::BlockProvider SharedBitmapReference::SetBlockProvider(BlockProvider provider) {
    return gProvider.exchange(provider ? provider : &NamedBlock);
}

SharedBitmapReference::SharedBitmapReference() : IExternizable(hx::Empty()), hx::Bitmap(0, 0, false) {}

SharedBitmapReference::SharedBitmapReference(int width, int height, bool transparency)
    : IExternizable(hx::Empty()), hx::Bitmap(0, 0, transparency) {
    // The name is built before the checks so that both failure messages can quote it. It stays set
    // when the buffer ends up empty, so only HasBlock tells whether there are pixels.
    mMemName = std::string(kNamePrefix) + std::to_string(::getpid()) + "_" + std::to_string(gCounter++) + "_" +
               GetObjectName();
    unsigned size = 0;
    if (!BlockSize(width, height, size)) {
        HX_LOG(hx::LogError) << "shared bitmap " << mMemName << ": refused size " << width << " x " << height
                             << std::endl;
        return;
    }
    Ptr<hx::io::SharedMemory2> block = gProvider.load()(mMemName, size, true);
    if (!block || !block->GetAddr() || block->GetSize() < size) {
        HX_LOG(hx::LogError) << "shared bitmap " << mMemName << ": no shared memory block" << std::endl;
        return;
    }
    hx::Bitmap::mProperties.clear();  // a fresh state clipped to the new size
    // The block is kept only if the bitmap accepted its memory; otherwise the local reference is
    // dropped on return.
    if (Init_wo_Context(static_cast<std::uint32_t*>(block->GetAddr()), width, height, transparency))
        mMemory = block;
}

SharedBitmapReference::~SharedBitmapReference() {
    disconnect_all();
    // The pixels go with the block: the bitmap must not point at them after.
    hx::threading::Lock hold(static_cast<hx::threading::Lockable*>(this));
    Init(0, 0);
}

bool SharedBitmapReference::HasBlock() const {
    hx::threading::Lock hold(static_cast<const hx::threading::Lockable*>(this));
    return static_cast<bool>(mMemory);
}

bool SharedBitmapReference::IsAcceptedBlockName(const std::string& name, std::int64_t peerProcess) {
    if (peerProcess <= 0 || name.size() > kMaxNameLength) return false;
    // The underscore after the id is part of the comparison: for peer 4711 the head is
    // "shbref_4711_", which a name starting with "shbref_47110_" does not match.
    const std::string head = std::string(kNamePrefix) + std::to_string(peerProcess) + "_";
    if (name.compare(0, head.size(), head) != 0) return false;
    // In "shbref_4711_3_pic" the head is 12 characters long and the next underscore is at 13, so
    // the counter is the single digit at 12.
    const std::size_t counterEnd = name.find('_', head.size());
    if (counterEnd == std::string::npos || !AllDigits(name, head.size(), counterEnd)) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

bool SharedBitmapReference::BlockSize(std::int64_t width, std::int64_t height, unsigned& size) {
    if (width <= 0 || height <= 0 || width > hx::Bitmap::kMaxPixels || height > hx::Bitmap::kMaxPixels) return false;
    const std::int64_t pixels = width * height;  // both below 2^28: no overflow
    if (pixels > hx::Bitmap::kMaxPixels) return false;
    // Four bytes per pixel: 640 x 480 is 307,200 pixels and 1,228,800 bytes. The output size is
    // written only on success.
    const std::int64_t bytes = pixels * 4;
    if (bytes > std::numeric_limits<unsigned>::max()) return false;
    size = static_cast<unsigned>(bytes);
    return true;
}

void SharedBitmapReference::Deserialize(sl::Message& message) {
    hx::threading::Lock hold(static_cast<hx::threading::Lockable*>(this));
    // What the object was, restored when the description is refused.
    std::string name = mMemName;
    hx::Point dimension = m_dimension;
    bool transparency = m_hasTransparencyChannel;
    std::vector<DrawingState> states = hx::Bitmap::mProperties;
    IExternizable::Deserialize(message);
    // The base class has read the peer's values straight into the members. These swaps move them
    // into the locals and put the old state back, so a refusal below can simply return.
    std::swap(name, mMemName);
    std::swap(dimension, m_dimension);
    std::swap(transparency, m_hasTransparencyChannel);
    std::swap(states, hx::Bitmap::mProperties);

    const char* reason = nullptr;
    unsigned size = 0;
    Ptr<hx::io::SharedMemory2> block;
    // The order matters: no block is opened under a name that was not accepted, and its length can
    // be compared only after the size has been computed.
    if (!IsAcceptedBlockName(name, service_layer::RemoteCapturingPeer::GetProcessId())) {
        reason = "a block name that is not the peer's";
    } else if (!BlockSize(dimension.x, dimension.y, size)) {
        reason = "an unsound size";
    } else if (!(block = gProvider.load()(name, size, false)) || !block->GetAddr()) {
        reason = "a block that cannot be opened";
    } else if (block->GetSize() < size) {
        reason = "a block smaller than its size";
    }
    if (reason) {
        HX_LOG(hx::LogError) << "shared bitmap: dropped a description with " << reason << " (name '"
                             << name.substr(0, kMaxNameLength) << "', " << dimension.x << " x " << dimension.y << ")"
                             << std::endl;
        return;
    }
    std::vector<DrawingState> before;
    // The old drawing states are set aside so that the bitmap starts from an empty stack on the
    // new pixels, and are put back if it refuses them.
    before.swap(hx::Bitmap::mProperties);
    if (!Init_wo_Context(static_cast<std::uint32_t*>(block->GetAddr()), dimension.x, dimension.y, transparency)) {
        hx::Bitmap::mProperties.swap(before);
        return;
    }
    // The former block is let go only now, when the bitmap no longer points into it.
    mMemory = block;
    mMemName = name;
    // An empty stack from the peer leaves the states as Init_wo_Context set them up.
    if (!states.empty()) {
        // The peer's clipping never reaches past the pixels.
        const hx::Region whole(hx::Rect(0, 0, dimension.x, dimension.y));
        for (DrawingState& state : states) state.first.AssignIntersect(whole);
        hx::Bitmap::mProperties = std::move(states);
    }
}

void SharedBitmapReference::SetClipping(const hx::Region& clip) {
    {
        hx::threading::Lock hold(static_cast<hx::threading::Lockable*>(this));
        hx::Bitmap::SetClipping(clip);
    }
    // Sent after the inner scope has released the lock, so this method does not hold the object
    // while the call goes out. SetOrigin follows the same order.
    RemoteInvoke(&SharedBitmapReference::SetClipping, clip);
}

void SharedBitmapReference::SetOrigin(const hx::Point& origin) {
    {
        hx::threading::Lock hold(static_cast<hx::threading::Lockable*>(this));
        hx::Bitmap::SetOrigin(origin);
    }
    RemoteInvoke(&SharedBitmapReference::SetOrigin, origin);
}

}  // namespace applicationsharing
}  // namespace service
