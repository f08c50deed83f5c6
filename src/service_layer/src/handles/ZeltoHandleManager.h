#pragma once
// hx::ZeltoHandleManager: the handle source of one conference. It holds the
// local participant's number (24 bits used; all ones until a session is
// entered), a running counter from 1 and the participant's own handle.
// Every handle this participant makes (rooms, service points, transfers,
// block connections, offered blocks) draws the counter here, so that
// handles of one participant never repeat across services and handles of
// different participants differ in their first word.
//
// With pn the participant number's low 24 bits and c the counter's:
//
//   room              (0x03000000 | pn, c)
//   service point     (0x04000000 | pn, type << 24 | c)
//   transfer          (0x05000000 | pn, c)
//   block connection  (0x06000000 | pn, c)
//   block             (0x07000000 | pn, c)
//
// Each handle takes the counter with one atomic fetch-add, so services on
// different threads never get the same value; the second words wrap after
// 2^24 handles. The own handle is read and written whole.

#include <atomic>
#include <cstdint>

#include "handles/Handle.h"

namespace hx {

class ZeltoHandleManager {
public:
    // Kinds of the handles made here: the top byte of the first word.
    static constexpr std::uint8_t kRoomKind = 0x03;
    static constexpr std::uint8_t kServicePointKind = 0x04;
    static constexpr std::uint8_t kTransferKind = 0x05;
    static constexpr std::uint8_t kBlockConnectionKind = 0x06;
    static constexpr std::uint8_t kBlockKind = 0x07;

    ZeltoHandleManager() : mParticipantNumber(0xFFFFFFFFu), mCounter(1), mOwnHandle(Pack(zelto::Handle())) {}
    ZeltoHandleManager(const ZeltoHandleManager&) = delete;
    ZeltoHandleManager& operator=(const ZeltoHandleManager&) = delete;

    // The session is entered with own: the participant number becomes the
    // low 24 bits of its second word, and it is the own handle.
    void SetOwnHandle(const zelto::Handle& own) {
        mOwnHandle.store(Pack(own), std::memory_order_release);
        mParticipantNumber.store(own.second & 0xFFFFFFu, std::memory_order_release);
    }
    zelto::Handle GetOwnHandle() const {
        const std::uint64_t packed = mOwnHandle.load(std::memory_order_acquire);
        return zelto::Handle(static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed));
    }

    std::uint32_t GetParticipantNumber() const { return mParticipantNumber.load(std::memory_order_acquire); }
    void SetParticipantNumber(std::uint32_t number) { mParticipantNumber.store(number, std::memory_order_release); }
    std::int32_t GetCounter() const { return mCounter.load(std::memory_order_acquire); }
    void SetCounter(std::int32_t counter) { mCounter.store(counter, std::memory_order_release); }

    // A handle of kind: (kind << 24 | pn, c).
    zelto::Handle NewHandle(std::uint8_t kind) { return zelto::Handle(FirstWord(kind), NextCount()); }
    zelto::Handle NewRoomHandle() { return NewHandle(kRoomKind); }
    zelto::Handle NewServicePointHandle(std::uint32_t serviceType) {
        return zelto::Handle(FirstWord(kServicePointKind), serviceType << 24 | NextCount());
    }
    zelto::Handle NewTransferHandle() { return NewHandle(kTransferKind); }
    zelto::Handle NewBlockConnectionHandle() { return NewHandle(kBlockConnectionKind); }
    zelto::Handle NewBlockHandle() { return NewHandle(kBlockKind); }

private:
    static std::uint64_t Pack(const zelto::Handle& h) { return static_cast<std::uint64_t>(h.first) << 32 | h.second; }
    std::uint32_t FirstWord(std::uint8_t kind) const {
        return static_cast<std::uint32_t>(kind) << 24 | (GetParticipantNumber() & 0xFFFFFFu);
    }
    // The counter's low 24 bits, raising it by one. Atomic arithmetic wraps
    // at 2^32 without overflow.
    std::uint32_t NextCount() {
        return static_cast<std::uint32_t>(mCounter.fetch_add(1, std::memory_order_relaxed)) & 0xFFFFFFu;
    }

    std::atomic<std::uint32_t> mParticipantNumber;
    std::atomic<std::int32_t> mCounter;
    std::atomic<std::uint64_t> mOwnHandle;
};

}  // namespace hx
