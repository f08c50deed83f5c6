// The compressor cache: its dump, its reset counts, a deflate stream made by
// Python's zlib inflated through decompressor 0, and the access handles that
// share one cache per serial domain.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ByteLists.h"
#include "Command.h"
#include "LogIndent.h"
#include "TempDir.h"
#include "serial/SerialDomain.h"
#include "bitmap_compression/CompressorCache.h"
#include "bitmap_compression/CompressorCacheAccess.h"
#include "mem/MemoryAtomList.h"

using service_layer::CompressorCache;
using service_layer::CompressorCacheAccess;

namespace {

// This sends 300 bytes through a state, so that the reset counts have real use to go by. A failed
// ASSERT leaves just this helper; the calling test goes on.
void CompressSome(hx::CompressState& state) {
    hx::mem::MemoryAtomList list;
    const std::string text(300, 'x');
    list.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    ASSERT_EQ(state.Compress(list), 0);
}

// A domain with nothing to send: only its store and lock matter here.
class CacheDomain : public sl::SerialDomain {
public:
    CacheDomain() : SerialDomain(0, kNoBandwidthLimit) {}
    // The connections are cut here, while the object is still a complete CacheDomain and before
    // the base destructor runs.
    ~CacheDomain() override { disconnect_all(); }
    std::uint16_t GetClassId() const override { return 0x2C2C; }
    // Nothing is written or read; the packet's own result is handed back, so an earlier error is
    // passed on.
    int Serialize(sl::SerialScatterGather& packet) const override { return packet.mResult; }
    int Deserialize(sl::SerialScatterGather& packet) override { return packet.mResult; }
    const std::string& GetName() const override {
        // The name is static because the method returns a reference, which has to stay valid after
        // the call.
        static const std::string name("class CacheDomain");
        return name;
    }
};

class Handle : public CompressorCacheAccess {
public:
    explicit Handle(sl::SerialDomain* domain) : CompressorCacheAccess(domain) {}
    // As in the domain, connections end before the base part is taken down. A handle has to be
    // destroyed before its domain, so the tests declare it after the domain or release it earlier.
    ~Handle() { disconnect_all(); }
};

// The domain's count of handles (-1 when the key is missing) and the address
// under its key, both read with the force flag.
int Count(CacheDomain& domain) {
    // The start value is what a lookup without a result leaves behind, which lets the first check
    // of a new domain tell "no key" from a count of 0.
    std::int32_t count = -1;
    domain.GetPropertyStore().GetPropertyAsInt(CompressorCacheAccess::kAccessCountKey, count, true);
    return count;
}
void* Address(CacheDomain& domain) {
    void* address = nullptr;
    domain.GetPropertyStore().GetPropertyAsPointer(CompressorCacheAccess::kCacheAddressKey, address, true);
    return address;
}

}  // namespace

TEST(CompressorCache, FreshDumpShowsZeroResetsAndEightIndentedCompressors) {
    CompressorCache cache;
    hx::CompressState fresh;
    std::ostringstream state;
    state << fresh;
    std::string expected = " reset compressor: 0, reset decompressor: 0\n";
    // The text of a state comes from a separate fresh object, so this test fixes the layout of the
    // dump, with four spaces and the index in brackets, but not the wording of a state.
    for (int i = 0; i < 8; ++i) expected += "    compressor (" + std::to_string(i) + ") " + state.str() + "\n";
    std::ostringstream dump;
    dump << cache;
    EXPECT_EQ(dump.str(), expected);
    // The indentation is back where it was.
    std::ostringstream after;
    after << hx::tab << "x";
    EXPECT_EQ(after.str(), "x");
}

TEST(CompressorCache, ResetCountsTakeOnlyStatesInTheirMode) {
    CompressorCache cache;
    hx::CompressState& zero = cache.Compressor(0);
    // Three rounds of use give three resets. The initialisation after the loop follows the third
    // round and leaves the state in compression mode, which the total below depends on.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(zero.InitializeCompressionStates(4), 0);
        CompressSome(zero);
    }
    ASSERT_EQ(zero.InitializeCompressionStates(4), 0);
    ASSERT_EQ(zero.GetCompressorResets(), 3u);
    hx::CompressState& one = cache.Compressor(1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(one.InitializeCompressionStates(4), 0);
        CompressSome(one);
        // Releasing ends the round and leaves the state without a stream. Its own count of 2
        // survives the release.
        one.ReleaseCompressionStates();
    }
    ASSERT_EQ(one.GetCompressorResets(), 2u);
    ASSERT_EQ(one.GetMode(), hx::CompressState::NoStream);
    // The sum is 3 and not 3 + 2 = 5: compressor 1 has two resets of its own but is not in
    // compression mode, so it is left out.
    EXPECT_EQ(cache.GetNumberCompressorReset(), 3);
    EXPECT_EQ(cache.GetNumberDecompressorReset(), 0);

    // The decompressors count theirs.
    hx::CompressState& inflater = cache.Decompressor(2);
    ASSERT_EQ(inflater.InitializeDecompressionStates(), 0);
    EXPECT_EQ(cache.GetNumberDecompressorReset(), static_cast<int>(inflater.GetDecompressorResets()));

    cache.ReleaseCompressionStates();
    EXPECT_EQ(cache.Compressor(0).GetMode(), hx::CompressState::NoStream);
    EXPECT_EQ(cache.Decompressor(2).GetMode(), hx::CompressState::NoStream);
    // The release takes the states out of their mode, so the total falls to 0 even though
    // compressor 0 was counted a moment ago.
    EXPECT_EQ(cache.GetNumberCompressorReset(), 0);
}

