// The encryption layer over an in-memory transport: record sizes, the
// record against openssl enc, reads served on demand, closes, and the
// records that must be refused before anything is sized from them.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Command.h"
#include "Crc16.h"
#include "layers/EncryptionLayer.h"
#include "TempDir.h"

using hx::ErrorID;
using sl::SerialScatterGather;
using sl::SerialScatterGatherPtr;

namespace {

// Runs the encryption layer between MemBottom, a transport held in memory, and Side, which stands
// above it and records the callbacks. Key and IV have to reach the layer as properties before the
// connect is reported, as Side::Connect() does. Written packets then turn up as encrypted records
// in mWritten, and feeding these to another Side decrypts them into its reads. Both ends start
// from the same key and IV and chain across records, so records must be fed in the order they were
// written. Crafter makes bad records on the same chain.
std::string bytesOf(const hx::mem::MemoryAtomList& list) {
    std::string out(list.size(), '\0');
    if (!out.empty()) list.copy(&out[0]);
    return out;
}

// A transport in memory: records writes, serves reads from fed bytes, at
// once when the caller gives a done flag and the bytes are there.
class MemBottom : public sl::TransportStackPolicy<sl::TransportStackPolicyTerminator> {
public:
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) { mUpper = sl::LayerCallBacks(SL_LAYER_CALLBACK_ARGS); }
    // Records the bytes but reports no finished write. A test calls mUpper.mWriteFinished itself,
    // and until then, or until a close, the write stays pending in the layer. A set mWriteResult
    // fails the call and records nothing.
    ErrorID Write(SerialScatterGatherPtr& packet) {
        if (mWriteResult != hx::NoError) return mWriteResult;
        mWritten.push_back(bytesOf(*packet));
        return hx::NoError;
    }
    // With a done flag and enough bytes the data go straight into the caller's list and no
    // callback runs. Otherwise the length is queued, *done stays as the caller set it, and the
    // bytes come through mReadFinished, possibly before this call returns.
    ErrorID Read(unsigned long n, SerialScatterGather& into, bool* done) {
        if (done && mIncoming.size() >= n) {
            into.push_back(mIncoming.data(), static_cast<std::uint32_t>(n));
            mIncoming.erase(0, n);
            *done = true;
            return hx::NoError;
        }
        mWanted.push_back(n);
        serve();
        return hx::NoError;
    }
    // Only notes the reason. Nothing is reported upwards, so pending reads stay unanswered until a
    // test calls mUpper.mClosed.
    ErrorID Close(ErrorID reason) {
        mCloses.push_back(reason);
        return hx::NoError;
    }
    void Feed(const std::string& bytes) {
        mIncoming += bytes;
        serve();
    }
    // Answers queued reads in order, each only when all its bytes are there. Length and bytes are
    // removed before the callback, because the layer may call Read() from inside it and re-enter
    // this loop, which would otherwise hand out the same bytes twice.
    void serve() {
        while (!mWanted.empty() && mIncoming.size() >= mWanted.front()) {
            const unsigned long n = mWanted.front();
            mWanted.pop_front();
            SerialScatterGatherPtr packet(new SerialScatterGather);
            packet->push_back(mIncoming.data(), static_cast<std::uint32_t>(n));
            mIncoming.erase(0, n);
            mUpper.mReadFinished(hx::NoError, packet);
        }
    }

    sl::LayerCallBacks mUpper;
    ErrorID mWriteResult = hx::NoError;
    std::vector<std::string> mWritten;
    std::string mIncoming;
    std::deque<unsigned long> mWanted;
    std::vector<ErrorID> mCloses;
};

typedef sl::EncryptionLayer<MemBottom> EncLayer;

const char kKeyHex[] = "0123456789ABCDEFF0E1D2C3B4A59687";
const char kIvHex[] = "FEDCBA9876543210";

// The layer with an upper side that records what reaches it.
struct Side {
    EncLayer layer;
    std::vector<std::pair<ErrorID, std::string>> reads;
    std::vector<ErrorID> writes, connects, closes;

