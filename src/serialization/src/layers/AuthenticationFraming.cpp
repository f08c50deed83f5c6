/*
 * Builds and parses the byte messages of the login handshake, derives and checks the password
 * proof, judges the server's certificate and ends handshakes that take too long. The key messages
 * draw a fresh key and IV into an EncryptionHelper and send them RSA-encrypted; reply bodies are
 * told apart by BodyTag and then read by the matching Parse function, which fills its outputs only
 * on success. The body parsers work on one whole message and keep nothing between calls. The
 * deadlines do share state: one table per process, guarded by one mutex and walked by a single
 * layer timer, or by a test that has installed its own clock.
 */
#include "layers/AuthenticationFraming.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <openssl/crypto.h>

#include "layers/EncryptionLayer.h"
#include "FullLog.h"
#include "stack/StackProperties.h"
#include "command_line/CommandLineInterface.h"
#include "mem/CheckedReader.h"
#include "time/Clock.h"
#include "time/LayerTimer.h"

namespace sl {
namespace auth {

namespace {

// One known reason code, the error reported for it and the text that goes to the log.
struct Reason {
    int code;
    hx::ErrorID error;
    const char* message;
};
// Searched from the front by getErrorByReason. A code without a row, such as 10, is logged as
// unknown and becomes sl_ConnectionRefused.
const Reason kReasons[] = {
    {6, hx::sl_ArchaicProtocollType, "archaic protocol version!!"},
    {7, hx::sl_WrongID, "server does not know this sessionID!!"},
    {8, hx::sl_SessionBusy, "the session is already busy!!"},
    {9, hx::sl_TooManyHoldingConnections, "too many holding connections!!"},
    {11, hx::sl_FixedSessionIdAlreadyInUse,
     "Fixed Session Id requested, but already a session running with this id!"},
};

hx::mem::MemoryAtomList listOf(const std::vector<std::uint8_t>& body) {
    hx::mem::MemoryAtomList list;
    list.push_back(body.data(), static_cast<std::uint32_t>(body.size()));
    return list;
}

// A reader over a copy of body.
struct BodyReader {
    // Must stay declared before reader: members are initialised in declaration order, and reader
    // is constructed over list.
    hx::mem::MemoryAtomList list;
    hx::mem::CheckedReader reader;
    explicit BodyReader(const std::vector<std::uint8_t>& body) : list(listOf(body)), reader(list) {}
    // Moves on by reading into a buffer that is thrown away, so skipping past the end of the body
    // fails like any other read.
    bool Skip(std::uint32_t n) {
        std::vector<std::uint8_t> sink(n);
        return n == 0 || reader.Read(sink.data(), n);
    }
    // Reads into a local vector first, so out keeps its old content when the body is too short. A
    // count of 0 succeeds and gives an empty vector.
    bool Bytes(std::vector<std::uint8_t>& out, std::uint32_t n) {
        std::vector<std::uint8_t> bytes(n);
        if (n && !reader.Read(bytes.data(), n)) return false;
        out.swap(bytes);
        return true;
    }
    // u16 n, then n bytes.
    bool Field(std::vector<std::uint8_t>& out) {
        std::uint16_t n = 0;
        return reader.ReadU16(n) && Bytes(out, n);
    }
};

// Accepts a field longer than eight bytes and ignores the rest; a shorter one is refused and
// leaves out8 as it was.
bool firstEight(const std::vector<std::uint8_t>& field, std::vector<std::uint8_t>& out8) {
    if (field.size() < 8) return false;
    out8.assign(field.begin(), field.begin() + 8);
    return true;
}

}  // namespace

// Gives "client_hello_00005", 18 characters without a terminator; the version is padded to five
// digits, which fit the buffer with their zero.
std::string ClientHello() {
    char version[8];
    std::snprintf(version, sizeof version, "%05d", 5);
    return std::string("client_hello_") + version;
}

// Exactly eight ASCII digits. The pair coding below does digit arithmetic, so callers check ids
// with this before relying on its result.
bool IsValidSessionId(const std::string& id) {
    if (id.size() != 8) return false;
    for (char c : id)
        if (c < '0' || c > '9') return false;
    return true;
}

// Replaces each second digit by its difference from the digit before it, modulo 10; the first
// digit of each pair stays. "12345678" becomes "11315171". The added 10 keeps the difference from
// going negative: "90" gives (0 - 9 + 10) % 10 = 1, so "91".
std::string EncodeSessionIdPairs(const std::string& id) {
    std::string out(id);
    for (std::size_t i = 1; i < out.size(); i += 2)
        out[i] = static_cast<char>('0' + ((id[i] - id[i - 1] + 10) % 10));
    return out;
}

// Undoes EncodeSessionIdPairs by adding the unchanged first digit of each pair back: "91" gives (9
// + 1) % 10 = 0, so "90". The result is again digits only if the input was.
std::string DecodeSessionIdPairs(const std::string& pairs) {
    std::string out(pairs);
    for (std::size_t i = 1; i < out.size(); i += 2)
        out[i] = static_cast<char>('0' + ((pairs[i - 1] - '0' + pairs[i] - '0') % 10));
    return out;
}

// The plain block that ClientKeyMessage has encrypted: 8 id characters, then the key and the IV,
// each behind its length as a u16 with the low byte first. That makes 8 + 2 + 16 + 2 + 8 = 36
// bytes.
std::vector<std::uint8_t> ClientKeyBlock(const std::string& id, const std::uint8_t* key16, const std::uint8_t* iv8) {
    const std::string pairs = EncodeSessionIdPairs(id);
    std::vector<std::uint8_t> block(pairs.begin(), pairs.end());
    // Keeps the key at a fixed offset: an id of another length is cut to eight characters or
    // filled up with '0'.
    block.resize(8, '0');
    block.push_back(16);
    block.push_back(0);
    block.insert(block.end(), key16, key16 + 16);
    block.push_back(8);
    block.push_back(0);
    block.insert(block.end(), iv8, iv8 + 8);
    return block;
}

// Code 0 means a refusal without a particular reason and is not logged here. The -1 that
// ParseReasonCode returns for a missing number matches no row and ends as an unknown code.
hx::ErrorID getErrorByReason(int code) {
    if (code == 0) return hx::sl_ConnectionRefused;
    for (const Reason& r : kReasons) {
        if (r.code == code) {
            HX_LOG(hx::LogError) << "Failure reason code : " << code << ", " << r.message << std::endl;
            return r.error;
        }
    }
    HX_LOG(hx::LogError) << "Unknown reason code : " << code << std::endl;
    return hx::sl_ConnectionRefused;
}

// Reads a decimal number from at most five characters starting at offset, where a minus sign
// counts as one of the five. "00007" gives 7 and "-0012" gives -12. Reading stops at the first
// character that is no digit; with no digit at all the result is -1. Five digits cannot overflow
// value.
int ParseReasonCode(const std::vector<std::uint8_t>& body, std::size_t offset) {
    if (offset >= body.size()) return -1;
    const std::size_t end = std::min(body.size(), offset + 5);
    std::size_t i = offset;
    bool negative = false;
    if (body[i] == '-') {
        negative = true;
        ++i;
    }
    int value = 0;
    bool any = false;
    for (; i < end && body[i] >= '0' && body[i] <= '9'; ++i) {
        value = value * 10 + (body[i] - '0');
        any = true;
    }
    if (!any) return -1;
    return negative ? -value : value;
}

// head8 must point at eight readable bytes: a six-character tag and the length, low byte first.
// Length bytes 0x24 0x01 give 0x0124, that is 292.
void ParseReplyHead(const std::uint8_t* head8, std::string& tag, std::uint16_t& length) {
    tag.assign(reinterpret_cast<const char*>(head8), 6);
    length = static_cast<std::uint16_t>(head8[6] | (head8[7] << 8));
}

// The parsers below that skip six bytes do not compare them, so the caller has to pick the parser
// by this tag. A body too short for a tag gives an empty string, which equals no real tag.
std::string BodyTag(const std::vector<std::uint8_t>& body) {
    if (body.size() < 6) return std::string();
    return std::string(body.begin(), body.begin() + 6);
}

// Layout: tag, then the server name as a counted field. Bytes after the name are ignored.
bool ParseAccept(const std::vector<std::uint8_t>& body, std::string& serverName) {
    BodyReader r(body);
    std::vector<std::uint8_t> name;
    if (!r.Skip(6) || !r.Field(name)) return false;
    serverName.assign(name.begin(), name.end());
    return true;
}

// Layout: tag, IV field, option text field. firstEight stands last in the condition, so a body
// that breaks off anywhere leaves both outputs untouched.
bool ParseAuthok(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& iv8, std::string& options) {
    BodyReader r(body);
    std::vector<std::uint8_t> ivField, text;
    if (!r.Skip(6) || !r.Field(ivField) || !r.Field(text) || !firstEight(ivField, iv8)) return false;
    options.assign(text.begin(), text.end());
    return true;
}

bool ParseAuthgo(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& iv8) {
    BodyReader r(body);
    std::vector<std::uint8_t> ivField;
    return r.Skip(6) && r.Field(ivField) && firstEight(ivField, iv8);
}

// Reads what PwdreqBody writes: tag, challenge field, salt field. The challenge may have any
// length, while the salt needs at least eight bytes.
bool ParsePwdreq(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& challenge,
                 std::vector<std::uint8_t>& salt8) {
    BodyReader r(body);
    std::vector<std::uint8_t> c, salt;
    if (!r.Skip(6) || !r.Field(c) || !r.Field(salt) || !firstEight(salt, salt8)) return false;
    challenge.swap(c);
    return true;
}

// An empty body has no payload to encrypt, so it goes out as a bare header with length 0 instead
// of a record.
bool EncodeMessage(EncryptionHelper& helper, const std::vector<std::uint8_t>& body, hx::mem::MemoryAtomList& out) {
    if (body.empty()) return encryption::EncodeHeader(helper, 0, out);
    hx::mem::MemoryAtomList payload;
    payload.push_back(body.data(), static_cast<std::uint32_t>(body.size()));
    return encryption::EncodeRecord(helper, payload, out) == hx::NoError;
}

// The proof behind its u16 length, low byte first, without a tag; ParsePasswordMessage reads the
// same form. The length field holds sizes up to 65535.
std::vector<std::uint8_t> PasswordBody(const std::vector<std::uint8_t>& proof) {
    std::vector<std::uint8_t> body;
    body.push_back(static_cast<std::uint8_t>(proof.size()));
    body.push_back(static_cast<std::uint8_t>(proof.size() >> 8));
    body.insert(body.end(), proof.begin(), proof.end());
    return body;
}

std::string OptionText(const std::vector<std::pair<std::string, std::string>>& options) {
    std::string text;
    for (const auto& o : options) AppendOption(text, o.first, {o.second});
    return text;
}

// Two digits per byte, high half first, leading zeros kept: 0x0F gives "0F".
std::string HexUpper(const std::uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string StripOwnOptions(const std::string& text) {
    return RewriteOptions(text, {"certificateFile", "netLayerCryptoKey", "netLayerIV", "pwdDevKey", "pwdSalt",
                                "passwordRequired", "SessionId", "serverName"});
}

const char kPasswordRequest[] = "00000001";

namespace {

// Draws a fresh key and IV into helper, starts both chains with the IV and
// appends u16 n and the RSA block of the block that makeBlock builds.
template <class MakeBlock>
hx::ErrorID keyMessage(EncryptionHelper& helper, hx::mem::MemoryAtomList& out, MakeBlock&& makeBlock) {
    // The two random draws and both chain starts come before makeBlock, so the peer gets exactly
    // the key and IV this helper already runs on. On failure out is untouched, but the helper may
    // already hold the new key.
    unsigned char iv[EncryptionHelper::kBlockLength];
    if (!helper.setRandomkey(EncryptionHelper::kKeyLength) || !EncryptionHelper::generateRandomKey(iv, sizeof iv))
        return hx::sl_InsufficientRessources;
    if (!helper.initCipherEncrypt_cbc(iv) || !helper.initCipherDecrypt_cbc(iv)) return hx::sl_InsufficientRessources;
    std::vector<std::uint8_t> block = makeBlock(helper.getCryptoKey(), iv);
    std::memset(iv, 0, sizeof iv);
    std::vector<unsigned char> rsa;
    int n = -1;
    const int ok = helper.encryptServerPublic(rsa, block.data(), static_cast<int>(block.size()), &n);
    // The block holds the key and IV in the clear and is no longer needed once encrypted, so it is
    // wiped before the result is judged, on success and failure alike.
    Wipe(block);
    // A failed encryption sends nothing: there is no block to send.
    if (!ok || n <= 0 || n > 0xFFFF) return hx::sl_ServerCertificateCorrupted;
    const std::uint8_t length[2] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    out.push_back(length, 2);
    out.push_back(rsa.data(), static_cast<std::uint32_t>(n));
    return hx::NoError;
}

void putU16(std::vector<std::uint8_t>& out, std::size_t n) {
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
}

// The write side of BodyReader::Field. n must fit in 16 bits, because putU16 keeps only the low
// two bytes while all n bytes are appended.
void putField(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t n) {
    putU16(out, n);
    out.insert(out.end(), bytes, bytes + n);
}

// text cut or filled with fill to exactly n characters.
void putFixed(std::vector<std::uint8_t>& out, const std::string& text, std::size_t n, char fill) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(i < text.size() ? text[i] : fill));
}

}  // namespace

hx::ErrorID ClientKeyMessage(EncryptionHelper& helper, const std::string& sessionId, hx::mem::MemoryAtomList& out) {
    return keyMessage(helper, out, [&](const std::uint8_t* key, const std::uint8_t* iv) {
        return ClientKeyBlock(sessionId, key, iv);
    });
}

// Sends the same two fields as ClientKeyBlock but without the session id in front;
// ParseKeyAssignment can read this form.
hx::ErrorID RoleKeyMessage(EncryptionHelper& helper, hx::mem::MemoryAtomList& out) {
    return keyMessage(helper, out, [](const std::uint8_t* key, const std::uint8_t* iv) {
        std::vector<std::uint8_t> block;
        putField(block, key, EncryptionHelper::kKeyLength);
        putField(block, iv, EncryptionHelper::kBlockLength);
        return block;
    });
}

// The zero at the end is part of the message, 19 characters in all. It is added as a string of one
// character because appending the literal "\0" would add nothing.
std::string AdvisorHello() {
    char version[8];
    std::snprintf(version, sizeof version, "%05d", 5);
    return std::string("advisor_hello") + version + std::string(1, '\0');
}

std::string ServerHello() { return "server_hello_"; }

// Fixed positions up to the system info: account at 0, id type at 14, coded session id at 15, role
// byte at 23, the count 7 at 24, login text at 26, info length at 33. The info follows at 35, then
// ten version characters and one application byte, so an empty info gives 46 bytes. The order and
// widths are the message format; changing one moves everything after it.
std::vector<std::uint8_t> AdvisorLoginBody(const CONNECTION_SETTINGS& settings) {
    std::vector<std::uint8_t> body;
    putFixed(body, settings.advisorAccount, 14, '\0');
    body.push_back(static_cast<std::uint8_t>(settings.session_id_type));
    const std::string& id = settings.predef_session_id;
    // An id that is not eight digits is sent as "00000000", so the field keeps its width and holds
    // digits only.
    putFixed(body, IsValidSessionId(id) ? EncodeSessionIdPairs(id) : std::string(), 8, '0');
    // The byte is inverted against the setting: role 0 sends 1, and other roles send 0.
    body.push_back(settings.role == 0 ? 1 : 0);
    putU16(body, 7);
    putFixed(body, settings.advisorLoginText, 7, '\0');
    const std::string& info = settings.system_info;
    // The info is cut to 65535 bytes so that its u16 count matches what follows.
    putField(body, reinterpret_cast<const std::uint8_t*>(info.data()), std::min<std::size_t>(info.size(), 0xFFFF));
    // Filled on the right with the character '0', not with zero bytes: "7.0" becomes "7.00000000".
    putFixed(body, settings.local_version, 10, '0');
    body.push_back(static_cast<std::uint8_t>(settings.application_id));
    return body;
}

// Here the option text comes before the IV, the reverse of ParseAuthok, and the IV must be exactly
// eight bytes. The coded id is checked for digits before decoding, since the decoder's arithmetic
// assumes them.
bool ParseAdvisorAuthok(const std::vector<std::uint8_t>& body, std::string& sessionId, std::string& options,
                        std::vector<std::uint8_t>& iv8) {
    BodyReader r(body);
    std::vector<std::uint8_t> pairs, text, ivField;
    if (!r.Skip(6) || !r.Bytes(pairs, 8) || !r.Field(text) || !r.Field(ivField) || ivField.size() != 8) return false;
    const std::string id(pairs.begin(), pairs.end());
    if (!IsValidSessionId(id)) return false;
    sessionId = DecodeSessionIdPairs(id);
    options.assign(text.begin(), text.end());
    iv8.swap(ivField);
    return true;
}

// The body carries no tag. The key must have exactly kKeyLength bytes, while a longer IV field is
// cut to eight.
bool ParseKeyAssignment(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& key16,
                        std::vector<std::uint8_t>& iv8, bool& wait) {
    BodyReader r(body);
    std::vector<std::uint8_t> key, ivField;
    if (!r.Field(key) || key.size() != EncryptionHelper::kKeyLength || !r.Field(ivField) || !firstEight(ivField, iv8))
        return false;
    std::uint8_t flag = 0;
    // The flag byte is optional: a body that ends after the IV still parses and gives wait =
    // false. Values other than 1 also count as false.
    wait = r.reader.Read(&flag, 1) && flag == 1;
    key16.swap(key);
    return true;
}

// Written without a tag: the flag byte comes first, then two counted fields. d16 and s8 must point
// at kKeyLength and kBlockLength readable bytes.
std::vector<std::uint8_t> AdvisorSessionKeyBody(bool flag, const std::uint8_t* d16, const std::uint8_t* s8) {
    std::vector<std::uint8_t> body(1, flag ? 1 : 0);
    putField(body, d16, EncryptionHelper::kKeyLength);
    putField(body, s8, EncryptionHelper::kBlockLength);
    return body;
}

// The flag byte is required here, unlike the trailing one in ParseKeyAssignment. Only the value 1
// counts as true.
bool ParseAdvisorSessionKey(const std::vector<std::uint8_t>& body, bool& flag, std::vector<std::uint8_t>& d16,
                            std::vector<std::uint8_t>& s8) {
    BodyReader r(body);
    std::uint8_t f = 0;
    std::vector<std::uint8_t> d, s;
    if (!r.reader.Read(&f, 1) || !r.Field(d) || d.size() != EncryptionHelper::kKeyLength || !r.Field(s) ||
        !firstEight(s, s8))
        return false;
    flag = f == 1;
    d16.swap(d);
    return true;
}

std::vector<std::uint8_t> PwdreqBody(const std::vector<std::uint8_t>& challenge20,
                                     const std::vector<std::uint8_t>& salt8) {
    std::vector<std::uint8_t> body{'p', 'w', 'd', 'r', 'e', 'q'};
    putField(body, challenge20.data(), challenge20.size());
    putField(body, salt8.data(), salt8.size());
    return body;
}

std::vector<std::uint8_t> AuthgoBody(const std::uint8_t* iv8) {
    std::vector<std::uint8_t> body{'a', 'u', 't', 'h', 'g', 'o'};
    putField(body, iv8, EncryptionHelper::kBlockLength);
    return body;
}

// Bytes after the proof are ignored. An empty proof parses too; it is ProofMatches that turns it
// down.
bool ParsePasswordMessage(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& proof) {
    BodyReader r(body);
    return r.Field(proof);
}

// Repeats the encryption step of PasswordAnswer from the stored derived key and salt, so the
// checking side needs no password. Both sides get the same bytes when key, salt and challenge
// agree.
bool ExpectedProof(const std::vector<std::uint8_t>& pwdDevKey, const std::vector<std::uint8_t>& pwdSalt,
                   const std::vector<std::uint8_t>& challenge, std::vector<std::uint8_t>& proof) {
    if (pwdDevKey.size() != EncryptionHelper::kKeyLength || pwdSalt.size() != EncryptionHelper::kBlockLength)
        return false;
    EncryptionHelper check;
    std::vector<unsigned char> out;
    int n = 0;
    if (!check.setKey(pwdDevKey.data(), EncryptionHelper::kKeyLength) || !check.initCipherEncrypt_cbc(pwdSalt.data()) ||
        !check.initCipherDecrypt_cbc(pwdSalt.data()) ||
        !check.encryptUpdate_cbc(out, challenge.data(), static_cast<int>(challenge.size()), &n) || n <= 0)
        return false;
    proof.assign(out.begin(), out.begin() + n);
    return true;
}

// An empty expected value matches nothing, so an expected proof that was never computed cannot be
// met by an empty answer. The sizes are compared first because CRYPTO_memcmp reads the same count
// from both; its running time does not depend on where the bytes differ.
bool ProofMatches(const std::vector<std::uint8_t>& proof, const std::vector<std::uint8_t>& expected) {
    return !expected.empty() && proof.size() == expected.size() &&
           CRYPTO_memcmp(proof.data(), expected.data(), expected.size()) == 0;
}

// The salt serves twice: it goes into the key derivation and is the IV that encrypts the
// challenge. The encrypted challenge becomes proof, and the derived key combined with the session
// key becomes dataKey. Both outputs change only when the proof was made.
bool PasswordAnswer(const std::string& password, const std::vector<std::uint8_t>& challenge,
                    const std::vector<std::uint8_t>& salt8, const unsigned char* sessionKey16,
                    std::vector<std::uint8_t>& proof, std::vector<std::uint8_t>& dataKey) {
    if (salt8.size() != EncryptionHelper::kBlockLength) return false;
    std::string normalized = EncryptionHelper::normalizePassword(password);
    std::vector<unsigned char> derived;
    const bool ok = EncryptionHelper::derive_pkcs5_key(derived, normalized.data(), salt8.data(),
                                                       EncryptionHelper::kKeyLength,
                                                       static_cast<int>(normalized.size()),
                                                       static_cast<int>(salt8.size())) == 1;
    // Wiped before ok is looked at, so the normalized password is cleared on the failure path as
    // well.
    Wipe(normalized);
    if (!ok) return false;
    EncryptionHelper proofHelper;
    std::vector<unsigned char> out;
    int n = 0;
    bool proved = proofHelper.setKey(derived.data(), static_cast<int>(derived.size())) &&
                  proofHelper.initCipherEncrypt_cbc(salt8.data()) && proofHelper.initCipherDecrypt_cbc(salt8.data()) &&
                  proofHelper.encryptUpdate_cbc(out, challenge.data(), static_cast<int>(challenge.size()), &n);
    if (proved) {
        proof.assign(out.begin(), out.begin() + n);
        EncryptionHelper::combineKeys(dataKey, derived.data(), sessionKey16, EncryptionHelper::kKeyLength);
    }
    Wipe(derived);
    return proved;
}

// Registers the option with an empty default before looking it up. The lock stays held until the
// value has been copied into the returned string.
std::string ServerCAFile() {
    hx::commandLineInterface* options = hx::commandLineInterface::GlobalInstance(nullptr, 0, nullptr);
    if (!options) return std::string();
    hx::threading::Lock guard(*options);
    options->addArgument("serverCAFile", "The file of the certificate authorities that sign session servers.",
                         hx::CL_UNIQUE, hx::cLArgString(""));
    const hx::CL_CLUSTER* found = options->getArgumentList("serverCAFile", 0, nullptr);
    if (!found || found->mValues.empty() || !found->mValues[0].get()) return std::string();
    return found->mValues[0]->mStringValue;
}

// Picks one of three checks. An entry with a public key is decided by that key alone, and a
// mismatch does not fall back to the authorities. An entry without one is checked against the CA
// file and its certificate name, or its server address when that name is empty. With no entry for
// the id, the expected name is the target address.
bool CheckServerCertificate(const EncryptionHelper& helper, const CONNECTION_SETTINGS& settings) {
    static const std::vector<std::uint8_t> none;
    const ServerListEntry* entry = FindServerEntry(settings.server_map, settings.server_id);
    std::string host = settings.network_settings.target_address;
    if (entry) {
        if (!entry->mPublicKey.empty())
            return helper.verifyServerCertificate(entry->mPublicKey, std::string(), std::string()) == 1;
        host = !entry->mCertName.empty() ? entry->mCertName : entry->mServerAddress;
    }
    return helper.verifyServerCertificate(none, ServerCAFile(), host) == 1;
}

namespace {

// What to call when a handshake runs out of time. lock may be null, and then expire runs without
// one; at is in milliseconds on the clock of DeadlineTable::now.
struct Deadline {
    HandshakeDeadlines::Expire expire;
    const hx::threading::Lockable* lock;
    std::uint64_t at;
};

// State shared by the timer, the handshakes and tests; its members, the clock included, are used
// only while mutex is held.
struct DeadlineTable {
    // Recursive: an expiry may end its handshake (and remove it) at once.
    std::recursive_mutex mutex;
    // Keyed by the layer's address, so a layer has at most one deadline.
    std::map<void*, Deadline> entries;
    hx::LayerTimer* timer = nullptr;
    unsigned int id = hx::LayerTimer::INVALID_HANDLE;
    // A test's clock; null for the process clock.
    const HandshakeDeadlines::Clock* clock = nullptr;