TEST(CompressorCache, PythonDeflateStreamInflatesThroughDecompressorZero) {
    hx_test::TempDir dir;
    // The data takes values below 251, for example (700 + 7) % 251 = 205 at i = 100. The stream
    // has a zlib header and a window of 2^14 bytes. Z_SYNC_FLUSH puts out everything so far on a
    // byte boundary but does not end the stream, so there is no final block or checksum and the
    // decompressor must deliver the data without them.
    hx_test::WriteFile(dir.file("make.py"), R"(import sys, zlib
data = bytes((i * 7 + i // 13) % 251 for i in range(5000))
c = zlib.compressobj(4, zlib.DEFLATED, 14, 7)
open(sys.argv[1] + '/z', 'wb').write(c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH))
open(sys.argv[1] + '/plain', 'wb').write(data)
)");
    hx_test::CommandOutput("/usr/bin/python3 " + dir.file("make.py") + " " + dir.path());
    const std::string deflated = hx_test::ReadFile(dir.file("z"));
    const std::string plain = hx_test::ReadFile(dir.file("plain"));
    CompressorCache cache;
    hx::CompressState& zero = cache.Decompressor(0);
    ASSERT_EQ(zero.InitializeDecompressionStates(), 0);
    hx::mem::MemoryAtomList list;
    list.push_back(deflated.data(), static_cast<std::uint32_t>(deflated.size()));
    // The call gets the expected plain size of 5,000 bytes and replaces the content of the list,
    // which held the deflated bytes before.
    ASSERT_EQ(zero.DeCompress(list, static_cast<unsigned>(plain.size())), 0);
    EXPECT_EQ(hx_test::Bytes(list), plain);
}

TEST(CompressorCacheAccess, HandlesOfOneDomainShareItsCacheWhichOutlivesThem) {
    CacheDomain domain;
    EXPECT_EQ(Count(domain), -1);
    hx::smart_ptr::Ptr<CompressorCache> watched;
    {
        auto first = std::make_unique<Handle>(&domain);
        ASSERT_NE(first->cache, nullptr);
        EXPECT_EQ(first->domain, &domain);
        EXPECT_EQ(Address(domain), first->cache);
        EXPECT_EQ(Count(domain), 1);
        // The keys carry no access class: the store refuses them without the flag.
        void* unforced = nullptr;
        EXPECT_FALSE(domain.GetPropertyStore().GetPropertyAsPointer("CompressorCacheAddr", unforced, false));

        auto second = std::make_unique<Handle>(&domain);
        EXPECT_EQ(second->cache, first->cache);
        EXPECT_EQ(Count(domain), 2);
        // This reference is taken while the handles still exist, so the cache can be compared and
        // its references counted after they are gone.
        watched = hx::smart_ptr::Ptr<CompressorCache>(first->cache);
        first.reset();
        second.reset();
    }
    // The count drops to 0 but the key and the cache stay. A later handle finds the same cache
    // again, with whatever state its compressors have.
    EXPECT_EQ(Count(domain), 0);
    EXPECT_EQ(Address(domain), watched.get());
    {
        Handle third(&domain);
        EXPECT_EQ(third.cache, watched.get());
        EXPECT_EQ(Count(domain), 1);
    }
    // Held by the domain and by this test only.
    EXPECT_EQ(watched->GetRefCount(), 2);
}

TEST(CompressorCacheAccess, CacheIsFreedWithItsDomain) {
    hx::smart_ptr::Ptr<CompressorCache> watched;
    {
        CacheDomain domain;
        // Declared after the domain, the handle is destroyed first and can still reach the
        // domain's store to give back its count.
        Handle handle(&domain);
        watched = hx::smart_ptr::Ptr<CompressorCache>(handle.cache);
        // An initialised compressor makes sure that the cache holds a live zlib stream when the
        // domain goes away.
        ASSERT_EQ(handle.cache->Compressor(0).InitializeCompressionStates(4), 0);
    }
    // Only the test's reference is left; releasing it frees the cache and
    // its zlib streams (LeakSanitizer checks the rest).
    EXPECT_EQ(watched->GetRefCount(), 1);
}

TEST(CompressorCacheAccess, HandlesWithoutDomainHaveCachesOfTheirOwn) {
    // Without a domain there is no store to share through, so two such handles must not meet in a
    // common cache.
    Handle a(nullptr);
    Handle b(nullptr);
    ASSERT_NE(a.cache, nullptr);
    ASSERT_NE(b.cache, nullptr);
    EXPECT_NE(a.cache, b.cache);
}

TEST(CompressorCacheAccess, ConcurrentFirstHandlesOfADomainMakeOneCache) {
    const int kThreads = 8;
    // The race exists only while a domain has no cache yet, so each round takes a new domain.
    for (int round = 0; round < 20; ++round) {
        CacheDomain domain;
        std::atomic<int> ready{0};
        std::vector<std::unique_ptr<Handle>> handles(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // The threads wait here until all eight have started, so that their constructors
                // overlap as far as possible. Without this the first might be done before the last
                // begins.
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                // Each thread writes its own slot of a vector that already has its full size, so
                // the slots need no lock. The joins below make the results visible to the main
                // thread.
                handles[t] = std::make_unique<Handle>(&domain);
            });
        for (std::thread& t : threads) t.join();
        for (const auto& h : handles) ASSERT_EQ(h->cache, handles[0]->cache) << "round " << round;
        EXPECT_EQ(Address(domain), handles[0]->cache);
        // A count of exactly eight shows that no increment was lost between reading and writing
        // the stored number.
        EXPECT_EQ(Count(domain), kThreads);
        // The handles go before the domain, and each one takes its count back, from 8 down to 0.
        handles.clear();
        EXPECT_EQ(Count(domain), 0);
    }
}