    Side() {
        layer.ConnectCallBacks(&Side::OnWrite, this, &Side::OnRead, this, &Side::OnConnect, this, nullptr, nullptr,
                               &Side::OnClose, this, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    MemBottom& bottom() { return layer; }
    void Key(const std::string& properties) {
        std::string text = properties;
        bottom().mUpper.mSetProperties(text);
    }
    // The defaults give each Side the same key and IV, so what one writes another can read.
    void Connect(const std::string& properties = std::string(" --netLayerCryptoKey \"") + kKeyHex +
                                                 "\" --netLayerIV \"" + kIvHex + "\" ") {
        Key(properties);
        bottom().mUpper.mConnected(hx::NoError);
    }
    ErrorID Write(const std::string& bytes) {
        SerialScatterGatherPtr packet(new SerialScatterGather);
        if (!bytes.empty()) packet->push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return layer.Write(packet);
    }
    // done starts as true so that the layer is seen to clear it. Data come back through OnRead
    // even when enough are already decrypted, so results are looked for in reads and not in the
    // list passed in.
    void Read(unsigned long n) {
        SerialScatterGather unused;
        bool done = true;
        EXPECT_EQ(hx::NoError, layer.Read(n, unused, &done));
        EXPECT_FALSE(done);
    }
    // The layer hands the packet back emptied, after a finished write as well as after a close.
    static void OnWrite(ErrorID e, SerialScatterGatherPtr& p, void* self) {
        EXPECT_EQ(0u, p->size());
        static_cast<Side*>(self)->writes.push_back(e);
    }
    static void OnRead(ErrorID e, SerialScatterGatherPtr& p, void* self) {
        static_cast<Side*>(self)->reads.emplace_back(e, bytesOf(*p));
    }
    static void OnConnect(ErrorID e, void* self) { static_cast<Side*>(self)->connects.push_back(e); }
    static void OnClose(ErrorID e, void* self) { static_cast<Side*>(self)->closes.push_back(e); }
};

std::vector<std::uint8_t> fromHex(const std::string& RecordHex) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(sl::encryption::DecodeHex(RecordHex, out));
    return out;
}

// A helper keyed as the sending side, to craft records by hand.
struct Crafter {
    sl::EncryptionHelper helper;
    Crafter() { EXPECT_TRUE(sl::encryption::KeyHelper(helper, fromHex(kKeyHex), fromHex(kIvHex))); }
    // Each call continues from the last ciphertext block, so header and payload have to be made in
    // the order they take in the record.
    std::string Encrypt(const std::string& plain) {
        std::vector<unsigned char> out;
        int n = 0;
        helper.encryptUpdate_cbc(out, reinterpret_cast<const unsigned char*>(plain.data()),
                                 static_cast<int>(plain.size()), &n);
        return std::string(out.begin(), out.begin() + n);
    }
    // Four length bytes, low first, and the complement of a CRC-16 over them, also low first, make
    // 6 bytes, which pad to a single 8-byte block. Without goodCheck the lowest bit of the check
    // is flipped and the length stays intact.
    std::string Header(std::uint32_t l, bool goodCheck = true) {
        std::string h;
        for (int i = 0; i < 4; ++i) h += static_cast<char>(l >> (8 * i));
        hx::Crc16 crc(0xFFFF);
        std::uint16_t check = static_cast<std::uint16_t>(~crc.crc16_update(h.data(), 4));
        if (!goodCheck) check ^= 1;
        h += static_cast<char>(check);
        h += static_cast<char>(check >> 8);
        return Encrypt(h);
    }
};

std::string RecordHex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: where char is signed, a byte above 0x7F would give a negative
    // index into digits.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

TEST(EncryptionLayer, RecordsHaveTheirSizesAndEqualOpensslEnc) {
    Side a;
    a.Connect();
    ASSERT_EQ(1u, a.connects.size());
    for (const std::string& packet : {std::string(), std::string(8, 'p'), std::string(13, 'q')}) {
        ASSERT_EQ(hx::NoError, a.Write(packet));
    }
    ASSERT_EQ(3u, a.bottom().mWritten.size());
    // A record is the 8-byte header block and the padded payload. 0 bytes pad to 8, while 8 and 13
    // both pad to 16, which gives 16, 24 and 24.
    EXPECT_EQ(16u, a.bottom().mWritten[0].size());
    EXPECT_EQ(24u, a.bottom().mWritten[1].size());
    EXPECT_EQ(24u, a.bottom().mWritten[2].size());

    // The first record: header then payload as one CBC stream from the IV.
    hx_test::TempDir dir;
    // The length counts the padded ciphertext, so the empty packet announces 8 and not 0.
    std::string header("\x08\x00\x00\x00", 4);
    hx::Crc16 crc(0xFFFF);
    const std::uint16_t check = static_cast<std::uint16_t>(~crc.crc16_update(header.data(), 4));
    header += static_cast<char>(check);
    header += static_cast<char>(check >> 8);
    hx_test::WriteFile(dir.file("h"), header);
    const std::string expectedHeader = hx_test::CommandOutput(
        "openssl enc -provider legacy -provider default -bf-cbc -K " + std::string(kKeyHex) + " -iv " + kIvHex +
        " -in " + dir.file("h") + " | od -An -tx1 | tr -d ' \\n'");
    EXPECT_EQ(expectedHeader, RecordHex(a.bottom().mWritten[0].substr(0, 8)));

    // The peer decodes all three; the empty record delivers nothing.
    Side b;
    b.Connect();
    // The first record carries no payload, so this read has to go on into the second. That one
    // fills it, and the third record stays in the transport.
    b.Read(8);
    for (const std::string& record : a.bottom().mWritten) b.bottom().Feed(record);
    ASSERT_EQ(1u, b.reads.size());
    EXPECT_EQ(std::string(8, 'p'), b.reads[0].second);
    b.Read(13);  // the next record is read only now
    ASSERT_EQ(2u, b.reads.size());
    EXPECT_EQ(std::string(13, 'q'), b.reads[1].second);
    EXPECT_TRUE(b.bottom().mCloses.empty());

    // Written packets complete in order, emptied.
    SerialScatterGatherPtr sent(new SerialScatterGather);
    a.bottom().mUpper.mWriteFinished(hx::NoError, sent);
    EXPECT_EQ(1u, a.writes.size());
}

TEST(EncryptionLayer, ReadsAreServedOnDemand) {
    Side a, b;
    a.Connect();
    b.Connect();
    for (char c : std::string("xyz")) ASSERT_EQ(hx::NoError, a.Write(std::string(20, c)));

    b.Read(10);
    // Only the 8-byte header is asked for although the reader wants 10, because the payload length
    // is not known before it.
    EXPECT_EQ(std::vector<unsigned long>{8}, std::vector<unsigned long>(b.bottom().mWanted.begin(),
                                                                        b.bottom().mWanted.end()));
    b.bottom().Feed(a.bottom().mWritten[0]);
    ASSERT_EQ(1u, b.reads.size());
    b.Read(10);  // served inside Read, with no read beneath
    ASSERT_EQ(2u, b.reads.size());
    EXPECT_EQ(std::string(10, 'x'), b.reads[1].second);
    EXPECT_TRUE(b.bottom().mWanted.empty());

    // The first record is used up, so these 30 bytes take all 20 of the second and 10 of the
    // third, which leaves 10 decrypted bytes over.
    b.Read(30);
    b.bottom().Feed(a.bottom().mWritten[1]);
    EXPECT_EQ(2u, b.reads.size()) << "20 bytes do not serve 30";
    b.bottom().Feed(a.bottom().mWritten[2]);
    ASSERT_EQ(3u, b.reads.size());
    EXPECT_EQ(std::string(20, 'y') + std::string(10, 'z'), b.reads[2].second);
    EXPECT_EQ(10u, b.layer.GetAvailable());
}

TEST(EncryptionLayer, CloseFailsEveryPendingReadAndWriteThenReportsClosed) {
    Side a;
    a.Connect();
    a.Write("one");
    a.Write("two");
    a.Read(1);
    // With the two writes above, three reads are open when the transport closes, and none has been
    // answered. The close has to end each of them exactly once.
    a.Read(2);
    a.Read(3);
    a.bottom().mUpper.mClosed(hx::sl_ConnectionClosed);
    EXPECT_EQ(3u, a.reads.size());
    for (const auto& r : a.reads) EXPECT_EQ(hx::sl_ConnectionClosed, r.first);
    EXPECT_EQ((std::vector<ErrorID>{hx::sl_ConnectionClosed, hx::sl_ConnectionClosed}), a.writes);
    EXPECT_EQ(std::vector<ErrorID>{hx::sl_ConnectionClosed}, a.closes);
    EXPECT_EQ(EncLayer::NOT_STARTED, a.layer.GetReadPhase());

    // A failed write beneath is returned and its packet not kept.
    Side c;
    c.Connect();
    c.bottom().mWriteResult = hx::sl_ConnectionClosed;
    EXPECT_EQ(hx::sl_ConnectionClosed, c.Write("x"));
    // Had the failed packet been kept, this close would report it a second time through OnWrite.
    c.bottom().mUpper.mClosed(hx::sl_ConnectionClosed);
    EXPECT_TRUE(c.writes.empty());
}

TEST(EncryptionLayer, MalformedRecordsCloseWithDataContentError) {
    // (1 << 24) + 16 is the first multiple of 8 above the limit, so its size alone can refuse it.
    // 0xFFFFFFF8 is a multiple of 8 too and would be -8 as a signed 32-bit number, so it would
    // slip under a signed upper limit.
    const struct {
        const char* what;
        std::uint32_t l;
        bool goodCheck;
        bool badPad;
    } cases[] = {
        {"bad check", 8, false, false},
        {"L = 0", 0, true, false},
        {"L not a multiple of 8", 12, true, false},
        {"L above 2^24 + 8", (1u << 24) + 16, true, false},
        {"L = 0xFFFFFFF8", 0xFFFFFFF8u, true, false},
        {"wrong pad", 8, true, true},
    };
    for (const auto& c : cases) {
        Crafter craft;
        std::string record = craft.Header(c.l, c.goodCheck);
        if (c.badPad) {
            // One block whose plaintext ends in 0x00.
            record += craft.Encrypt(std::string(7, 'a') + '\0' + "1234567").substr(0, 8);
        } else {
            record += std::string(8, '\0');
        }
        Side b;
        b.Connect();
        b.Read(1);
        b.bottom().Feed(record);
        EXPECT_EQ(std::vector<ErrorID>{hx::sl_DataContentError}, b.bottom().mCloses) << c.what;
        EXPECT_TRUE(b.reads.empty()) << c.what;
        EXPECT_EQ(0u, b.layer.GetAvailable()) << c.what;
    }
    // A header block that decrypts to other than 6 bytes.
    Crafter craft;
    Side b;
    b.Connect();
    b.Read(1);
    // Seven characters and one pad byte fill the block, so the pad is valid and the block decrypts
    // to 7 bytes where a header has 6.
    b.bottom().Feed(craft.Encrypt("1234567").substr(0, 8));
    EXPECT_EQ(std::vector<ErrorID>{hx::sl_DataContentError}, b.bottom().mCloses);
}

TEST(EncryptionLayer, KeyAndIvComeFromPropertiesAndMustHaveTheirLengths) {
    // A key that is not 16 bytes, or an IV that is not 8: no connect.
    for (const std::string& properties :
         {std::string(" --netLayerCryptoKey \"0123\" --netLayerIV \"") + kIvHex + "\" ",
          std::string(" --netLayerCryptoKey \"") + kKeyHex + "\" --netLayerIV \"0011\" ",
          std::string(" --netLayerCryptoKey \"") + kKeyHex + "\" "}) {
        // The cases are a key of 2 bytes, an IV of 2 bytes and no IV at all.
        Side s;
        s.Connect(properties);
        EXPECT_TRUE(s.connects.empty()) << properties;
        EXPECT_EQ(std::vector<ErrorID>{hx::sl_DataContentError}, s.bottom().mCloses) << properties;
        EXPECT_EQ(hx::sl_WrongState, s.Write("x"));
    }

    // "netLayerIV" alone changes the IV and keeps the key; lower-case digits
    // read like upper-case; a malformed value changes nothing.
    Side a;
    // The steps start from another IV, replace it, then offer values that are not hex or have an
    // odd number of digits. b uses the defaults, so it can read the packet only if a ended up with
    // exactly kKeyHex and kIvHex.
    a.Key(std::string(" --netLayerCryptoKey \"") + kKeyHex + "\" --netLayerIV \"0000000000000000\" ");
    a.Key(" --netLayerIV \"fedcba9876543210\" --netLayerCryptoKey \"\" ");
    a.Connect(" --netLayerIV \"XYZ\" --netLayerCryptoKey \"123\" ");
    ASSERT_EQ(1u, a.connects.size());
    a.Write("payload");
    Side b;
    b.Connect();
    b.Read(7);
    b.bottom().Feed(a.bottom().mWritten.at(0));
    ASSERT_EQ(1u, b.reads.size());
    EXPECT_EQ("payload", b.reads[0].second);
}
