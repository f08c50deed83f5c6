// The listener area of the same-machine segment: the scan, the tracking of
// the entries that speak our protocol, registration and removal of names.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "local_channel/ChannelNameLock.h"
#include "FullLog.h"
#include "local_channel/LocalConnection.h"
#include "local_channel/LocalConnectionGuard.h"
#include "local_channel/LocalConnectionLayer.h"
#include "LogIndent.h"

namespace sl {

namespace {

// The number at text as atoi reads it, without its overflow.
long readNumber(const char* text) {
    // strtol stops at its own limits, and the result is then clipped to int: "99999999999" gives
    // INT_MAX, and text without digits gives 0.
    const long v = std::strtol(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
}

// One entry: the name's bytes and 00, our two version fields "::4" 00, the
// new terminator.
const char kEntryFields[] = {':', ':', '4', 0, ':', ':', '4', 0, 0};

}  // namespace

// Walks the list from mListenerAreaOffset: a name and 00, then up to two "::digits" 00 fields,
// until a 00 stands where a name would start. Returns the offset of that 00, which is where
// AddListener appends, or -1 if the list runs over the segment's end. The callers hold the writer
// lock. An entry "game" with two "::4" fields at offset 100 takes 5 + 4 + 4 = 13 bytes, so the
// next one starts at 113.
int LocalConnection::scanLocked(ListenerMap& emitters, ListenerMap& all, std::vector<ListedEntry>* entries) {
    const std::uint8_t* base = mSegmentBase;
    const unsigned end = mSegmentSize;
    unsigned pos = mListenerAreaOffset;
    // Reads a "::digits" 00 field at pos: 1 read, 0 absent, -1 runs over the end.
    auto field = [&](long& number) -> int {
        // An absent field leaves pos alone, since the bytes there are the next name or the
        // terminator. The length test comes first to keep both reads inside the segment.
        if (end - pos < 2 || base[pos] != ':' || base[pos + 1] != ':') return 0;
        const void* zero = std::memchr(base + pos + 2, 0, end - pos - 2);
        if (!zero) return -1;
        const std::string digits(reinterpret_cast<const char*>(base + pos + 2),
                                 static_cast<const std::uint8_t*>(zero) - (base + pos + 2));
        number = readNumber(digits.c_str());
        pos = static_cast<unsigned>(static_cast<const std::uint8_t*>(zero) - base) + 1;
        return 1;
    };
    while (pos < end) {
        if (base[pos] == 0) return static_cast<int>(pos);
        const unsigned start = pos;
        const void* zero = std::memchr(base + pos, 0, end - pos);
        if (!zero) return -1;
        const std::string name(reinterpret_cast<const char*>(base + pos),
                               static_cast<const std::uint8_t*>(zero) - (base + pos));
        pos += static_cast<unsigned>(name.size()) + 1;
        bool emitter = false;
        long version = 0;
        const int first = field(version);
        if (first < 0) return -1;
        if (first > 0) {
            // "::4" makes the entry an emitter, while "::3" or no field at all leaves it in the
            // full list only. A negative second field, such as "::-1", takes the emitter mark away
            // again.
            emitter = version > 3;
            long second = 0;
            const int more = field(second);
            if (more < 0) return -1;
            if (more > 0 && second < 0) emitter = false;
        }
        if (emitter) emitters.insert(std::make_pair(name, static_cast<int>(start)));
        all.insert(std::make_pair(name, static_cast<int>(start)));
        // Records each occurrence in list order with its full size, fields included.
        // RemoveListener needs this to choose among entries of the same name.
        if (entries) entries->push_back(ListedEntry{name, start, pos - start});
    }
    return -1;
}

int LocalConnection::GetAMF_Emitters(ListenerMap& emitters, ListenerMap& all, bool force) {
    emitters.clear();
    all.clear();
    if (!HasSegment()) return -1;
    Guard guard(*this, 500);
    // With force the list is read even without the guard, but the result is then -1, so a caller
    // can tell that the content may have been changing.
    if (!guard.Taken() && !force) return -1;
    hx::threading::WriterLock w(this);
    const int result = scanLocked(emitters, all, nullptr);
    return guard.Taken() ? result : -1;
}

std::ostream& LocalConnection::DumpEmitterArea(std::ostream& os) {
    ListenerMap emitters, all;
    if (GetAMF_Emitters(emitters, all, true) == -1)
        hx::FullLog(hx::LogError) << "could not acquire the lock for the connection memory, simply read content "
                                     "without any rigth ... "
                                  << std::endl;
    os << hx::inct;
    for (const auto& entry : all) os << hx::tab << entry.first << std::endl;
    return os << hx::dect;
}

// Compares the segment's list with the cached one and acts on the differences. Work is collected
// under the writer lock and done after it is released, because the layers' reports take their own
// locks and call into the upper stack. The result is that of scanLocked, which AddListener uses as
// the place to append.
int LocalConnection::UpdateAMF3Emitter(bool force) {
    if (!HasSegment()) return -1;
    Guard guard(*this, 500);
    if (!guard.Taken()) return hx::sl_LocalChannelIsBusy;
    std::vector<Announcement> announcements;
    std::vector<LocalConnectionLayer*> closes;
    std::string relist;
    int result;
    {
        hx::threading::WriterLock w(this);
        ListenerMap emitters, all;
        result = scanLocked(emitters, all, nullptr);
        mSegmentListeners.swap(all);
        // The compared maps hold offsets too, so an entry that merely moved counts as a change.
        if (emitters == mAmf3Emitters && !force) return result;
        // New peers beside our listening channels.
        for (const auto& entry : emitters) {
            const std::string& name = entry.first;
            const std::size_t percent = name.find('%');
            // Only a name such as "game%1234", with a host before the '%', is a connector. The
            // length is checked because the name comes from shared memory.
            if (percent == std::string::npos || percent == 0 || name.size() > kMaxNameLength) continue;
            const std::string host = name.substr(0, percent);
            auto outer = mChannels.find(host);
            if (outer == mChannels.end() || outer->second.count(name) != 0) continue;
            // The listening channel of a host is the one filed under the empty peer name.
            auto listening = outer->second.find(std::string());
            if (listening == outer->second.end()) continue;
            LocalConnectionLayer* layer = listening->second->mLayer;
            if (isDetached(layer)) continue;
            const State state = layer->mState;
            if (state == ACCEPTING) {
                // The pair is remembered so that a later scan does not announce the same connector
                // again while its child is not yet filed in mChannels.
                if (mAnnouncedConnections.insert(std::make_pair(ChannelName(host, name), 0u)).second)
                    announcements.push_back({Announcement::ACCEPT, layer, host, name});
            } else if (state == CONNECTING) {
                // A listener in CONNECTING is one with backlog 1: it becomes the connection itself
                // and needs no handle.
                announcements.push_back({Announcement::CONNECT, layer, host, name});
            }
        }
        // Peers gone, and our own entries gone.
        for (const auto& local : mChannels) {
            // Three cases for a connected channel. If its own name is listed but the peer's is
            // gone, it closes. If its own name is missing and is a connector's, like "game%1234",
            // it closes too. If a server name like "game" is missing, it is written again below.
            const bool listed = emitters.count(local.first) != 0;
            for (const auto& peer : local.second) {
                LocalConnectionLayer* layer = peer.second->mLayer;
                if (isDetached(layer) || layer->mState != CONNECTED) continue;
                if (listed) {
                    if (emitters.count(peer.first) == 0) closes.push_back(layer);
                } else if (local.first.find('%') != std::string::npos) {
                    closes.push_back(layer);
                } else if (relist.empty()) {
                    relist = local.first;
                }
            }
        }
        // The cache is renewed before any report, so that a callback which checks a name sees the
        // new list.
        mAmf3Emitters.swap(emitters);
    }
    for (const Announcement& a : announcements) {
        // Asked again before each report, because an earlier callback may have detached this
        // layer.
        if (isDetached(a.layer)) continue;
        if (a.kind == Announcement::ACCEPT) {
            a.layer->OnAccept(hx::NoError, a.name, GetChannelId(a.name));
            continue;
        }
        a.layer->OnConnect(hx::NoError, a.name, GetChannelId(a.name));
        if (isDetached(a.layer) || a.layer->mState != CONNECTED) continue;
        // The single connection of a backlog-1 listener is filed under its peer.
        hx::threading::WriterLock w(this);
        auto outer = mChannels.find(a.host);
        if (outer == mChannels.end()) continue;
        auto listening = outer->second.find(std::string());
        if (listening == outer->second.end()) continue;
        // Filed under the peer's name before the empty key is erased, since the copy is read
        // through that iterator. Without the empty key, the scan above finds no listening channel
        // here for further connectors.
        outer->second.insert(std::make_pair(a.layer->GetPeerName(), listening->second));
        outer->second.erase(listening);
    }
    // Ends this hold before relisting and closing. If AddListener or RemoveListener is the caller,
    // its own hold still keeps the segment.
    guard.Release();
    if (!relist.empty()) {
        HX_LOG(hx::LogError) << "server entry " << relist << " was removed from someone!" << std::endl;
        AddListener(relist);
    }
    // Closing one layer may detach another in the list, hence the test before each close.
    for (auto it = closes.rbegin(); it != closes.rend(); ++it)
        if (!isDetached(*it)) (*it)->Close(hx::sl_ConnectionClosed);
    return result;
}

hx::ErrorID LocalConnection::CheckAMF3Emitter(const std::string& name, bool retried) {
    {
        hx::threading::ReaderLock r(this);
        if (mAmf3Emitters.count(name) != 0) return hx::NoError;
    }
    // The cache is refreshed once at most: the second look decides, which ends the recursion. The
    // reader lock is already free, as UpdateAMF3Emitter takes the writer lock.
    if (retried) return hx::sl_ConnectionClosed;
    UpdateAMF3Emitter(false);
    return CheckAMF3Emitter(name, true);
}

bool LocalConnection::OwnsListener(const std::string& name) const {
    hx::threading::ReaderLock r(this);
    return mOwnListeners.count(name) != 0;
}

// Registration has two parts: a claim on the name, kept in mOwnListeners, and an entry in the
// segment. A name that is claimed but no longer listed gets a new entry under the old claim. The
// guard is held throughout, so the end offset stays valid until the entry is written.
hx::ErrorID LocalConnection::AddListener(const std::string& name) {
    Guard guard(*this, 500);
    if (!guard.Taken()) return hx::sl_LocalChannelIsBusy;
    const bool own = OwnsListener(name);
    const hx::ErrorID listed = CheckAMF3Emitter(name, false);
    if (listed == hx::NoError && own) return hx::NoError;
    if (!own) {
        std::unique_ptr<ChannelNameLock> lock(new ChannelNameLock);
        // An entry left in the list does not block the name; only a claim held elsewhere does. The
        // claim lasts as long as the lock object stored below.
        if (!lock->TryLock(GetGuardName(name))) {
            HX_LOG(hx::LogError) << "channel exists, sl_PortNameIsBusy!" << std::endl;
            return hx::sl_PortNameIsBusy;
        }
        hx::threading::WriterLock w(this);
        mOwnListeners[name] = std::move(lock);
    }
    const int end = UpdateAMF3Emitter(false);
    // The entry takes the name plus 10 bytes, and the test asks for one more. For "game" with the
    // end at 113, the bytes written are 113 to 126, with the new terminator at 126, and the
    // segment must hold at least 113 + 4 + 11 = 128.
    if (end < 0 || static_cast<std::uint64_t>(end) + name.size() + 11 > mSegmentSize)
        return hx::sl_InsufficientRessources;
    // The name's first byte replaces the old terminator, which joins the entry to the list.
    std::uint8_t* at = mSegmentBase + end;
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = 0;
    std::memcpy(at + name.size() + 1, kEntryFields, sizeof kEntryFields);
    {
        hx::threading::WriterLock w(this);
        // Kept apart from the claim, because a claim can exist without an entry when the space
        // test above fails.
        mWrittenListeners.insert(name);
    }
    return CheckAMF3Emitter(name, false);
}

hx::ErrorID LocalConnection::RemoveListener(const std::string& name) {
    Guard guard(*this, 500);
    if (!guard.Taken()) return hx::sl_LocalChannelIsBusy;
    {
        hx::threading::WriterLock w(this);
        // The claim goes with the registration, also when the list is unreadable.
        const bool own = mOwnListeners.erase(name) != 0;
        const bool written = mWrittenListeners.erase(name) != 0;
        ListenerMap emitters, all;
        std::vector<ListedEntry> entries;
        const int end = scanLocked(emitters, all, &entries);
        // Without a terminator the length of the tail is unknown, so nothing is moved.
        if (end < 0) return hx::NoError;
        // Our own entry is the last of its name: it was appended while we held
        // the name, so entries listed before it are those of processes that
        // held it earlier. A name we hold but never wrote has no entry of
        // ours; a name we do not hold loses its first entry.
        const ListedEntry* found = nullptr;
        for (const ListedEntry& entry : entries) {
            if (entry.name != name) continue;
            found = &entry;
            if (!own) break;
        }
        if (found && own && !written) found = nullptr;
        if (found) {
            const unsigned at = found->offset;
            const unsigned size = found->size;
            // Counts the bytes behind the entry, terminator included. Removing 13 bytes at 100
            // with the terminator at 126 gives 127 - 113 = 14 bytes, which move down to 100 to
            // 113; the 13 bytes from 114 to 126 are then zeroed.
            const unsigned tail = static_cast<unsigned>(end) + 1 - (at + size);
            // Source and target can overlap, as in this example, so memcpy would not do.
            std::memmove(mSegmentBase + at, mSegmentBase + at + size, tail);
            std::memset(mSegmentBase + at + tail, 0, size);
        }
    }
    // Called after the writer lock is released, since it takes that lock itself. Forced, so that
    // the channels are checked against the list even if no entry was removed.
    UpdateAMF3Emitter(true);
    return hx::NoError;
}

std::string LocalConnection::GetGuardName(const std::string& name) const {
    // The segment's name is part of the claim, so the same channel name in two segments does not
    // collide.
    return (mSharedMemory ? mSharedMemory->GetName() : std::string()) + ":" + name;
}

// "game%1234" gives 1234, "game%" gives 0, and a name without '%' gives -1.
int LocalConnection::GetChannelId(const std::string& name) {
    const std::size_t percent = name.find('%');
    if (percent == std::string::npos) return -1;
    return static_cast<int>(readNumber(name.c_str() + percent + 1));
}

// Without a '%' find returns npos, and substr then yields the whole name.
std::string LocalConnection::GetHostName(const std::string& name) { return name.substr(0, name.find('%')); }

}  // namespace sl
