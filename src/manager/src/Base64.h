#pragma once
// Base64 (the RFC 4648 alphabet with "=" padding) on a single line without
// line ends, written by OpenSSL's block encoder and read through its base64
// filter.

#include <cstddef>
#include <string>
#include <vector>

namespace hx {

class SessionHandle;

// The Base64 text of length bytes of data; empty for a null pointer or a
// length of 0 or less.
std::string ConvertBinaryBlob2Base64String(const void* data, long length);
// The bytes of a one-line Base64 text, up to its end or to the first
// character that does not decode; empty for a null or empty text.
std::vector<unsigned char> ConvertBase64StringToBinaryBlob(const char* text);
// The Base64 text of length bytes of data, where a length of 0 means data is
// a NUL-terminated string. The session is not used.
std::string Base64Encode(SessionHandle* session, const void* data, std::size_t length);

}  // namespace hx
