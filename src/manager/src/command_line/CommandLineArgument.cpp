/*
 * Turns command-line texts into typed values. Each derived class parses a text into a value field
 * of the base class and tells whether it fitted; on failure the reason is in mErrorText. toStr
 * gives the current value back as text. getCopy makes a new object for a null target and otherwise
 * copies into the target. clPtr owns one argument and copies it through getCopy, so two holders do
 * not share an object.
 */
#include "command_line/CommandLineArgument.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hx {

namespace {

// Reads digits as the 32-bit strtoul reads them, so that the value does not
// depend on the width of long: an optional sign, and a magnitude beyond 32
// bits saturating to 0xFFFFFFFF.
std::uint32_t StrToUL32(const char* text, int base) {
    // Skips the blanks that strtoull skips too, only to find the sign.
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const bool negative = *p == '-';
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // look like a new one.
    errno = 0;
    const unsigned long long value = std::strtoull(text, nullptr, base);
    if (errno == ERANGE) return 0xFFFFFFFFu;
    // strtoull returns "-5" as 2^64 - 5. Negating that gives the magnitude 5, which can be checked
    // against 32 bits; the result is then 0xFFFFFFFB, or -5 as a signed number.
    const unsigned long long magnitude = negative ? 0ull - value : value;
    if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(negative ? 0ull - magnitude : magnitude);
}

// True when every character of text is one of allowed (also for an empty text).
bool ConsistsOf(const std::string& text, const char* allowed) {
    return text.find_first_not_of(allowed) == std::string::npos;
}

std::string InQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string NotUnderstood(const std::string& text, const char* expected) {
    return "can't understand the argument " + InQuotes(text) + ", it should be " + expected;
}

std::string OutOfRange(const std::string& text) { return "the argument " + InQuotes(text) + " is out of range"; }

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

// The double as the nearest float; beyond the float's range, an infinity.
float ToFloat(double value) {
    // Converting a double outside the float's range is undefined in C++, so such values are caught
    // before the cast. A NaN fails both tests and passes through the cast.
    if (value > FLT_MAX) return INFINITY;
    if (value < -FLT_MAX) return -INFINITY;
    return static_cast<float>(value);
}

}  // namespace

// Removes at most one quote at each end, and each independently of the other, so a text quoted
// only in front loses that quote too. The second test for empty is needed because a text of one
// quote is empty after the first step.
std::string StripQuotations(const std::string& text) {
    std::string result = text;
    if (!result.empty() && result.front() == '"') result.erase(0, 1);
    if (!result.empty() && result.back() == '"') result.pop_back();
    return result;
}

// commandLineArgument

commandLineArgument::commandLineArgument()
    : mHelpText("option"), mIntValue(0), mFloatValue(0), mPosition(0), mHasDefault(false), mHasRange(false) {}

// The default is cut to 32 bits, the width that parsing yields as well.
commandLineArgument::commandLineArgument(long value) : commandLineArgument() {
    mIntValue = static_cast<std::int32_t>(value);
    mHasDefault = true;
}

commandLineArgument::commandLineArgument(float value) : commandLineArgument() {
    mFloatValue = value;
    mHasDefault = true;
}

commandLineArgument::commandLineArgument(const std::string& value) : commandLineArgument() {
    mStringValue = value;
    mHasDefault = true;
}

commandLineArgument::~commandLineArgument() = default;

// A null target gives a new object that the caller owns. A given target keeps its own type and
// receives only the base fields here; the overrides add theirs.
commandLineArgument* commandLineArgument::getCopy(commandLineArgument* target) const {
    if (!target) return new commandLineArgument(*this);
    *target = *this;
    return target;
}

// The base class understands no text: it notes the position and reports failure without an error
// text.
bool commandLineArgument::parseArgument(const std::string&, std::uint32_t position) {
    mPosition = position;
    return false;
}

const std::string& commandLineArgument::getErrorText() const { return mErrorText; }

void commandLineArgument::setHelpText(const std::string& text) { mHelpText = text; }

const std::string& commandLineArgument::getHelpText() const { return mHelpText; }

std::uint32_t commandLineArgument::getPosition() const { return mPosition; }

int commandLineArgument::getType() const { return 0; }

// The text is kept in mText because a reference is returned; the next call overwrites it.
const std::string& commandLineArgument::toStr() {
    mText = "?";
    return mText;
}

// cLArgInteger

cLArgInteger::cLArgInteger() : mMax(0), mMin(0) { mHelpText = "int"; }

cLArgInteger::cLArgInteger(long defaultValue) : commandLineArgument(defaultValue), mMax(0), mMin(0) {
    mHelpText = "int";
}

