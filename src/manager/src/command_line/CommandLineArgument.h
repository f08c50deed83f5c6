#pragma once
// The parameter types of the option parser. A declared option keeps one
// prototype per parameter place (its type, help label, default and range);
// every parsed occurrence keeps copies of the prototypes, each of which has
// parsed one parameter text. Users read the parsed values from the value
// fields (mIntValue, mFloatValue, mStringValue).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace hx {

// What a file parameter is meant for. The parameter only stores and copies
// the value; nothing checks files through it.
enum FILE_ACCESS {
    FILE_ACCESS_ANY = 0,
    FILE_ACCESS_READ = 1,
    FILE_ACCESS_WRITE = 2,
    FILE_ACCESS_READ_WRITE = 3
};

// text without one leading and one trailing double quote, each removed only
// when present.
std::string StripQuotations(const std::string& text);

// The base parameter type: it accepts nothing.
class commandLineArgument {
public:
    // No default; all values zero.
    commandLineArgument();
    // A default of the integer, float or string value.
    explicit commandLineArgument(long value);
    explicit commandLineArgument(float value);
    explicit commandLineArgument(const std::string& value);

    // Copies every field into target, or into a new object of this
    // object's type when target is null, and returns it.
    virtual commandLineArgument* getCopy(commandLineArgument* target) const;
    // Parses one parameter text given at the parser's position number; on
    // refusal getErrorText says why. The base records the position only.
    virtual bool parseArgument(const std::string& text, std::uint32_t position);
    virtual const std::string& getErrorText() const;
    // The label shown in help between angle brackets.
    virtual void setHelpText(const std::string& text);
    virtual const std::string& getHelpText() const;
    virtual std::uint32_t getPosition() const;
    // 0 base, 1 integer and enumeration, 2 float, 3 string, path and file.
    virtual int getType() const;
    // The value's text form.
    virtual const std::string& toStr();
    virtual ~commandLineArgument();

    std::string mErrorText;    // reason of the last refused text
    std::string mHelpText;     // help label, the type's name unless set
    std::string mStringValue;  // parsed or default text
    std::string mText;         // what toStr returns
    std::int32_t mIntValue;    // parsed or default integer
    float mFloatValue;         // parsed or default floating-point value
    std::uint32_t mPosition;   // the parser's position number of the parsed text
    bool mHasDefault;          // the parameter may be left off
    bool mHasRange;            // integer and float values must lie in [mMin, mMax]

protected:
    // Copies only through getCopy, so that no copy is sliced.
    commandLineArgument(const commandLineArgument&) = default;
    commandLineArgument& operator=(const commandLineArgument&) = default;
};

// A 32-bit integer: decimal, or hexadecimal after "$", "0x" or "0X", binary
// after "b'" or "B'", octal after "o" or "O". Characters after the digits
// are ignored.
class cLArgInteger : public commandLineArgument {
public:
    // No default, no range.
    cLArgInteger();
    // A default, no range.
    explicit cLArgInteger(long defaultValue);
    // A default and, when the bounds differ, the range [lower, upper].
    // The upper bound comes first: a 0/1 switch is cLArgInteger(0, 1, 0).
    cLArgInteger(long defaultValue, long upper, long lower);

    commandLineArgument* getCopy(commandLineArgument* target) const override;
    bool parseArgument(const std::string& text, std::uint32_t position) override;
    int getType() const override;
    const std::string& toStr() override;

    std::int32_t mMax;
    std::int32_t mMin;
};

// One (name, value) pair of an enumeration.
class EnumList {
public:
    EnumList(const std::string& name, std::int32_t value) : mName(name), mValue(value) {}
    EnumList(const EnumList&) = default;
    EnumList& operator=(const EnumList&) = default;
    virtual ~EnumList() = default;

    std::string mName;
    std::int32_t mValue;
};

// An integer that may also be given by the name of one of its entries.
class cLArgEnum : public cLArgInteger {
public:
    typedef std::initializer_list<std::pair<const char*, long>> Entries;

    // A default and up to 20 (name, value) pairs; the list ends at the
    // first null name.
    cLArgEnum(long defaultValue, Entries entries);
    // No default; entries as above.
    explicit cLArgEnum(Entries entries);

    commandLineArgument* getCopy(commandLineArgument* target) const override;
    bool parseArgument(const std::string& text, std::uint32_t position) override;
    const std::string& toStr() override;

    std::vector<EnumList> mEnumList;

private:
    void addEntries(Entries entries);
};

// A single-precision floating-point value.
class cLArgFloat : public commandLineArgument {
public:
    // A default (-1.0 means none) and, when the bounds differ, the range [lower, upper].
    cLArgFloat(float defaultValue, float upper, float lower);
    // No default; the range [lower, upper].
    cLArgFloat(float upper, float lower);

    commandLineArgument* getCopy(commandLineArgument* target) const override;
    bool parseArgument(const std::string& text, std::uint32_t position) override;
    int getType() const override;
    const std::string& toStr() override;

    float mMax;
    float mMin;
};

// A text; one double quote at either end is removed.
class cLArgString : public commandLineArgument {
public:
    cLArgString();
    explicit cLArgString(const std::string& defaultValue);

    commandLineArgument* getCopy(commandLineArgument* target) const override;
    bool parseArgument(const std::string& text, std::uint32_t position) override;
    int getType() const override;
    const std::string& toStr() override;
};

// A folder: a text that gets a trailing "/" unless it is empty or already
// ends in "/" or a backslash. A default is kept as given.
class cLArgPath : public cLArgString {
public:
    cLArgPath();
    explicit cLArgPath(const std::string& defaultValue);

    commandLineArgument* getCopy(commandLineArgument* target) const override;
    bool parseArgument(const std::string& text, std::uint32_t position) override;
};

// A file name, parsed as a text; the access value is only carried along.
class cLArgFile : public cLArgString {
public:
    explicit cLArgFile(FILE_ACCESS access);

    commandLineArgument* getCopy(commandLineArgument* target) const override;

    FILE_ACCESS mAccess;
};

// Owns one parameter object (or none); copies are deep, through getCopy.
class clPtr {
public:
    clPtr() : mArgument(nullptr) {}
    // Takes ownership of argument.
    explicit clPtr(commandLineArgument* argument) : mArgument(argument) {}
    clPtr(const clPtr& other);
    clPtr& operator=(const clPtr& other);
    clPtr(clPtr&& other) noexcept;
    clPtr& operator=(clPtr&& other) noexcept;
    virtual ~clPtr();

    commandLineArgument* get() const { return mArgument; }
    commandLineArgument* operator->() const { return mArgument; }
    commandLineArgument& operator*() const { return *mArgument; }

    commandLineArgument* mArgument;
};

}  // namespace hx
