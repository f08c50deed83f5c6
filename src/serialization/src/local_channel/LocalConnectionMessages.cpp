// The segment messages of the same-machine endpoint: queueing packets,
// cutting them into fragments behind the message header, and reading
// messages back into packets for their channels.

#include <algorithm>
#include <cstring>

#include "local_channel/AmfCoding.h"
#include "FullLog.h"
#include "local_channel/LocalConnection.h"
#include "local_channel/LocalConnectionGuard.h"
#include "local_channel/LocalConnectionLayer.h"
#include "stack/SerialScatterGather.h"
#include "time/Clock.h"

namespace sl {

namespace {

// Carries packets between endpoints through a single message slot in a shared segment. Outgoing
// packets wait in a queue; with the slot free, the front one and those behind it for the same
// target are cut into fragments after one header. The stamp and length words mark the slot full,
// and a reader zeroes them to free it. Reading gathers fragments in each channel's buffer,
// rebuilds whole packets and hands them to the layers once the locks are released. Slot contents
// are touched under the guard first and then the writer lock, except for a quick look at the
// header words.
const char kHost[] = "localhost";

// The header words: time stamp at 8, message length at 12.
std::uint32_t* headerWords(std::uint8_t* base) { return reinterpret_cast<std::uint32_t*>(base + 8); }

}  // namespace

// What a reading pass found, acted on after the locks are given back.
struct LocalConnection::ReadPass {
    // NOTHING leaves the message in the slot for a later pass. CONSUMED, DISCARDED and EXPIRED
    // free the slot. UNKNOWN_TARGET and RESCAN also leave it there, but ask for a fresh listener
    // scan before the next try.
    enum Outcome { NOTHING, CONSUMED, DISCARDED, EXPIRED, UNKNOWN_TARGET, RESCAN } outcome = NOTHING;
    // Set as soon as the name is read, because the EXPIRED and UNKNOWN_TARGET steps need it after
    // the locks are gone.
    std::string target;
    // Keyed by receiving name, then sending name, the same order as the channel table.
    std::vector<std::pair<ChannelName, SerialScatterGatherPtr>> packets;
    // Channels that received fragment bytes in this pass.
    std::vector<ChannelPtr> fed;

