#pragma once
// hx::ZeltoHandleManager: the handle source of one conference. It holds the
// local participant's own handle, a base word (the own handle's second word,
// low 24 bits) and a running counter. Every service of the conference that
// names objects of its own (offered blocks, for one) draws their handles
// here, so that handles of one participant never repeat across services and
// handles of different participants differ in their first word.
//
// A new handle of kind k is ((base & 0xFFFFFF) | k << 24, counter & 0xFFFFFF);
// the counter then grows by one. The counter is drawn with an atomic
// fetch-add, so services on different threads never get the same handle.
// The facade starts the record with base all ones, counter 1 and no own
// handle, and sets both once the session entry is answered.

#include <atomic>
#include <cstdint>

#include "zelto/Handle.h"

namespace hx {

class ZeltoHandleManager {
public:
    // The kind of a block handle (files, directory listings, clipboard snapshots).
    static constexpr std::uint8_t kBlockKind = 0x07;

    ZeltoHandleManager() : mBase(0xFFFFFFFFu), mCounter(1), mOwnFirst(0xFFFFFFFFu), mOwnSecond(0xFFFFFFFFu) {}
    ZeltoHandleManager(const ZeltoHandleManager&) = delete;
    ZeltoHandleManager& operator=(const ZeltoHandleManager&) = delete;

    // Sets the own handle and takes the base word from its second word; made
    // once, when the session is entered, before handles are drawn.
    void SetOwnHandle(const zelto::Handle& own) {
        mOwnFirst.store(own.first, std::memory_order_relaxed);
        mOwnSecond.store(own.second, std::memory_order_relaxed);
        mBase.store(own.second & 0xFFFFFFu, std::memory_order_release);
    }
    zelto::Handle GetOwnHandle() const {
        return zelto::Handle(mOwnFirst.load(std::memory_order_acquire), mOwnSecond.load(std::memory_order_acquire));
    }

    std::uint32_t GetBase() const { return mBase.load(std::memory_order_acquire); }
    void SetBase(std::uint32_t base) { mBase.store(base, std::memory_order_release); }
    std::int32_t GetCounter() const { return mCounter.load(std::memory_order_acquire); }
    void SetCounter(std::int32_t counter) { mCounter.store(counter, std::memory_order_release); }

    // Draws a new handle of kind; the counter's low 24 bits make its second
    // word, so the second words wrap after 2^24 handles.
    zelto::Handle NewHandle(std::uint8_t kind) {
        // Atomic arithmetic wraps at 2^32 without overflow.
        const std::uint32_t count = static_cast<std::uint32_t>(mCounter.fetch_add(1, std::memory_order_relaxed));
        return zelto::Handle((GetBase() & 0xFFFFFFu) | static_cast<std::uint32_t>(kind) << 24, count & 0xFFFFFFu);
    }
    zelto::Handle NewBlockHandle() { return NewHandle(kBlockKind); }

private:
    std::atomic<std::uint32_t> mBase;
    std::atomic<std::int32_t> mCounter;
    std::atomic<std::uint32_t> mOwnFirst;
    std::atomic<std::uint32_t> mOwnSecond;
};

}  // namespace hx
