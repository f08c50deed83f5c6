#pragma once
// The string value of the XPath engine and of path-addressed node access.
//
// A BString is an immutable byte string. Copies and slices share one
// reference-counted buffer; every operation that changes text returns a new
// string, so no buffer another string sees is ever written. A string is one
// of three things:
//  - empty: no buffer, no data, length 0 (BString::null);
//  - owned or shared: refers to a counted buffer, possibly to a slice of it;
//  - borrowed: points at characters the caller keeps alive, with no count.
//
// Counts are plain integers: a string and every string sharing its buffer
// belong to one thread at a time. Strings that many threads read at once
// (BString::null, process-wide constants) must carry no count: declare such
// constants borrowed,
//     const xtree::BString kChild("child", xtree::BString::create_borrow);
// copying, slicing, comparing or destroying them then writes nothing that
// another thread reads, so any thread may use them at any time.
//
// In the descriptions below "empty" means a length of 0; isEmpty() is a
// different, narrower test. Positions and lengths are 32-bit; a result that
// would exceed 2^31 - 1 characters throws std::bad_array_new_length (an
// allocation that cannot be made). Nothing else throws, except
// std::bad_alloc when memory runs out.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace xtree {

// True when the two bytes are equal.
bool priv_cmpchar(char a, char b);
// True when the two bytes are equal after ASCII upper-casing.
bool priv_cmpichar(char a, char b);

class BString {
public:
    // How the text constructors treat their argument.
    enum create_e {
        create_copy = 0,   // copy the characters into an owned buffer
        create_borrow = 1  // point at the caller's characters, never free them
    };

    // The empty string. Operations with an empty result return a copy of it.
    static const BString null;

    // The empty string.
    constexpr BString() noexcept : mBuffer(nullptr), mData(nullptr), mLength(0) {}
    // Shares the other string's buffer, data and length.
    BString(const BString& other) noexcept;
    BString(BString&& other) noexcept;
    // From NUL-terminated text: an owned copy (create_copy) or a borrowed view
    // (create_borrow); any other mode, or a null text, gives the empty string.
    constexpr BString(const char* text, create_e mode = create_copy)
        : mBuffer(nullptr), mData(nullptr), mLength(0) {
        if (text == nullptr) return;
        if (mode == create_borrow) {
            mLength = checkedLength(std::char_traits<char>::length(text));
            mData = mLength > 0 ? text : nullptr;
        } else if (mode == create_copy) {
            initCopy(text, std::char_traits<char>::length(text));
        }
    }
    // From the first length characters of text: an owned copy made as strncpy
    // makes it (NUL characters after a shorter source, length kept) or a
    // borrowed view of that length. A length of 0 or less, a null text or an
    // unknown mode give the empty string.
    BString(const char* text, int length, create_e mode);
    // From a writable array allocated with new[]: adopt takes ownership of it
    // (and frees it at once when it is empty); otherwise an owned copy.
    BString(char* text, bool adopt);
    explicit BString(int value);           // "%d"
    explicit BString(unsigned int value);  // "%u"
    explicit BString(double value);        // "%.6e": 1 gives 1.000000e+00
    explicit BString(float value);         // widened to double, "%.6e"
    explicit BString(char c);              // one character, also when c is NUL
    // Releases the buffer; an empty or borrowed string is left untouched.
    ~BString() {
        if (mBuffer) refDec();
    }

    // Shares the other string's buffer; assigning a string to itself keeps it.
    BString& operator=(const BString& other) noexcept;
    BString& operator=(BString&& other) noexcept;
    // An owned copy of the text; a null or empty text gives the empty string.
    // The text may point into this string.
    BString& operator=(const char* text);

    // Adds one to the count of the shared buffer, if there is one.
    void refInc() noexcept;
    // Releases this string's reference and leaves it empty.
    void refDec() noexcept;
    // Makes this string share other's buffer (as assignment does).
    void refCreate(const BString& other) noexcept;
    // As the (text, adopt) constructor, on this string. A null or empty text
    // leaves the string unchanged (an adopted empty array is freed).
    void refCreate(char* text, bool adopt);
    // Releases the current value; for n > 0 an owned buffer of n NUL characters.
    void refCreate(int n);