    // Drops the packets of the pass; returns false for the caller to stop.
    bool Discard() {
        outcome = DISCARDED;
        // Packets already completed from earlier fragments go too, so a malformed message delivers
        // nothing. The fed list stays, since the caller empties and closes those channels.
        packets.clear();
        return false;
    }
};

// ---- writing ----

hx::ErrorID LocalConnection::SendMessage(const std::string& target, const std::string& sender,
                                         hx::mem::MemoryAtomList& messagePart, hx::mem::MemoryAtomList& dataPart,
                                         bool writeNow) {
    {
        hx::smart_ptr::Ptr<LocalConMessage> message(new LocalConMessage);
        message->mTarget = target;
        message->mSender = sender;
        message->mMessagePart.push_back(messagePart);
        message->mDataPart.push_back(dataPart);
        // This lock ends with the block, before the guard is asked for below. Taking the guard
        // while holding it would reverse the order used elsewhere and could deadlock.
        hx::threading::WriterLock w(this);
        mOutgoingMessages.push_back(message);
    }
    if (writeNow && HasSegment()) {
        Guard guard(*this, 0);
        // With a wait of 0 the sender is not held up by a busy segment: the message just stays
        // queued for a later WriteToSharedMem.
        if (guard.Taken()) {
            hx::threading::WriterLock w(this);
            writeMessage();
        }
    }
    return hx::NoError;
}

// Counts what is still to be written: a packet that is partly out counts only with its remaining
// bytes. The priority makes no difference.
unsigned LocalConnection::GetPendingBytes(PriorityLevel) const {
    hx::threading::ReaderLock r(this);
    unsigned bytes = 0;
    for (const auto& m : mOutgoingMessages) bytes += m->mMessagePart.size() + m->mDataPart.size();
    return bytes;
}

void LocalConnection::WriteToSharedMem() {
    {
        // A cheap look that avoids waiting for the guard when there is nothing to do. The queue
        // can change before the writer lock is held, so writeMessage checks it again.
        hx::threading::ReaderLock r(this);
        if (mOutgoingMessages.empty() || !HasSegment()) return;
    }
    Guard guard(*this, 500);
    if (!guard.Taken()) return;
    hx::threading::WriterLock w(this);
    writeMessage();
}

// Under the guard and the writer lock.
void LocalConnection::writeMessage() {
    std::uint32_t* header = headerWords(mSegmentBase);
    // The slot counts as free when either word is 0, which is the same test the readers make.
    if (mOutgoingMessages.empty() || (header[0] != 0 && header[1] != 0)) return;
    const std::string target = mOutgoingMessages.front()->mTarget;
    std::uint8_t* const areaEnd = mSegmentBase + mListenerAreaOffset;
    std::uint8_t* c = mSegmentBase + kMessageOffset;
    // Adds up the fixed front: two strings, 4 bytes for two booleans, 27 for three numbers of 9
    // bytes each, the handler name, then 4 for the byte array marker and its 3-byte length. The -1
    // leaves out the terminating zero of kHost.
    const unsigned headerSize = amfcode::String0Size(target.size()) + amfcode::String0Size(sizeof kHost - 1) + 4 +
                                27 + amfcode::String0Size(mHandlerName.size()) + 4;
    // Checked before the first byte is written. A name that can never fit must leave the queue, or
    // it would block the packets behind it.
    if (target.size() > 0xFFFF || headerSize + kLeastFreeRoom >= static_cast<unsigned>(areaEnd - c)) {
        HX_LOG(hx::LogError) << "target name too long for a message, packet dropped" << std::endl;
        mOutgoingMessages.pop_front();
        return;
    }
    amfcode::WriteAMF0String(c, target);
    amfcode::WriteAMF0String(c, kHost);
    // Two AMF0 booleans, each a marker and a value byte: true, then false.
    for (std::uint8_t b : {0x01, 0xFF, 0x01, 0x00}) *c++ = b;
    for (double v : {3.0, 9.0, 3.0}) amfcode::WriteAMF0Number(c, v);
    amfcode::WriteAMF0String(c, mHandlerName);
    *c++ = amfcode::kByteArray;
    // The length is known only after the fragments are written, so 3 bytes are held back here and
    // filled in at the end.
    std::uint8_t* const payloadLength = c;
    c += 3;
    std::uint8_t* const payload = c;
    int fragments = 0;
    // The header names one target, so the run stops at the first packet for another one. Skipping
    // ahead would break the queue's order.
    while (!mOutgoingMessages.empty() && mOutgoingMessages.front()->mTarget == target) {
        LocalConMessage& m = *mOutgoingMessages.front();
        ChannelTable::iterator outer;
        std::map<std::string, ChannelPtr>::iterator inner;
        // The table is keyed by the local name first. Here that is the sender; in readFragments it
        // is the target.
        if (!Find(outer, inner, m.mSender, m.mTarget)) {
            // Its channel has closed: nobody waits for it.
            mOutgoingMessages.pop_front();
            continue;
        }
        ChannelDescr& channel = *inner->second;
        const unsigned free = static_cast<unsigned>(areaEnd - c);
        // The subtraction below is unsigned, so it relies on kLeastFreeRoom being no smaller than
        // kFragmentReserve.
        if (free <= kLeastFreeRoom) break;
        const unsigned total = m.mMessagePart.size() + m.mDataPart.size();
        // The reserve covers the fragment's own fields, so room counts packet bytes only. If 1000
        // bytes fit each time, a packet of 2500 goes out as 1000, 1000 and 500, in three slot
        // messages, and only the third has the last flag set.
        const bool last = total <= free - kFragmentReserve;
        unsigned room = last ? total : free - kFragmentReserve;
        // All fragments of a packet carry the same number, as the count rises only after the last
        // one.
        amfcode::WriteAMF3Integer(c, channel.mSentPackets);
        amfcode::WriteAMF3Integer(c, 0);
        amfcode::WriteAMF3Integer(c, m.mFragmentIndex);
        amfcode::WriteAMF3Integer(c, last ? 1 : 0);
        amfcode::WriteAMF3String(c, m.mSender);
        *c++ = amfcode::kByteArray;
        std::uint8_t* fragmentLength = c;
        c += 3;
        std::uint8_t* const fragment = c;
        bool messagePartLeft = false;
        // The started count lets an empty part through once, so its marker and zero length are
        // still written. Later fragments continue with bare bytes, without a second part header.
        if (m.mMessagePart.size() != 0 || m.mMessagePartStarted == 0) {
            if (m.mMessagePartStarted == 0) {
                *c++ = amfcode::kXml;
                amfcode::WriteAMF3ArrayLen(c, m.mMessagePart.size(), false);
            }
            const unsigned n = std::min(m.mMessagePart.size(), room);
            amfcode::WriteAMFData(c, m.mMessagePart, n);
            ++m.mMessagePartStarted;
            messagePartLeft = m.mMessagePart.size() != 0;
            room -= n;
        }
        // Data may start only once the message part is out completely, because the reader expects
        // the parts in that order. With room for 1000, a message part of 300 and data of 900, this
        // fragment takes 300 and 700, and 200 wait for the next.
        if (!messagePartLeft && (m.mDataPart.size() != 0 || m.mDataPartStarted == 0)) {
            if (m.mDataPartStarted == 0) {
                *c++ = amfcode::kByteArray;
                amfcode::WriteAMF3ArrayLen(c, m.mDataPart.size(), false);
            }
            const unsigned n = std::min(m.mDataPart.size(), room);
            amfcode::WriteAMFData(c, m.mDataPart, n);
            ++m.mDataPartStarted;
        }
        // Covers the part headers as well as the packet bytes, since the reader puts both into the
        // channel's buffer.
        amfcode::WriteFixAMF3ArrayLen(fragmentLength, static_cast<std::uint32_t>(c - fragment), false);
        ++m.mFragmentIndex;
        ++fragments;
        // The area is used up. The packet stays at the front of the queue with its remaining
        // bytes, and the next free slot continues it.
        if (!last) break;
        mOutgoingMessages.pop_front();
        ++channel.mSentPackets;
    }
    // Nothing but the front was written, so the header words stay as they are and the slot remains
    // free.
    if (fragments == 0) return;
    std::uint8_t* p = payloadLength;
    amfcode::WriteFixAMF3ArrayLen(p, static_cast<std::uint32_t>(c - payload), false);
    // The uptime changes once a second and asking the system for it costs
    // more than a message's copy: read it again only after 100 ms. A stamp
    // of 0 would mark the slot free.
    const std::uint64_t now = hx::time::time_ms();
    if (mStampReadAt == 0 || now - mStampReadAt >= 100) {
        mStamp = hx::time::GetTickCountComp();
        // The lowest bit keeps this from being 0, which stands for a stamp not read yet.
        mStampReadAt = now | 1;
    }
    // Set after the contents, since two nonzero words are what announces a message. The length
    // counts from kMessageOffset, not from the start of the segment.
    header[0] = mStamp != 0 ? mStamp : 1;
    header[1] = static_cast<std::uint32_t>(c - (mSegmentBase + kMessageOffset));
}

// ---- reading ----

void LocalConnection::clearSlot() {
    std::uint32_t* header = headerWords(mSegmentBase);
    header[0] = 0;
    header[1] = 0;
}

// Peeks at the slot, reads it under the guard and the writer lock, then acts on the outcome with
// both released.
void LocalConnection::ReadFromSharedMem() {
    if (!HasSegment()) return;
    {
        // A writer lock, although the segment is only read: an empty slot resets the fields that
        // remember the last message. An expiry of ~0 can never be passed.
        hx::threading::WriterLock w(this);
        const std::uint32_t* header = headerWords(mSegmentBase);
        if (header[0] == 0 || header[1] == 0) {
            mLastMessageStamp = 0xFFFFFFFFu;
            mLastMessageName.clear();
            mUnknownSender.clear();
            mMessageExpiry = ~0ull;
            return;
        }
    }
    Guard guard(*this, 500);
    if (!guard.Taken()) return;
    ReadPass pass;
    {
        hx::threading::WriterLock w(this);
        readMessage(pass);
        if (pass.outcome == ReadPass::DISCARDED) {
            clearSlot();
            // Half a packet left here would be joined to the next fragments and spoil them.
            for (ChannelPtr& channel : pass.fed) channel->mReceiveBuffer.clear();
        }
        if (pass.outcome == ReadPass::DISCARDED || pass.outcome == ReadPass::CONSUMED) {
            // The slot is free: a message found there next is a new one, even
            // under the same stamp (writers' stamps change once a second).
            mLastMessageStamp = 0xFFFFFFFFu;
            mLastMessageName.clear();
            mMessageExpiry = ~0ull;
        }
    }
    // The steps below take the object's lock themselves and call into the layers, so neither lock
    // may still be held.
    guard.Release();
    switch (pass.outcome) {
    case ReadPass::DISCARDED:
        for (ChannelPtr& channel : pass.fed)
            if (!isDetached(channel->mLayer)) channel->mLayer->Close(hx::sl_DataContentError);
        break;
    case ReadPass::EXPIRED:
        RemoveListener(pass.target);
        break;
    case ReadPass::UNKNOWN_TARGET: {
        UpdateAMF3Emitter(false);
        hx::threading::WriterLock w(this);
        // If the fresh scan does not know the target either, the wait is cut short: a later pass
        // that finds the same message once the clock has moved on expires it.
        if (mSegmentListeners.count(pass.target) == 0) mMessageExpiry = hx::time::time_ms();
        break;
    }
    case ReadPass::RESCAN:
        UpdateAMF3Emitter(true);
        break;
    case ReadPass::CONSUMED:
        for (auto& delivery : pass.packets) {
            // Looked up anew for each packet, because handling an earlier one may have closed this
            // channel. The pointer stays null if it is gone.
            LocalConnectionLayer* layer = nullptr;
            {
                hx::threading::ReaderLock r(this);
                auto outer = mChannels.find(delivery.first.first);
                if (outer != mChannels.end()) {
                    auto inner = outer->second.find(delivery.first.second);
                    if (inner != outer->second.end()) layer = inner->second->mLayer;
                }
            }
            if (isDetached(layer)) {
                HX_LOG(hx::LogError) << "received data for an unknown receiver: " << delivery.first.second
                                     << std::endl;
                continue;
            }
            layer->OnReadFinish(hx::NoError, delivery.second);
        }
        break;
    case ReadPass::NOTHING:
        break;
    }
}

// Under the guard and the writer lock. Every read stays before the end of
// the message, which itself lies inside the message area.
void LocalConnection::readMessage(ReadPass& pass) {
    const std::uint32_t* header = headerWords(mSegmentBase);
    // Both words are copied once, so the values checked are the values used.
    const std::uint32_t stamp = header[0];
    const std::uint32_t length = header[1];
    if (stamp == 0 || length == 0) return;
    const std::uint8_t* p = mSegmentBase + kMessageOffset;
    const std::uint8_t* const areaEnd = mSegmentBase + mListenerAreaOffset;
    if (length > static_cast<std::uint32_t>(areaEnd - p)) {
        HX_LOG(hx::LogError) << "problem with data content during read from localConnection!" << std::endl;
        pass.Discard();
        return;
    }
    const std::uint8_t* const end = p + length;
    std::string target;
    if (!amfcode::ReadAMF0String(p, end, target)) {
        pass.Discard();
        return;
    }
    pass.target = target;

    const std::uint64_t now = hx::time::time_ms();
    // Stamp and target together identify a message seen before. The first sighting sets the
    // deadline, and later sightings do not extend it.
    if (stamp == mLastMessageStamp && target == mLastMessageName) {
        if (now > mMessageExpiry) {
            clearSlot();
            pass.outcome = ReadPass::EXPIRED;
            return;
        }
    } else {
        mLastMessageStamp = stamp;
        mLastMessageName = target;
        mMessageExpiry = now + kMessageExpiryMs;
    }
    if (mChannels.count(target) == 0) {
        // Another endpoint's message stays for it.
        if (mSegmentListeners.count(target) == 0) pass.outcome = ReadPass::UNKNOWN_TARGET;
        return;
    }

    std::string host;
    if (!amfcode::ReadAMF0String(p, end, host)) {
        pass.Discard();
        return;
    }
    if (p >= end || *p != amfcode::kBoolean) {
        HX_LOG(hx::LogError) << "player format behaves not as expected!" << std::endl;
        pass.Discard();
        return;
    }
    // Makes sure p[1] and p[3] lie inside the message. The bytes 01 FF 01 00 give true and false.
    if (end - p < 4) {
        pass.Discard();
        return;
    }
    const bool first = p[1] != 0;
    const bool second = p[3] != 0;
    p += 4;
    double x, y, z;
    if (!amfcode::ReadAMF0Number(p, end, x) || !amfcode::ReadAMF0Number(p, end, y) ||
        !amfcode::ReadAMF0Number(p, end, z)) {
        pass.Discard();
        return;
    }
    if (z < 3 || x < 3)
        HX_LOG(hx::LogError) << "used amf format (" << first << "," << second << "," << x << "," << y << "," << z
                             << ") to old, still try decoding!" << std::endl;
    std::string method;
    if (!amfcode::ReadAMF0String(p, end, method)) {
        pass.Discard();
        return;
    }
    // Another handler's message is left to expire.
    if (method != mHandlerName) return;
    if (p >= end || *p != amfcode::kByteArray) {
        if (p < end)
            HX_LOG(hx::LogError) << "expected an AMF3_BYTE_ARRAY here not " << static_cast<int>(*p) << std::endl;
        pass.Discard();
        return;
    }
    ++p;
    std::pair<std::uint32_t, bool> payload;
    if (!amfcode::ReadAMF3ArrayLen(p, end, payload)) {
        pass.Discard();
        return;
    }
    // Fragments are read up to the payload's end, but never past the
    // message's: a payload that runs past it is discarded once its
    // fragments are read, so the channel they fed is closed.
    const bool payloadFits = payload.first <= static_cast<std::uint32_t>(end - p);
    const std::uint8_t* const payloadEnd = payloadFits ? p + payload.first : end;
    if (!readFragments(pass, p, payloadEnd)) return;
    // The payload must end exactly where the message ends. The flag is tested as well because an
    // oversized payload was cut to end and would otherwise look like a match.
    if (!payloadFits || payloadEnd != end) {
        HX_LOG(hx::LogError) << "problem with data content during read from localConnection!" << std::endl;
        pass.Discard();
        return;
    }
    clearSlot();
    pass.outcome = ReadPass::CONSUMED;
}

bool LocalConnection::readFragments(ReadPass& pass, const std::uint8_t* p, const std::uint8_t* end) {
    const std::string& target = pass.target;
    while (p < end) {
        int transaction, reserved, index, last;
        std::string sender;
        if (!amfcode::ReadAMF3Integer(p, end, transaction) || !amfcode::ReadAMF3Integer(p, end, reserved) ||
            !amfcode::ReadAMF3Integer(p, end, index) || !amfcode::ReadAMF3Integer(p, end, last) ||
            !amfcode::ReadAMF3String(p, end, sender))
            return pass.Discard();
        ChannelTable::iterator outer;
        std::map<std::string, ChannelPtr>::iterator inner;
        if (!Find(outer, inner, target, sender)) {
            // The first miss asks for a rescan and leaves the message in the slot. A second miss
            // for the same sender discards it, so an unknown sender cannot hold the slot.
            if (sender == mUnknownSender) {
                mUnknownSender.clear();
                return pass.Discard();
            }
            // Perhaps a peer whose channel the next scan announces: once more.
            mUnknownSender = sender;
            pass.packets.clear();
            pass.outcome = ReadPass::RESCAN;
            return false;
        }
        ChannelPtr channel = inner->second;
        if (p >= end || *p != amfcode::kByteArray) return pass.Discard();
        ++p;
        std::pair<std::uint32_t, bool> length;
        if (!amfcode::ReadAMF3ArrayLen(p, end, length) || length.first > static_cast<std::uint32_t>(end - p))
            return pass.Discard();
        // Noted before the size check, so a channel that is sent too much is emptied and closed as
        // well.
        if (std::find(pass.fed.begin(), pass.fed.end(), channel) == pass.fed.end()) pass.fed.push_back(channel);
        // Written as a subtraction so that no sum can overflow. Since this runs before every
        // append, the buffer never exceeds the limit.
        if (length.first > kMaxPacketBytes - channel->mReceiveBuffer.size()) return pass.Discard();
        channel->mReceiveBuffer.push_back(p, length.first);
        p += length.first;
        if (last == 0) continue;
        if (transaction != channel->mExpectedTransaction)
            hx::FullLog(hx::LogError) << "wrong transactionID on \"" << sender
                                      << "\", expects: " << channel->mExpectedTransaction << " got: " << transaction
                                      << std::endl;
        // A gap is logged but not fatal, and counting resumes from the number received: expecting
        // 5 and getting 7 makes 8 the next one expected.
        channel->mExpectedTransaction = transaction + 1;
        if (!completePacket(pass, *channel, ChannelName(target, sender))) return pass.Discard();
    }
    return true;
}

// Takes the whole packet out of the channel's buffer; false when the packet
// stream is malformed.
bool LocalConnection::completePacket(ReadPass& pass, ChannelDescr& channel, const ChannelName& name) {
    // For example, a marker, length 3, 3 bytes, a marker, length 2 and 2 bytes make 9 bytes with
    // one-byte length fields. The first part takes 5; of the 4 left, 2 are header and 2 are data,
    // so the packet is accepted and the buffer ends empty.
    hx::mem::MemoryAtomList& buffer = channel.mReceiveBuffer;
    // Reads a part header (marker, length field) at the buffer's front.
    auto partHeader = [&buffer](std::uint8_t marker, std::uint32_t& length, unsigned& headerBytes) {
        std::uint8_t head[6];
        // The header is copied out, not removed, and a buffer shorter than 6 bytes is looked at
        // only as far as it goes.
        const unsigned n = std::min<unsigned>(buffer.size(), sizeof head);
        if (n == 0) return false;
        buffer.copy_front(head, n);
        if (head[0] != marker) return false;
        const std::uint8_t* c = head + 1;
        std::pair<std::uint32_t, bool> field;
        if (!amfcode::ReadAMF3ArrayLen(c, head + n, field)) return false;
        headerBytes = static_cast<unsigned>(c - head);
        length = field.first;
        return length <= buffer.size() - headerBytes;
    };
    std::uint32_t length;
    unsigned headerBytes;
    if (!partHeader(amfcode::kXml, length, headerBytes)) return false;
    SerialScatterGatherPtr packet(new SerialScatterGather);
    buffer.pop_front(headerBytes);
    buffer.pop_front(packet->mMessagePart, length);
    if (buffer.size() != 0) {
        // The data part may be absent, but if present it must fill the rest of the buffer exactly,
        // or leftover bytes would run into the next packet.
        if (!partHeader(amfcode::kByteArray, length, headerBytes) || length != buffer.size() - headerBytes)
            return false;
        buffer.pop_front(headerBytes);
        buffer.pop_front(*packet, length);
    }
    packet->mServiceId = 0;
    // Only collected here. Delivery waits until the whole slot message has proved well formed.
    pass.packets.push_back(std::make_pair(name, packet));
    return true;
}

}  // namespace sl