cLArgInteger::cLArgInteger(long defaultValue, long upper, long lower)
    : commandLineArgument(defaultValue), mMax(static_cast<std::int32_t>(upper)), mMin(static_cast<std::int32_t>(lower)) {
    mHelpText = "int";
    // Equal limits mean that there is no range, so (5, 0, 0) accepts every 32-bit value.
    mHasRange = mMax != mMin;
}

commandLineArgument* cLArgInteger::getCopy(commandLineArgument* target) const {
    if (!target) return new cLArgInteger(*this);
    commandLineArgument::getCopy(target);
    // The limits are copied only if the target is an integer argument itself; another type has no
    // place for them.
    if (cLArgInteger* same = dynamic_cast<cLArgInteger*>(target)) {
        same->mMax = mMax;
        same->mMin = mMin;
    }
    return target;
}

// The prefix selects the base: "$1F" and "0x1F" give 31, "b'101" gives 5 and "o17" gives 15;
// without a prefix the text is decimal. The value is stored before it is checked, so after a
// failure mIntValue no longer holds the default.
bool cLArgInteger::parseArgument(const std::string& text, std::uint32_t position) {
    mPosition = position;
    int base = 10;
    std::size_t skip = 0;
    if (StartsWith(text, "$")) {
        base = 16;
        skip = 1;
    } else if (StartsWith(text, "0x") || StartsWith(text, "0X")) {
        base = 16;
        skip = 2;
    } else if (StartsWith(text, "b'") || StartsWith(text, "B'")) {
        base = 2;
        skip = 2;
    } else if (StartsWith(text, "o") || StartsWith(text, "O")) {
        base = 8;
        skip = 1;
    }
    const std::string digits = text.substr(skip);
    // Values from 0x80000000 up become negative, so "$FFFFFFFF" gives -1, and the range test below
    // sees that signed value.
    mIntValue = static_cast<std::int32_t>(StrToUL32(digits.c_str(), base));
    // strtoul gives 0 for text it cannot read, so a 0 must be spelt with zeros.
    if (mIntValue == 0 && !ConsistsOf(digits, "0")) {
        mErrorText = NotUnderstood(text, "an 32 bit integer");
        return false;
    }
    if (mHasRange && (mIntValue < mMin || mIntValue > mMax)) {
        mErrorText = OutOfRange(text);
        return false;
    }
    return true;
}

int cLArgInteger::getType() const { return 1; }

const std::string& cLArgInteger::toStr() {
    mText = std::to_string(mIntValue);
    return mText;
}

// cLArgEnum

cLArgEnum::cLArgEnum(long defaultValue, Entries entries) : cLArgInteger(defaultValue) {
    mHelpText = "enum";
    addEntries(entries);
}

cLArgEnum::cLArgEnum(Entries entries) {
    mHelpText = "enum";
    addEntries(entries);
}

void cLArgEnum::addEntries(Entries entries) {
    for (const auto& entry : entries) {
        // A null name ends the list early, and entries after the twentieth are ignored.
        if (!entry.first || mEnumList.size() == 20) break;
        mEnumList.emplace_back(entry.first, static_cast<std::int32_t>(entry.second));
    }
}

commandLineArgument* cLArgEnum::getCopy(commandLineArgument* target) const {
    if (!target) return new cLArgEnum(*this);
    cLArgInteger::getCopy(target);
    if (cLArgEnum* same = dynamic_cast<cLArgEnum*>(target)) same->mEnumList = mEnumList;
    return target;
}

bool cLArgEnum::parseArgument(const std::string& text, std::uint32_t position) {
    // Numbers come first and need not belong to an entry, since the constructors here set no
    // range. Only a text that fails as a number is looked up by name; this call has also stored
    // the position.
    if (cLArgInteger::parseArgument(text, position)) return true;
    // Searched from the back, so of two entries with the same name the later one counts.
    for (auto entry = mEnumList.rbegin(); entry != mEnumList.rend(); ++entry) {
        if (entry->mName == text) {
            mIntValue = entry->mValue;
            return true;
        }
    }
    mErrorText = NotUnderstood(text, "an integer or enum");
    return false;
}

const std::string& cLArgEnum::toStr() {
    for (const EnumList& entry : mEnumList) {
        // Searched from the front, so of several names for one value the first is shown. The
        // reference is to the entry itself, not to mText.
        if (entry.mValue == mIntValue) return entry.mName;
    }
    // A value without a name is shown unsigned: -1 becomes "4294967295", where cLArgInteger would
    // show "-1".
    mText = std::to_string(static_cast<std::uint32_t>(mIntValue));
    return mText;
}

// cLArgFloat

cLArgFloat::cLArgFloat(float defaultValue, float upper, float lower) : mMax(upper), mMin(lower) {
    mHelpText = "float";
    // A default of -1 stands for no default: mHasDefault stays false and the value stays 0.
    if (defaultValue != -1.0f) {
        mFloatValue = defaultValue;
        mHasDefault = true;
    }
    mHasRange = upper != lower;
}