    int getLength() const noexcept { return mLength; }
    // True when the string holds no counted buffer: the empty string and every
    // borrowed string, but not a zero-length slice of a counted buffer.
    bool isEmpty() const noexcept { return mBuffer == nullptr; }
    // The first character. NUL-terminated only for strings that are not slices
    // (makeUnique gives a terminated copy); null for the empty string.
    const char* getAsCStr() const noexcept { return mData; }
    // The character at index, 0 <= index < length (not checked in release builds).
    char operator[](int index) const;

    // Comparison and search. Bytes are compared exactly (NUL included); the
    // IgnoreCase forms fold ASCII letters.
    // Sign of the byte comparison over the shorter length (-1 or 1); when that
    // is equal, -1 if this string is shorter, 1 if longer, 0 if as long.
    int compare(const BString& x) const;
    int compare(const char* x) const;
    int compareIgnoreCase(const BString& x) const;
    int compareIgnoreCase(const char* x) const;
    // Same length and same bytes.
    bool equals(const BString& x) const;
    bool equals(const char* x) const;
    bool equalsIgnoreCase(const BString& x) const;
    bool equalsIgnoreCase(const char* x) const;
    // True when x is empty; else whether this string starts (ends) with x.
    bool beginsWith(const BString& x) const;
    bool beginsWith(const char* x) const;
    bool beginsWithIgnoreCase(const BString& x) const;
    bool beginsWithIgnoreCase(const char* x) const;
    bool endsWith(const BString& x) const;
    bool endsWith(const char* x) const;
    bool endsWithIgnoreCase(const BString& x) const;
    bool endsWithIgnoreCase(const char* x) const;
    // Whole-string match against a pattern where "*" matches any run and "?"
    // any one character; false when this string or the pattern is empty.
    bool equalsWildCard(const BString& pattern) const;
    bool equalsWildCard(const char* pattern) const;
    bool equalsWildCardIgnoreCase(const BString& pattern) const;
    bool equalsWildCardIgnoreCase(const char* pattern) const;
    // Index of the first x beginning at or after start (negative start counts
    // as 0); -1 when either string is empty, start is past the last character
    // or there is none.
    int findPos(const BString& x, int start = 0) const;
    int findPos(const char* x, int start = 0) const;
    int findPosIgnoreCase(const BString& x, int start = 0) const;
    int findPosIgnoreCase(const char* x, int start = 0) const;
    // Index of the last x that ends at or before index end (exclusive): -1 for
    // the whole string, other negative values mean 0, values past the length
    // mean the length; -1 when nothing is found or either string is empty.
    int findPosR(const BString& x, int end = -1) const;
    int findPosR(const char* x, int end = -1) const;
    int findPosRIgnoreCase(const BString& x, int end = -1) const;
    int findPosRIgnoreCase(const char* x, int end = -1) const;
    // Non-overlapping occurrences of x, scanning from the left; 0 when either
    // string is empty.
    int count(const BString& x) const;
    int count(const char* x) const;
    int countIgnoreCase(const BString& x) const;
    int countIgnoreCase(const char* x) const;

    // Slices: views into this string's buffer, never copies. An empty result
    // is the empty string, except that the trims give a zero-length slice.
    // count characters from start; start is clamped to 0..length, count -1
    // means the rest, other negative counts give empty, count is clamped.
    BString subString(int start, int count = -1) const;
    // The first (last) n characters; n <= 0 gives empty, n > length all.
    BString left(int n) const;
    BString right(int n) const;
    BString stripFromLeft(int n) const;   // subString(n, -1)
    BString stripFromRight(int n) const;  // left(length - n)
    // Without leading, trailing or both kinds of ASCII white space.
    BString trimLeft() const;
    BString trimRight() const;
    BString trim() const;

