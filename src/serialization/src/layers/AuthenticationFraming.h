#pragma once
// The messages of the login and key-exchange handshake that an
// authentication layer runs with the session server before any data passes:
// the hello, the reply head, the client key block, the encrypted messages
// (an EncryptedBlockHeader block, then a body; L = 0: no body) and the
// bodies the client receives. Every length a peer sends is checked against
// the body it came in and against kMaxBody before anything is read.

#include <cstdint>
#include <string>
#include <vector>

#include "connection_settings/ConnectionSettings.h"
#include "layers/EncryptionHelper.h"
#include "ErrorID.h"
#include "threading/Lockable.h"
#include "mem/MemoryAtomList.h"

namespace sl {
namespace auth {

// The largest body a reply head or header block may announce.
constexpr std::uint32_t kMaxBody = 64 * 1024;
// "client_hello_" and the protocol version 5 as "%05d".
std::string ClientHello();

// Exactly eight characters, each a decimal digit.
bool IsValidSessionId(const std::string& id);
// The pair encoding: even positions as they are, each odd position the
// difference to the digit before it, modulo 10. id must be valid.
std::string EncodeSessionIdPairs(const std::string& id);
std::string DecodeSessionIdPairs(const std::string& pairs);
// The 36-byte client key block: encoded id, u16 16, key, u16 8, iv.
std::vector<std::uint8_t> ClientKeyBlock(const std::string& id, const std::uint8_t* key16, const std::uint8_t* iv8);

// A refusal's reason code to its error; logs "Failure reason code : " for
// the known codes, "Unknown reason code : " for others. Code 0 closes with
// sl_ConnectionRefused and logs nothing, so a refusal never reads as success.
hx::ErrorID getErrorByReason(int code);
// The decimal reason code in the (at most) five characters at offset; a
// text without digits gives -1.
int ParseReasonCode(const std::vector<std::uint8_t>& body, std::size_t offset);

// The 8-byte reply head: a 6-letter tag and the u16 body length.
void ParseReplyHead(const std::uint8_t* head8, std::string& tag, std::uint16_t& length);
// The tag of a decrypted body (empty when shorter than 6 bytes).
std::string BodyTag(const std::vector<std::uint8_t>& body);

// Body parsers; false when a length points past the body or a field is
// shorter than it must be.
bool ParseAccept(const std::vector<std::uint8_t>& body, std::string& serverName);
bool ParseAuthok(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& iv8, std::string& options);
bool ParseAuthgo(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& iv8);
bool ParsePwdreq(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& challenge,
                 std::vector<std::uint8_t>& salt8);

// One encrypted message (header block, then the body encrypted) appended to
// out; an empty body gives the 8-byte header block with L = 0 alone.
bool EncodeMessage(EncryptionHelper& helper, const std::vector<std::uint8_t>& body, hx::mem::MemoryAtomList& out);
// The client password message's body: u16 length, then the proof.
std::vector<std::uint8_t> PasswordBody(const std::vector<std::uint8_t>& proof);

// " --name \"value\" " for each pair, in order (AppendOption).
std::string OptionText(const std::vector<std::pair<std::string, std::string>>& options);
// Upper-case "%02X" of each byte.
std::string HexUpper(const std::uint8_t* bytes, std::size_t n);
// The server's option text rebuilt without the options this stack produces
// itself (certificateFile, netLayerCryptoKey, netLayerIV, pwdDevKey,
// pwdSalt, passwordRequired, SessionId, serverName) and without the words
// before its first option; the others are kept in order, each read back
// exactly as the server's text gave it (RewriteOptions).
std::string StripOwnOptions(const std::string& text);

// The text handed to the password callback on every request.
extern const char kPasswordRequest[];

// The client key message (u16 n, then the RSA block of the client key
// block) appended to out. Draws a fresh session key and IV into helper and
// starts both of its chains with that IV. sl_InsufficientRessources when the
// random generator fails, sl_ServerCertificateCorrupted when the RSA step
// fails; nothing is appended then.
hx::ErrorID ClientKeyMessage(EncryptionHelper& helper, const std::string& sessionId, hx::mem::MemoryAtomList& out);

// The answer to a password request: D = PBKDF2(normalised password, salt8,
// 16 bytes); the proof is the challenge encrypted under D with salt8 as IV;
// dataKey = D XOR sessionKey16. false when the derivation fails.
bool PasswordAnswer(const std::string& password, const std::vector<std::uint8_t>& challenge,
                    const std::vector<std::uint8_t>& salt8, const unsigned char* sessionKey16,
                    std::vector<std::uint8_t>& proof, std::vector<std::uint8_t>& dataKey);

// ---- the advisor and server roles ----

// "advisor_hello", the protocol version 5 as "%05d" and a zero byte (19).
std::string AdvisorHello();
// "server_hello_" (13 bytes).
std::string ServerHello();
// The key message of the advisor and server roles (u16 n, then the RSA
// block of the 28-byte block u16 16, key, u16 8, iv): like
// ClientKeyMessage, with the same fresh key and IV drawn into helper.
hx::ErrorID RoleKeyMessage(EncryptionHelper& helper, hx::mem::MemoryAtomList& out);

// The advisor's login body (46 + system info bytes): the 14-byte account
// field, the session id type, the predefined id in the pair encoding
// ("00000000" when empty or not eight digits), 1 for role 0, u16 7 and the
// 7-character login text, u16 L and the system info, the local version cut
// or filled with "0" to 10 characters, the application id's low byte. The
// account and login texts come from the settings, cut or zero-filled.
std::vector<std::uint8_t> AdvisorLoginBody(const CONNECTION_SETTINGS& settings);
// "authok" as the advisor reads it: the tag, the session id in the pair
// encoding (8 digits), u16 n and n bytes of option text, then u16 8 and
// the IV, which end the body. sessionId is decoded.
bool ParseAdvisorAuthok(const std::vector<std::uint8_t>& body, std::string& sessionId, std::string& options,
                        std::vector<std::uint8_t>& iv8);
// The key assignment: u16 k, key, u16 v, IV, an optional wait flag byte.
// The key must be 16 bytes and the IV field at least 8 (its first 8 are
// taken); wait is true only for a flag byte of 1.
bool ParseKeyAssignment(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& key16,
                        std::vector<std::uint8_t>& iv8, bool& wait);
// The advisor session key message (29 bytes): flag, u16 16, D, u16 8, S.
std::vector<std::uint8_t> AdvisorSessionKeyBody(bool flag, const std::uint8_t* d16, const std::uint8_t* s8);
bool ParseAdvisorSessionKey(const std::vector<std::uint8_t>& body, bool& flag, std::vector<std::uint8_t>& d16,
                            std::vector<std::uint8_t>& s8);
// "pwdreq" (38 bytes): tag, u16 20, challenge, u16 8, salt.
std::vector<std::uint8_t> PwdreqBody(const std::vector<std::uint8_t>& challenge20,
                                     const std::vector<std::uint8_t>& salt8);
// "authgo" (16 bytes): tag, u16 8, iv.
std::vector<std::uint8_t> AuthgoBody(const std::uint8_t* iv8);
// The client password message: u16 n, then n bytes of proof.
bool ParsePasswordMessage(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& proof);
// The proof a client that knows the password sends: the challenge
// encrypted under pwdDevKey (16 bytes) with pwdSalt (8 bytes) as IV.
bool ExpectedProof(const std::vector<std::uint8_t>& pwdDevKey, const std::vector<std::uint8_t>& pwdSalt,
                   const std::vector<std::uint8_t>& challenge, std::vector<std::uint8_t>& proof);
// Whether proof equals expected, in time independent of where they differ.
bool ProofMatches(const std::vector<std::uint8_t>& proof, const std::vector<std::uint8_t>& expected);

// The trust file for server certificates: the process option
// "--serverCAFile", empty (OpenSSL's default paths) when not given.
std::string ServerCAFile();
// Checks the certificate that helper holds against the settings' server
// entry: its pinned DER public key when the entry has one, else chain and
// dates against ServerCAFile() and the name against the entry's mCertName
// (else the entry's address, else the route's target address).
bool CheckServerCertificate(const EncryptionHelper& helper, const CONNECTION_SETTINGS& settings);

// One timer for the deadlines of every handshake under way: every fourth
// tick of the layer timer it calls expire(layer) for each handshake whose
// deadline has passed, with the handshake's lock held (a handshake whose
// lock is busy waits for the next walk). An expired handshake is removed
// before its call.
class HandshakeDeadlines {
public:
    typedef void (*Expire)(void* layer);
    // The time the deadlines are measured in. A test installs its own and
    // then walks the table itself: the layer timer's walks stop meanwhile.
    class Clock {
    public:
        virtual ~Clock() {}
        virtual std::uint64_t NowMs() const = 0;
    };
    // Adds the handshake with its deadline delayMs from now, or moves it.
    static void Set(void* layer, Expire expire, const hx::threading::Lockable* lock, std::uint64_t delayMs);
    // Removes the handshake; once this returns, no call for it runs or
    // follows. Must not be called by a thread that holds the handshake's
    // lock while another thread could be ending it.
    static void Remove(void* layer);
    // Installs clock (null: hx::time::time_ms and the layer timer's walks);
    // the caller keeps it alive until it installs another. Deadlines under
    // way keep the time they have left.
    static void UseClock(const Clock* clock);
    // Walks the table once on the calling thread.
    static void Walk();
};

// Overwrites the bytes, then empties the container.
void Wipe(std::string& text);
void Wipe(std::vector<std::uint8_t>& bytes);

}  // namespace auth
}  // namespace sl