    std::uint64_t now() const { return clock ? clock->NowMs() : hx::time::time_ms(); }
};

DeadlineTable& deadlines() {
    // Never destroyed: the timer thread may walk it while the process ends.
    static DeadlineTable* table = new DeadlineTable;
    return *table;
}

// Calls expire for each due entry; the caller holds the table's mutex. The layer's lock is only
// tried, never waited for: a thread that holds it may itself be waiting for the mutex in Set or
// Remove, and waiting here would deadlock. An entry whose lock is busy stays for a later walk.
void walkTable(DeadlineTable& table) {
    const std::uint64_t now = table.now();
    for (auto it = table.entries.begin(); it != table.entries.end();) {
        const Deadline entry = it->second;
        if (now < entry.at || (entry.lock && !entry.lock->tryacquire_write())) {
            ++it;
            continue;
        }
        void* layer = it->first;
        // Removed before the call, so that expire may remove the layer again or set a new deadline
        // without it being erased afterwards. The lock is released after expire returns, so it has
        // to outlive that call.
        it = table.entries.erase(it);
        entry.expire(layer);
        if (entry.lock) entry.lock->release();
        // The call may have changed the table.
        it = table.entries.upper_bound(layer);
    }
}

void walkDeadlines(void*, const unsigned long long&) {
    DeadlineTable& table = deadlines();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    // Under a test's clock only the test walks.
    if (!table.clock) walkTable(table);
    // With no deadline left the walk sleeps (a minute at most) until Set
    // wakes it.
    if (table.entries.empty() && table.timer)
        table.timer->DeferTimer(table.id, std::max(1u, 60000000u / std::max(1u, table.timer->GetTickQs())));
}

}  // namespace

// A second call for the same layer replaces its deadline. A layer timer must exist by now, because
// the walk is registered through it; if another one has taken its place, the walk is registered
// again there.
void HandshakeDeadlines::Set(void* layer, Expire expire, const hx::threading::Lockable* lock, std::uint64_t delayMs) {
    DeadlineTable& table = deadlines();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    table.entries[layer] = Deadline{expire, lock, table.now() + delayMs};
    // One timer for all, registered with the layer timer that runs now.
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    if (timer != table.timer || table.id == hx::LayerTimer::INVALID_HANDLE) {
        table.timer = timer;
        table.id = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &walkDeadlines, nullptr, 4, nullptr,
                                   "HandshakeDeadlines::walk");
    } else if (table.entries.size() == 1) {
        // The first deadline: the walk may sleep.
        timer->WakeTimer(table.id);
    }
}

