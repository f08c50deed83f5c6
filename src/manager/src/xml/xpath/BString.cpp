/*
 * Implements a counted byte string in which several strings can share one buffer. A string is a
 * pointer to characters, a length, and the Buffer that keeps the characters alive; without a
 * Buffer they are borrowed and must outlive the string. Copies, slices and trims share the buffer,
 * while operations that produce new text fill a fresh Buffer and pass it to adopt, which ends the
 * result at the first NUL. Comparison and search work on explicit lengths through helpers that
 * take an ignoreCase switch. Numbers are read, and text is formatted, under the C locale where it
 * is available.
 */
#include "xml/xpath/BString.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>
#include <utility>

#include "Check.h"

namespace xtree {

// The counted storage behind owned strings: the count, then (for buffers we
// allocate) the characters in the same allocation, or an adopted new[] array.
struct BString::Buffer {
    // A plain integer, not an atomic one, so strings that share a buffer must not be copied or
    // destroyed on different threads at the same time.
    std::int32_t refs;
    bool adopted;
    char* chars;

    // A buffer for n characters plus the terminator, with one reference.
    static Buffer* create(std::int32_t n) {
        // Header and characters come from one char array, with the characters starting right
        // behind the header. The extra byte is for the terminator, so n = 5 takes sizeof(Buffer) +
        // 6 bytes. Characters 0 to n - 1 are left unset for the caller to fill.
        char* raw = new char[sizeof(Buffer) + static_cast<std::size_t>(n) + 1];
        Buffer* b = new (raw) Buffer{1, false, raw + sizeof(Buffer)};
        b->chars[n] = '\0';
        return b;
    }
    // A buffer that owns chars, an array allocated with new[].
    static Buffer* adopt(char* chars) {
        char* raw = new char[sizeof(Buffer)];
        return new (raw) Buffer{1, true, chars};
    }
    // Drops one reference and frees the storage with the last one. Only adopted characters need
    // their own delete[], since the others lie in the header's allocation. The header was placed
    // in a char array, so it is freed as one.
    void release() noexcept {
        if (--refs != 0) return;
        if (adopted) delete[] chars;
        delete[] reinterpret_cast<char*>(this);
    }
};

const BString BString::null;

namespace {

// The longest text the number conversions read.
constexpr int kNumberChars = 129;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Sign of the comparison of n bytes taken as unsigned, as strncmp and
// strncasecmp give it, except that a NUL byte does not end the comparison.
int compareBytes(const char* a, const char* b, int n, bool ignoreCase) {
    // Equal pointers need no look at the bytes, and the length test keeps null data of empty
    // strings away from memcmp.
    if (n <= 0 || a == b) return 0;
    if (!ignoreCase) return std::memcmp(a, b, static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Letters are folded to lower case, for ASCII only, and this decides how they sort against
        // the characters between Z and a: "A" compares as 97 and so comes after "_" (95).
        int ca = static_cast<unsigned char>(asciiLower(a[i]));
        int cb = static_cast<unsigned char>(asciiLower(b[i]));
        if (ca != cb) return ca - cb;
    }
    return 0;
}

bool sameBytes(const char* a, const char* b, int n, bool ignoreCase) {
    return compareBytes(a, b, n, ignoreCase) == 0;
}

// Index of the first needle at or after from in the haystack, or -1.
int scanForward(const char* hay, int hayLength, const char* needle, int needleLength, int from,
                bool ignoreCase) {
    // The last test also covers a start beyond the end: hayLength - from is then negative and
    // smaller than any needle. An empty needle is never found, which also keeps the counting loop
    // from running forever.
    if (needleLength <= 0 || from < 0 || needleLength > hayLength - from) return -1;
    if (!ignoreCase) {
        const void* hit = memmem(hay + from, static_cast<std::size_t>(hayLength - from), needle,
                                 static_cast<std::size_t>(needleLength));
        return hit ? static_cast<int>(static_cast<const char*>(hit) - hay) : -1;
    }
    for (int i = from; i <= hayLength - needleLength; ++i) {
        if (sameBytes(hay + i, needle, needleLength, true)) return i;
    }
    return -1;
}

int countNonOverlapping(const char* hay, int hayLength, const char* needle, int needleLength,
                        bool ignoreCase) {
    int found = 0;
    // The search resumes behind the whole match, so matches do not overlap: "aa" is counted twice
    // in "aaaa", not three times. replaceImpl depends on counting and replacing by this same
    // stepping.
    for (int i = scanForward(hay, hayLength, needle, needleLength, 0, ignoreCase); i >= 0;
         i = scanForward(hay, hayLength, needle, needleLength, i + needleLength, ignoreCase)) {
        ++found;
    }
    return found;
}

// The pattern matcher behind equalsWildCard: "*" any run, "?" any character.
// The text is retried one character further behind the last "*" on a mismatch.
bool matchWildCard(const char* text, int textLength, const char* pattern, int patternLength,
                   bool ignoreCase) {
    // An empty text or an empty pattern never matches, so even "*" does not match the empty
    // string.
    if (textLength <= 0 || patternLength <= 0) return false;
    auto same = ignoreCase ? priv_cmpichar : priv_cmpchar;
    auto isStar = [&](int p) { return p < patternLength && pattern[p] == '*'; };
    auto fits = [&](int p, int t) { return p < patternLength && (pattern[p] == '?' || same(pattern[p], text[t])); };

    int t = 0;
    int p = 0;
    // Up to the first "*" the text must fit character by character. No retry is possible here, so
    // the first mismatch decides the result.
    while (t < textLength && !isStar(p)) {
        if (!fits(p, t)) return false;
        ++t;
        ++p;
    }
    int restart = 0;  // pattern position behind the last "*"
    int retry = 0;    // text position the pattern restarts at
    // Text "abc" with pattern "a*c": the star at 1 sets restart to 2 and retry to 2. The "c" does
    // not fit "b", so the pattern goes back to 2 and the text on to 2, where "c" fits and both
    // end. Only the last star needs retrying, because an earlier one has already matched the
    // shortest run that lets the rest follow.
    while (t < textLength) {
        if (isStar(p)) {
            // A star at the very end takes whatever text is left, so the answer is known at once.
            if (++p == patternLength) return true;
            restart = p;
            retry = t + 1;
        } else if (fits(p, t)) {
            ++p;
            ++t;
        } else {
            p = restart;
            t = retry++;
        }
    }
    while (isStar(p)) ++p;
    // The text is used up here. Trailing stars may stand for nothing, but anything else left in
    // the pattern means no match.
    return p == patternLength;
}

// The C locale, in which every number is read and written, so that a process
// locale with a decimal comma does not change the texts of the XML layer.
locale_t cLocale() {
    // Created once on first use and kept for the life of the process. It is null if newlocale
    // fails, and the users of this function then fall back to the current locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// Switches the calling thread to the C locale for its lifetime.
class CLocaleScope {
public:
    // uselocale changes the locale of the calling thread only and returns the one it had, which
    // the destructor puts back. If there is no C locale, mPrevious stays null and nothing is
    // switched or restored.
    CLocaleScope() : mPrevious(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(0)) {}
    ~CLocaleScope() {
        if (mPrevious) uselocale(mPrevious);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t mPrevious;
};

// The first (at most 129) characters of a string, terminated, for strtol/strtod.
struct NumberText {
    // The copy is needed because a slice or a borrowed text need not have a terminator at its own
    // end: the slice "12" of "123" would otherwise be read as 123.
    explicit NumberText(const BString& s) : length(std::min(s.getLength(), kNumberChars)) {
        if (length > 0) std::memcpy(chars, s.getAsCStr(), static_cast<std::size_t>(length));
        chars[length] = '\0';
    }
    char chars[kNumberChars + 1];
    int length;
};

long toLong(const char* text, char** end, int base) {
    return cLocale() ? strtol_l(text, end, base, cLocale()) : std::strtol(text, end, base);
}
double toDouble(const char* text, char** end) {
    return cLocale() ? strtod_l(text, end, cLocale()) : std::strtod(text, end);
}

// Takes the sum in 64 bits so that two lengths that overflow an int together are still seen as too
// large. Callers pass the result to Buffer::create, so the check has to come before the
// allocation.
std::int32_t checkedSum(std::int64_t n) {
    if (n > INT32_MAX) throw std::bad_array_new_length();
    return static_cast<std::int32_t>(n);
}

}  // namespace

bool priv_cmpchar(char a, char b) { return a == b; }
bool priv_cmpichar(char a, char b) { return asciiUpper(a) == asciiUpper(b); }

std::int32_t BString::throwTooLong() { throw std::bad_array_new_length(); }

// ---------------------------------------------------------------------------
// Construction, assignment, references

BString::BString(const BString& other) noexcept
    : mBuffer(other.mBuffer), mData(other.mData), mLength(other.mLength) {
    refInc();
}

BString::BString(BString&& other) noexcept
    : mBuffer(other.mBuffer), mData(other.mData), mLength(other.mLength) {
    // The source is left as a valid empty string, so its destructor does not release the reference
    // that moved here.
    other.mBuffer = nullptr;
    other.mData = nullptr;
    other.mLength = 0;
}

BString::BString(const char* text, int length, create_e mode) : BString() {
    if (text == nullptr || length <= 0) return;
    if (mode == create_borrow) {
        mData = text;
        mLength = length;
    } else if (mode == create_copy) {
        // As strncpy: stop at a NUL in the source and pad with NUL characters.
        Buffer* b = Buffer::create(length);
        // The length stays as given even when the source ends early: "ab" with length 4 gives the
        // characters a, b, NUL, NUL and a length of 4.
        std::size_t n = strnlen(text, static_cast<std::size_t>(length));
        std::memcpy(b->chars, text, n);
        std::memset(b->chars + n, 0, static_cast<std::size_t>(length) - n);
        mBuffer = b;
        mData = b->chars;
        mLength = length;
    }
}

BString::BString(char* text, bool adopt) : BString() {
    if (text == nullptr) return;
    if (!adopt) {
        initCopy(text, std::strlen(text));
    } else if (text[0] == '\0') {
        // Adopting passes ownership of the array even when it holds no text, so an empty one is
        // freed here instead of being kept.
        delete[] text;
    } else {
        std::int32_t n = checkedLength(std::strlen(text));
        mBuffer = Buffer::adopt(text);
        mData = text;
        mLength = n;
    }
}

BString::BString(int value) : BString() {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    initCopy(text, std::strlen(text));
}

BString::BString(unsigned int value) : BString() {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    initCopy(text, std::strlen(text));
}

BString::BString(double value) : BString() {
    char text[64];
    {
        CLocaleScope c;
        // Writes one digit, six decimals and an exponent: 1.5 becomes "1.500000e+00". The scope
        // around the call keeps the decimal point a "." whatever the process locale is.
        std::snprintf(text, sizeof text, "%.6e", value);
    }
    initCopy(text, std::strlen(text));
}

// Goes through double, so a float gets the same text form.
BString::BString(float value) : BString(static_cast<double>(value)) {}

BString::BString(char c) : BString() {
    Buffer* b = Buffer::create(1);
    b->chars[0] = c;
    mBuffer = b;
    mData = b->chars;
    mLength = 1;
}

BString& BString::operator=(const BString& other) noexcept {
    // Take the new reference before dropping the old one: self-assignment and
    // assigning a slice of this string both keep the buffer alive.
    BString copy(other);
    std::swap(mBuffer, copy.mBuffer);
    std::swap(mData, copy.mData);
    std::swap(mLength, copy.mLength);
    return *this;
}

BString& BString::operator=(BString&& other) noexcept {
    BString taken(std::move(other));
    std::swap(mBuffer, taken.mBuffer);
    std::swap(mData, taken.mData);
    std::swap(mLength, taken.mLength);
    return *this;
}

BString& BString::operator=(const char* text) {
    return *this = BString(text);
}

void BString::refInc() noexcept {
    if (mBuffer) ++mBuffer->refs;
}

void BString::refDec() noexcept {
    // The fields are cleared before the release, so this string no longer points at storage that
    // may be freed. mData is cleared for borrowed text too.
    Buffer* b = mBuffer;
    mBuffer = nullptr;
    mData = nullptr;
    mLength = 0;
    if (b) b->release();
}

void BString::refCreate(const BString& other) noexcept { *this = other; }

void BString::refCreate(char* text, bool adopt) {
    if (text == nullptr || text[0] == '\0') {
        if (adopt && text) delete[] text;
        return;
    }
    *this = BString(text, adopt);
}

// Gives a string of n NUL characters whose length is n, not 0. The old content is dropped first,
// and n <= 0 leaves the string empty.
void BString::refCreate(int n) {
    refDec();
    if (n <= 0) return;
    Buffer* b = Buffer::create(n);
    std::memset(b->chars, 0, static_cast<std::size_t>(n));
    mBuffer = b;
    mData = b->chars;
    mLength = n;
}

// Overwrites the fields without releasing a buffer, so it must be called only on a string that
// holds none, as the constructors do after delegating to BString().
void BString::initCopy(const char* text, std::size_t n) {
    std::int32_t length = checkedLength(n);
    if (length == 0) return;
    Buffer* b = Buffer::create(length);
    std::memcpy(b->chars, text, n);
    mBuffer = b;
    mData = b->chars;
    mLength = length;
}

BString BString::adopt(Buffer* buf, std::int32_t n) {
    // Takes over the one reference of buf. The text ends at the first NUL within n, so a result
    // such as "ab", NUL, "c" has length 2; with a NUL in front, the buffer is released and the
    // empty string returned.
    std::int32_t length = static_cast<std::int32_t>(strnlen(buf->chars, static_cast<std::size_t>(n)));
    BString s;
    if (length == 0) {
        buf->release();
        return s;
    }
    s.mBuffer = buf;
    s.mData = buf->chars;
    s.mLength = length;
    return s;
}

// data must point into this string's own characters. The slice takes a reference to the same
// buffer, so it stays valid after this string is gone; a slice of a borrowed text has no buffer
// and depends on the caller's memory as its source does.
BString BString::slice(const char* data, std::int32_t length) const {
    BString s;
    if (length <= 0) return s;
    s.mBuffer = mBuffer;
    s.mData = data;
    s.mLength = length;
    s.refInc();
    return s;
}

char BString::operator[](int index) const {
    HX_CHECK(index >= 0 && index < mLength, "string index out of range");
    return mData[index];
}

// ---------------------------------------------------------------------------
// Comparison and search

namespace {

BString borrowed(const char* text) { return BString(text, BString::create_borrow); }

// The bodies shared by each member and its IgnoreCase twin.
int compareStrings(const BString& s, const BString& x, bool ignoreCase) {
    // The common part decides first, and only when it is equal does the shorter string come first:
    // "ab" is less than "abc", but "b" is greater than "abc".
    int c = compareBytes(s.getAsCStr(), x.getAsCStr(), std::min(s.getLength(), x.getLength()), ignoreCase);
    if (c != 0) return c < 0 ? -1 : 1;
    return s.getLength() < x.getLength() ? -1 : s.getLength() > x.getLength() ? 1 : 0;
}

bool equalStrings(const BString& s, const BString& x, bool ignoreCase) {
    return s.getLength() == x.getLength() && sameBytes(s.getAsCStr(), x.getAsCStr(), s.getLength(), ignoreCase);
}

// Whether x stands at the start (or the end) of s; an empty x always does.
bool standsAtEdge(const BString& s, const BString& x, bool atEnd, bool ignoreCase) {
    if (x.getLength() == 0) return true;
    if (s.getLength() < x.getLength()) return false;
    const char* from = s.getAsCStr() + (atEnd ? s.getLength() - x.getLength() : 0);
    return sameBytes(from, x.getAsCStr(), x.getLength(), ignoreCase);
}

int findFirst(const BString& s, const BString& x, int start, bool ignoreCase) {
    // A negative start counts as 0, while a start behind the last character finds nothing.
    if (s.getLength() == 0 || x.getLength() == 0 || start > s.getLength() - 1) return -1;
    return scanForward(s.getAsCStr(), s.getLength(), x.getAsCStr(), x.getLength(), std::max(start, 0), ignoreCase);
}

// The last x that ends at or before index end (-1: the whole string).
int findLast(const BString& s, const BString& x, int end, bool ignoreCase) {
    const int length = s.getLength();
    const int xLength = x.getLength();
    if (length == 0 || xLength == 0) return -1;
    // In "abab", the last "ab" with end 3 must fit into the first three characters, so the search
    // starts at 1 and finds 0; with end -1 the limit is 4 and the result is 2. An end below -1
    // becomes 0 and finds nothing.
    int limit = (end == -1 || end > length) ? length : std::max(end, 0);
    for (int i = limit - xLength; i >= 0; --i) {
        if (sameBytes(s.getAsCStr() + i, x.getAsCStr(), xLength, ignoreCase)) return i;
    }
    return -1;
}

int countStrings(const BString& s, const BString& x, bool ignoreCase) {
    return countNonOverlapping(s.getAsCStr(), s.getLength(), x.getAsCStr(), x.getLength(), ignoreCase);
}

}  // namespace

int BString::compare(const BString& x) const { return compareStrings(*this, x, false); }
int BString::compare(const char* x) const { return compareStrings(*this, borrowed(x), false); }
int BString::compareIgnoreCase(const BString& x) const { return compareStrings(*this, x, true); }
int BString::compareIgnoreCase(const char* x) const { return compareStrings(*this, borrowed(x), true); }

bool BString::equals(const BString& x) const { return equalStrings(*this, x, false); }
bool BString::equals(const char* x) const { return equalStrings(*this, borrowed(x), false); }
bool BString::equalsIgnoreCase(const BString& x) const { return equalStrings(*this, x, true); }
bool BString::equalsIgnoreCase(const char* x) const { return equalStrings(*this, borrowed(x), true); }

bool BString::beginsWith(const BString& x) const { return standsAtEdge(*this, x, false, false); }
bool BString::beginsWith(const char* x) const { return standsAtEdge(*this, borrowed(x), false, false); }
bool BString::beginsWithIgnoreCase(const BString& x) const { return standsAtEdge(*this, x, false, true); }
bool BString::beginsWithIgnoreCase(const char* x) const { return standsAtEdge(*this, borrowed(x), false, true); }
bool BString::endsWith(const BString& x) const { return standsAtEdge(*this, x, true, false); }
bool BString::endsWith(const char* x) const { return standsAtEdge(*this, borrowed(x), true, false); }
bool BString::endsWithIgnoreCase(const BString& x) const { return standsAtEdge(*this, x, true, true); }
bool BString::endsWithIgnoreCase(const char* x) const { return standsAtEdge(*this, borrowed(x), true, true); }

bool BString::equalsWildCard(const BString& pattern) const {
    return matchWildCard(mData, mLength, pattern.mData, pattern.mLength, false);
}
bool BString::equalsWildCard(const char* pattern) const { return equalsWildCard(borrowed(pattern)); }
bool BString::equalsWildCardIgnoreCase(const BString& pattern) const {
    return matchWildCard(mData, mLength, pattern.mData, pattern.mLength, true);
}
bool BString::equalsWildCardIgnoreCase(const char* pattern) const {
    return equalsWildCardIgnoreCase(borrowed(pattern));
}

int BString::findPos(const BString& x, int start) const { return findFirst(*this, x, start, false); }
int BString::findPos(const char* x, int start) const { return findFirst(*this, borrowed(x), start, false); }
int BString::findPosIgnoreCase(const BString& x, int start) const { return findFirst(*this, x, start, true); }
int BString::findPosIgnoreCase(const char* x, int start) const {
    return findFirst(*this, borrowed(x), start, true);
}

int BString::findPosR(const BString& x, int end) const { return findLast(*this, x, end, false); }
int BString::findPosR(const char* x, int end) const { return findLast(*this, borrowed(x), end, false); }
int BString::findPosRIgnoreCase(const BString& x, int end) const { return findLast(*this, x, end, true); }
int BString::findPosRIgnoreCase(const char* x, int end) const { return findLast(*this, borrowed(x), end, true); }

int BString::count(const BString& x) const { return countStrings(*this, x, false); }
int BString::count(const char* x) const { return countStrings(*this, borrowed(x), false); }
int BString::countIgnoreCase(const BString& x) const { return countStrings(*this, x, true); }
int BString::countIgnoreCase(const char* x) const { return countStrings(*this, borrowed(x), true); }

// ---------------------------------------------------------------------------
// Slices

BString BString::subString(int start, int count) const {
    // A start outside the string is moved to the nearer end. A count of -1 or one beyond the end
    // takes the rest; 0 or another negative count reaches slice and gives the empty string.
    start = std::min(std::max(start, 0), mLength);
    int rest = mLength - start;
    if (count == -1 || count > rest) count = rest;
    return slice(mData + start, count);
}

BString BString::left(int n) const {
    if (n <= 0 || mLength == 0) return BString();
    return n >= mLength ? *this : slice(mData, n);
}

BString BString::right(int n) const {
    if (n <= 0 || mLength == 0) return BString();
    return n >= mLength ? *this : slice(mData + mLength - n, n);
}

BString BString::stripFromLeft(int n) const { return subString(n, -1); }

BString BString::stripFromRight(int n) const {
    // Computed in 64 bits because subtracting a large negative n would overflow an int. A negative
    // n keeps the whole string, and an n beyond the length leaves nothing.
    std::int64_t keep = static_cast<std::int64_t>(mLength) - n;
    return left(keep > mLength ? mLength : static_cast<int>(std::max<std::int64_t>(keep, 0)));
}

BString BString::trimLeft() const {
    int skip = 0;
    while (skip < mLength && isSpace(mData[skip])) ++skip;
    BString s(*this);
    // The copy shares the buffer, and only its start and length move, so no characters are copied.
    // The guard avoids doing arithmetic on the null data of an empty string.
    if (mLength > 0) {
        s.mData += skip;
        s.mLength -= skip;
    }
    return s;
}

BString BString::trimRight() const {
    int keep = mLength;
    while (keep > 0 && isSpace(mData[keep - 1])) --keep;
    BString s(*this);
    s.mLength = keep;
    return s;
}

BString BString::trim() const { return trimLeft().trimRight(); }

// ---------------------------------------------------------------------------
// Producing operations

BString BString::operator+(const BString& x) const {
    if (mLength == 0) return x;
    if (x.mLength == 0) return makeUnique();
    Buffer* b = Buffer::create(checkedSum(static_cast<std::int64_t>(mLength) + x.mLength));
    std::memcpy(b->chars, mData, static_cast<std::size_t>(mLength));
    std::memcpy(b->chars + mLength, x.mData, static_cast<std::size_t>(x.mLength));
    return adopt(b, mLength + x.mLength);
}

BString BString::operator+(const char* text) const {
    BString x = borrowed(text);
    // text belongs to the caller, so when it is the whole result it must be copied rather than
    // returned as a borrowed string.
    return mLength == 0 ? x.makeUnique() : *this + x;
}

BString& BString::operator+=(const BString& x) { return *this = *this + x; }
BString& BString::operator+=(const char* text) { return *this = *this + text; }

BString operator+(const char* text, const BString& right) {
    return BString(text, BString::create_borrow) + right;
}

BString BString::insert(const BString& x, int pos) const {
    // pos is clamped to 0..length, so a larger one appends: "abcd" with "X" at 2 gives "abXcd", at
    // 9 "abcdX".
    pos = std::min(std::max(pos, 0), mLength);
    std::int32_t total = checkedSum(static_cast<std::int64_t>(mLength) + x.mLength);
    if (total == 0) return BString();
    Buffer* b = Buffer::create(total);
    char* out = b->chars;
    if (pos > 0) std::memcpy(out, mData, static_cast<std::size_t>(pos));
    if (x.mLength > 0) std::memcpy(out + pos, x.mData, static_cast<std::size_t>(x.mLength));
    if (mLength > pos) std::memcpy(out + pos + x.mLength, mData + pos, static_cast<std::size_t>(mLength - pos));
    return adopt(b, total);
}

BString BString::remove(int start, int count) const {
    if (mLength == 0) return BString();
    if (count <= 0) return *this;
    // start is moved into 0..length-1 and count is then cut to what follows: "abcd" with start 1
    // and count 2 gives "ad", and with start 1 and count 9 it gives "a".
    start = std::min(std::max(start, 0), mLength - 1);
    count = std::min(count, mLength - start);
    std::int32_t total = mLength - count;
    if (total == 0) return BString();
    Buffer* b = Buffer::create(total);
    std::memcpy(b->chars, mData, static_cast<std::size_t>(start));
    std::memcpy(b->chars + start, mData + start + count, static_cast<std::size_t>(mLength - start - count));
    return adopt(b, total);
}

BString BString::replaceImpl(const BString& x, const BString& y, bool ignoreCase) const {
    if (mLength == 0 || x.mLength == 0) return BString();
    // Counting first gives the exact size, so the buffer is allocated once. Replacing "." with
    // "--" in "a.b.c" finds 2 and needs 5 + 2 * (2 - 1) = 7 characters. The loop below must use
    // the same search and the same steps, or it would write a different amount than was allocated.
    int found = countNonOverlapping(mData, mLength, x.mData, x.mLength, ignoreCase);
    if (found == 0) return makeUnique();
    std::int32_t total =
        checkedSum(static_cast<std::int64_t>(mLength) + static_cast<std::int64_t>(found) * (y.mLength - x.mLength));
    if (total == 0) return BString();
    Buffer* b = Buffer::create(total);
    char* out = b->chars;
    int from = 0;
    for (int at = scanForward(mData, mLength, x.mData, x.mLength, 0, ignoreCase); at >= 0;
         at = scanForward(mData, mLength, x.mData, x.mLength, from, ignoreCase)) {
        std::memcpy(out, mData + from, static_cast<std::size_t>(at - from));
        out += at - from;
        if (y.mLength > 0) std::memcpy(out, y.mData, static_cast<std::size_t>(y.mLength));
        out += y.mLength;
        from = at + x.mLength;
    }
    // Copies what stands behind the last match; from is then the index just after it.
    std::memcpy(out, mData + from, static_cast<std::size_t>(mLength - from));
    return adopt(b, total);
}

BString BString::removeAll(const BString& x) const { return replaceImpl(x, BString(), false); }
BString BString::removeAll(const char* x) const { return replaceImpl(borrowed(x), BString(), false); }
BString BString::removeAllIgnoreCase(const BString& x) const { return replaceImpl(x, BString(), true); }
BString BString::removeAllIgnoreCase(const char* x) const { return replaceImpl(borrowed(x), BString(), true); }

BString BString::replaceAll(const BString& x, const BString& y) const { return replaceImpl(x, y, false); }
BString BString::replaceAll(const char* x, const char* y) const {
    return replaceImpl(borrowed(x), borrowed(y), false);
}
BString BString::replaceAllIgnoreCase(const BString& x, const BString& y) const {
    return replaceImpl(x, y, true);
}
BString BString::replaceAllIgnoreCase(const char* x, const char* y) const {
    return replaceImpl(borrowed(x), borrowed(y), true);
}

BString BString::mapped(char (*map)(char)) const {
    if (mLength == 0) return BString();
    Buffer* b = Buffer::create(mLength);
    for (int i = 0; i < mLength; ++i) b->chars[i] = map(mData[i]);
    return adopt(b, mLength);
}

BString BString::toLower() const { return mapped(asciiLower); }
BString BString::toUpper() const { return mapped(asciiUpper); }

BString BString::reverse() const {
    if (mLength == 0) return BString();
    Buffer* b = Buffer::create(mLength);
    for (int i = 0; i < mLength; ++i) b->chars[i] = mData[mLength - 1 - i];
    return adopt(b, mLength);
}

BString BString::makeUnique() const {
    if (mLength == 0) return BString();
    Buffer* b = Buffer::create(mLength);
    std::memcpy(b->chars, mData, static_cast<std::size_t>(mLength));
    return adopt(b, mLength);
}

BString BString::fill(int n, char c) {
    if (n < 1 || c == '\0') return BString();
    Buffer* b = Buffer::create(n);
    std::memset(b->chars, c, static_cast<std::size_t>(n));
    return adopt(b, n);
}

BString BString::padLeft(int width, char c) const {
    // 64 bits keep width - mLength from overflowing for a very negative width. A width not above
    // the current length returns the string unchanged: width 5 on "abc" adds 2 characters.
    std::int64_t missing = static_cast<std::int64_t>(width) - mLength;
    if (missing < 1) return *this;
    return fill(static_cast<int>(missing), c) + *this;
}

BString BString::padRight(int width, char c) const {
    std::int64_t missing = static_cast<std::int64_t>(width) - mLength;
    if (missing < 1) return *this;
    return *this + fill(static_cast<int>(missing), c);
}

// Formats at most limit - 1 characters, as a buffer of limit bytes with its terminator would hold;
// longer text is cut. A null format, a limit of 1 or less, or a formatting error gives the empty
// string.
BString BString::vformat(int limit, const char* fmt, va_list values) {
    if (fmt == nullptr || limit <= 1) return BString();
    va_list again;
    // The first vsnprintf uses up values, so the copy for a possible second pass has to be taken
    // before it.
    va_copy(again, values);
    CLocaleScope c;
    // Most texts fit the stack area; only a longer one is formatted twice.
    char small[512];
    int wanted = std::vsnprintf(small, std::min<std::size_t>(sizeof small, static_cast<std::size_t>(limit)), fmt, values);
    BString s;
    if (wanted >= 0) {
        std::int32_t n = std::min(wanted, limit - 1);
        Buffer* b = Buffer::create(n);
        // vsnprintf reports the full length even when it cuts the text. With n up to 511 the stack
        // area already holds all n characters; from 512 on they are formatted again straight into
        // the buffer, whose extra byte takes the terminator.
        if (n < static_cast<int>(sizeof small)) {
            std::memcpy(b->chars, small, static_cast<std::size_t>(n));
        } else {
            std::vsnprintf(b->chars, static_cast<std::size_t>(n) + 1, fmt, again);
        }
        s = adopt(b, n);
    }
    va_end(again);
    return s;
}

BString BString::format(const char* fmt, ...) {
    va_list values;
    va_start(values, fmt);
    // The limit of 511 allows 510 characters; a longer text is cut. The overload with a size sets
    // its own limit.
    BString s = vformat(511, fmt, values);
    va_end(values);
    return s;
}

BString BString::format(int size, const char* fmt, ...) {
    va_list values;
    va_start(values, fmt);
    BString s = vformat(size, fmt, values);
    va_end(values);
    return s;
}

BString BString::arg(const char* text) const {
    return priv_arg(*this, text, text ? checkedLength(std::strlen(text)) : 0);
}

BString BString::arg(const BString& text) const { return priv_arg(*this, text.mData, text.mLength); }

// Fills in the lowest numbered placeholder, so chained calls work upwards: "{1} of {2}" with "3"
// gives "3 of {2}", and a second call with "9" gives "3 of 9". A text without any "{" gets the
// value appended instead.
BString priv_arg(const BString& s, const char* text, int n) {
    BString value(text, n, BString::create_borrow);
    if (s.findPos("{") < 0) {
        if (s.mLength == 0) return value.makeUnique();
        return s + value;
    }

    // The lowest positive number that stands alone between braces; "{{" is
    // an escape and is skipped together with the character behind it.
    constexpr int kNone = 2000000000;
    int lowest = kNone;
    for (int p = s.findPos("{"); p >= 0;) {
        int next = p;
        if (p + 1 < s.mLength && s.mData[p + 1] == '{') {
            next = p + 2;
        } else {
            int close = s.findPos("}", p);
            if (close < 0) break;
            BString number = s.subString(p + 1, close - p - 1);
            if (number.getLength() > 0 && number.isValidInt(10)) {
                int v = number.getAsInt(10);
                if (v > 0 && v < lowest) lowest = v;
            }
            next = close;
        }
        p = s.findPos("{", next);
    }
    // Replaces every occurrence of the chosen placeholder, so a number may be used more than once
    // in the text.
    return s.replaceImpl(BString::format("{%d}", lowest), value, false);
}

// ---------------------------------------------------------------------------
// Numbers

int BString::getAsInt(int base) const {
    NumberText t(*this);
    long v = toLong(t.chars, nullptr, base);
    // long can be wider than int, so a value outside the int range is clamped to INT_MAX or
    // INT_MIN instead of being cut. Text that does not start with a number gives 0.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

double BString::getAsDouble() const {
    NumberText t(*this);
    return toDouble(t.chars, nullptr);
}

float BString::getAsFloat() const {
    double d = getAsDouble();
    // Converting a finite double beyond the float range is undefined in C++, so such a value
    // becomes an infinity of the same sign explicitly.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return d < 0 ? -HUGE_VALF : HUGE_VALF;
    return static_cast<float>(d);
}

bool BString::isValidInt(int base) const {
    if (mLength == 0 || mLength > kNumberChars) return false;
    NumberText t(*this);
    char* end = nullptr;
    // A range error shows only in errno, so it is cleared before the call, and the caller's value
    // is put back afterwards.
    int saved = errno;
    errno = 0;
    long v = toLong(t.chars, &end, base);
    bool inRange = errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
    errno = saved;
    // The whole string must have been read: "12" is valid, "12x" and "12 " are not. Leading white
    // space is accepted, because strtol skips it.
    return inRange && end == t.chars + mLength;
}

bool BString::isValidDouble() const {
    if (mLength == 0 || mLength > kNumberChars) return false;
    NumberText t(*this);
    char* end = nullptr;
    toDouble(t.chars, &end);
    // Only the form is checked, not the range: "1e999" counts as valid although it reads as
    // infinity.
    return end == t.chars + mLength;
}

bool BString::isValidFloat() const { return isValidDouble(); }

}  // namespace xtree