    // Producing operations: each result is a new owned, NUL-terminated buffer
    // unless stated otherwise. A result is cut at its first NUL character, and
    // a result of length 0 is the empty string.
    // This string followed by x; an empty receiver gives x itself (shared).
    BString operator+(const BString& x) const;
    // This string followed by the text; an empty receiver gives a copy of it.
    BString operator+(const char* text) const;
    BString& operator+=(const BString& x);
    BString& operator+=(const char* text);
    // x inserted before index pos (clamped to 0..length).
    BString insert(const BString& x, int pos) const;
    // Without count characters from start (clamped to 0..length-1); a count of
    // 0 or less gives this string itself (shared).
    BString remove(int start, int count) const;
    // Every non-overlapping x removed (replaced by y). No occurrence gives a
    // copy; an empty receiver or an empty x gives the empty string.
    BString removeAll(const BString& x) const;
    BString removeAll(const char* x) const;
    BString removeAllIgnoreCase(const BString& x) const;
    BString removeAllIgnoreCase(const char* x) const;
    BString replaceAll(const BString& x, const BString& y) const;
    BString replaceAll(const char* x, const char* y) const;
    BString replaceAllIgnoreCase(const BString& x, const BString& y) const;
    BString replaceAllIgnoreCase(const char* x, const char* y) const;
    // ASCII letters lowered (raised).
    BString toLower() const;
    BString toUpper() const;
    // The bytes in reverse order.
    BString reverse() const;
    // An owned, terminated copy.
    BString makeUnique() const;
    // n copies of c; n < 1 or c NUL gives the empty string.
    static BString fill(int n, char c);
    // Filled with c on the left (right) up to width; this string itself
    // (shared) when it is as wide already.
    BString padLeft(int width, char c) const;
    BString padRight(int width, char c) const;

    // printf-style text of at most 510 characters (longer output is cut),
    // formatted in the C locale whatever the process locale is.
    static BString format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    // The same, with at most size - 1 characters.
    static BString format(int size, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Both forms with the format given as a BString.
    template <class F, class... A, class = std::enable_if_t<std::is_same<F, BString>::value>>
    static BString format(const F& fmt, A... values) {
        BString f = fmt.makeUnique();
        return format(f.getAsCStr(), values...);
    }
    template <class F, class... A, class = std::enable_if_t<std::is_same<F, BString>::value>>
    static BString format(int size, const F& fmt, A... values) {
        BString f = fmt.makeUnique();
        return format(size, f.getAsCStr(), values...);
    }

    // This string with its lowest positive placeholder "{n}" replaced by text
    // everywhere; text appended when the string holds no "{". See priv_arg.
    BString arg(const char* text) const;
    BString arg(const BString& text) const;

    // Number conversions read at most the first 129 characters, in the C
    // locale, as strtol and strtod do (leading white space, sign, prefixes).
    // strtol of the text, saturated to the int range; 0 when nothing converts.
    int getAsInt(int base = 10) const;
    double getAsDouble() const;
    // strtod narrowed to float (out-of-range values become infinities).
    float getAsFloat() const;
    // True when the whole text (not empty, at most 129 characters) converts;
    // for isValidInt the value must also fit into an int.
    bool isValidInt(int base = 10) const;
    bool isValidDouble() const;
    bool isValidFloat() const;

private:
    struct Buffer;

    // Throws when n cannot be a string length.
    static constexpr std::int32_t checkedLength(std::size_t n) {
        return n > static_cast<std::size_t>(INT32_MAX) ? throwTooLong() : static_cast<std::int32_t>(n);
    }
    [[noreturn]] static std::int32_t throwTooLong();
    // Makes this (empty) string an owned copy of n characters of text.
    void initCopy(const char* text, std::size_t n);
    // A string that owns buf (n characters allocated) and ends at its first NUL.
    static BString adopt(Buffer* buf, std::int32_t n);
    // A view of length characters at data inside this string's buffer.
    BString slice(const char* data, std::int32_t length) const;
    // Every byte passed through map.
    BString mapped(char (*map)(char)) const;
    // Every non-overlapping x replaced by y.
    BString replaceImpl(const BString& x, const BString& y, bool ignoreCase) const;
    static BString vformat(int limit, const char* fmt, va_list values);

    Buffer* mBuffer;      // counted buffer; null for empty and borrowed strings
    const char* mData;    // first character of this string
    std::int32_t mLength; // characters of this string

    friend BString priv_arg(const BString& s, const char* text, int n);
};

// text followed by right.
BString operator+(const char* text, const BString& right);

// s with its lowest placeholder "{n}" (n > 0, "{{" skipped) replaced by the n
// characters of text wherever it stands; when s holds no "{", s followed by text.
BString priv_arg(const BString& s, const char* text, int n);

}  // namespace xtree