cLArgFloat::cLArgFloat(float upper, float lower) : mMax(upper), mMin(lower) {
    mHelpText = "float";
    // Unlike the constructor with a default, this one keeps the range even when both limits are
    // equal.
    mHasRange = true;
}

commandLineArgument* cLArgFloat::getCopy(commandLineArgument* target) const {
    if (!target) return new cLArgFloat(*this);
    commandLineArgument::getCopy(target);
    if (cLArgFloat* same = dynamic_cast<cLArgFloat*>(target)) {
        same->mMax = mMax;
        same->mMin = mMin;
    }
    return target;
}

bool cLArgFloat::parseArgument(const std::string& text, std::uint32_t position) {
    mPosition = position;
    mFloatValue = ToFloat(std::strtod(text.c_str(), nullptr));
    // strtod returns 0 for text it cannot read, so a zero must be spelt with signs, points and
    // zeros only: "-0.0" passes, "abc" does not.
    if (mFloatValue == 0 && !ConsistsOf(text, "+-.0")) {
        mErrorText = NotUnderstood(text, "an floating point value");
        return false;
    }
    // Written so that a NaN counts as outside the range.
    if (mHasRange && !(mFloatValue >= mMin && mFloatValue <= mMax)) {
        mErrorText = OutOfRange(text);
        return false;
    }
    return true;
}

int cLArgFloat::getType() const { return 2; }

const std::string& cLArgFloat::toStr() {
    char text[64];
    // The longest finite float has 39 digits before the point; with sign, point, six decimals and
    // the final null that is 48 characters, so 64 are enough.
    std::snprintf(text, sizeof text, "%f", static_cast<double>(mFloatValue));
    mText = text;
    return mText;
}

// cLArgString

cLArgString::cLArgString() { mHelpText = "string"; }

cLArgString::cLArgString(const std::string& defaultValue) : commandLineArgument(defaultValue) {
    mHelpText = "string";
}

commandLineArgument* cLArgString::getCopy(commandLineArgument* target) const {
    if (!target) return new cLArgString(*this);
    // The string lies in the base class, so the base copy is complete.
    return commandLineArgument::getCopy(target);
}

bool cLArgString::parseArgument(const std::string& text, std::uint32_t position) {
    mPosition = position;
    // Any text is a valid string; toStr puts the quotes back around it.
    mStringValue = StripQuotations(text);
    return true;
}

int cLArgString::getType() const { return 3; }

const std::string& cLArgString::toStr() {
    mText = InQuotes(mStringValue);
    return mText;
}

// cLArgPath

cLArgPath::cLArgPath() { mHelpText = "path"; }

cLArgPath::cLArgPath(const std::string& defaultValue) : cLArgString(defaultValue) { mHelpText = "path"; }

commandLineArgument* cLArgPath::getCopy(commandLineArgument* target) const {
    if (!target) return new cLArgPath(*this);
    return cLArgString::getCopy(target);
}

bool cLArgPath::parseArgument(const std::string& text, std::uint32_t position) {
    cLArgString::parseArgument(text, position);
    // Ends the path with a slash, so that a file name can be appended: "/tmp" becomes "/tmp/". A
    // backslash at the end counts as well, and an empty path stays empty instead of turning into
    // the root.
    if (!mStringValue.empty() && mStringValue.back() != '/' && mStringValue.back() != '\\') mStringValue += '/';
    return true;
}

// cLArgFile

cLArgFile::cLArgFile(FILE_ACCESS access) : mAccess(access) { mHelpText = "file"; }

commandLineArgument* cLArgFile::getCopy(commandLineArgument* target) const {
    if (!target) return new cLArgFile(*this);
    cLArgString::getCopy(target);
    // The access mode is the only field that the string copy does not cover.
    if (cLArgFile* same = dynamic_cast<cLArgFile*>(target)) same->mAccess = mAccess;
    return target;
}

// clPtr

clPtr::clPtr(const clPtr& other) : mArgument(other.mArgument ? other.mArgument->getCopy(nullptr) : nullptr) {}

clPtr& clPtr::operator=(const clPtr& other) {
    // Copy before deleting, so that assigning a holder to itself keeps its object.
    commandLineArgument* copy = other.mArgument ? other.mArgument->getCopy(nullptr) : nullptr;
    delete mArgument;
    mArgument = copy;
    return *this;
}

// The source is emptied, so that only one holder deletes the object.
clPtr::clPtr(clPtr&& other) noexcept : mArgument(other.mArgument) { other.mArgument = nullptr; }

clPtr& clPtr::operator=(clPtr&& other) noexcept {
    // Without this test, moving a holder to itself would delete its object.
    if (this != &other) {
        delete mArgument;
        mArgument = other.mArgument;
        other.mArgument = nullptr;
    }
    return *this;
}

clPtr::~clPtr() { delete mArgument; }

}  // namespace hx