// Harmless for a layer without a deadline. Taking the mutex also waits for a walk on another
// thread, so once this returns no expire call for the layer is still running, unless Remove was
// called from within that expire.
void HandshakeDeadlines::Remove(void* layer) {
    DeadlineTable& table = deadlines();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    table.entries.erase(layer);
}

// Null goes back to the process clock. With before = 1000, after = 50 and a deadline at 1500, the
// 500 ms left give a new deadline at 550; an overdue one is set to after and is due at the next
// walk.
void HandshakeDeadlines::UseClock(const Clock* clock) {
    DeadlineTable& table = deadlines();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    // The deadlines keep the time they have left.
    const std::uint64_t before = table.now();
    table.clock = clock;
    const std::uint64_t after = table.now();
    for (auto& entry : table.entries) entry.second.at = after + (entry.second.at > before ? entry.second.at - before : 0);
}

// Runs one pass on the calling thread. Under a test's clock the timer does not walk, so deadlines
// expire only through this call.
void HandshakeDeadlines::Walk() {
    DeadlineTable& table = deadlines();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    walkTable(table);
}

// Writes through a volatile pointer so the compiler cannot drop the stores as dead before clear.
// Only the current characters are overwritten, not copies made elsewhere.
void Wipe(std::string& text) {
    volatile char* p = &text[0];
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

void Wipe(std::vector<std::uint8_t>& bytes) {
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

}  // namespace auth
}  // namespace sl
