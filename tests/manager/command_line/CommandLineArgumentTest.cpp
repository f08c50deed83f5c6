/*
 * Exercises the value objects behind command line options. Such an object serves both as a
 * prototype, with default, range and help label, and as the holder of a parsed value. Many tests
 * copy a const prototype with getCopy, let the copy parse a text and read its value fields or
 * error text, so the prototype stays unchanged. The others cover text forms, copies into new and
 * existing targets, the owning holder clPtr with its deep copies, and the stripping of quotes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>

#include "command_line/CommandLineArgument.h"

using hx::cLArgEnum;
using hx::cLArgFile;
using hx::cLArgFloat;
using hx::cLArgInteger;
using hx::cLArgPath;
using hx::cLArgString;
using hx::clPtr;
using hx::commandLineArgument;

namespace {

// Parses text with a fresh copy of prototype, as the parser does.
std::unique_ptr<commandLineArgument> Parsed(const commandLineArgument& prototype, const std::string& text,
                                            bool* accepted = nullptr) {
    // getCopy(nullptr) returns a new object that the caller owns, so the unique_ptr takes it over
    // at once and one prototype can serve many texts.
    std::unique_ptr<commandLineArgument> value(prototype.getCopy(nullptr));
    const bool ok = value->parseArgument(text, 42);
    if (accepted) *accepted = ok;
    return value;
}

std::int32_t IntegerOf(const commandLineArgument& prototype, const std::string& text) {
    // The flag starts at the opposite of what is expected, here and in ErrorOf, so the check below
    // passes only if Parsed has written it.
    bool accepted = false;
    auto value = Parsed(prototype, text, &accepted);
    // A refusal is recorded with its error text but does not stop the test; the value is returned
    // either way.
    EXPECT_TRUE(accepted) << text << ": " << value->getErrorText();
    return value->mIntValue;
}

std::string ErrorOf(const commandLineArgument& prototype, const std::string& text) {
    bool accepted = true;
    auto value = Parsed(prototype, text, &accepted);
    EXPECT_FALSE(accepted) << text;
    return value->getErrorText();
}

}  // namespace

TEST(CommandLineArgument, BaseAcceptsNothingButRecordsThePosition) {
    commandLineArgument base;
    EXPECT_EQ(base.getHelpText(), "option");
    // The type codes seen in these tests are 0 for the base, 1 for integers and enums, 2 for
    // floats and 3 for strings, paths and files.
    EXPECT_EQ(base.getType(), 0);
    EXPECT_FALSE(base.mHasDefault);
    EXPECT_FALSE(base.mHasRange);
    EXPECT_EQ(base.mIntValue, 0);
    EXPECT_EQ(base.mFloatValue, 0.0f);
    EXPECT_FALSE(base.parseArgument("1", 7));
    EXPECT_EQ(base.getPosition(), 7u);
    EXPECT_EQ(base.toStr(), "?");

    EXPECT_TRUE(commandLineArgument(5L).mHasDefault);
    // The type of the constructor's argument decides which value field holds the default: long
    // goes to mIntValue, float to mFloatValue and std::string to mStringValue.
    EXPECT_EQ(commandLineArgument(5L).mIntValue, 5);
    EXPECT_EQ(commandLineArgument(2.5f).mFloatValue, 2.5f);
    EXPECT_EQ(commandLineArgument(std::string("x")).mStringValue, "x");

    base.setHelpText("level");
    EXPECT_EQ(base.getHelpText(), "level");
}

TEST(cLArgInteger, NumberForms) {
    const cLArgInteger integer;
    EXPECT_EQ(IntegerOf(integer, "0x1F"), 31);
    EXPECT_EQ(IntegerOf(integer, "0X1f"), 31);
    EXPECT_EQ(IntegerOf(integer, "$1f"), 31);
    EXPECT_EQ(IntegerOf(integer, "b'101"), 5);
    EXPECT_EQ(IntegerOf(integer, "B'11"), 3);
    EXPECT_EQ(IntegerOf(integer, "o17"), 15);
    EXPECT_EQ(IntegerOf(integer, "O7"), 7);
    EXPECT_EQ(IntegerOf(integer, "017"), 17);  // a leading zero is decimal
    EXPECT_EQ(IntegerOf(integer, "010"), 10);
    // Reading stops at the first character that is no digit of the base, and the rest is ignored
    // as long as a nonzero number came before it.
    EXPECT_EQ(IntegerOf(integer, "12abc"), 12);
    EXPECT_EQ(IntegerOf(integer, "-5"), -5);
    EXPECT_EQ(IntegerOf(integer, "0"), 0);
    EXPECT_EQ(IntegerOf(integer, "000"), 0);
    // A prefix with nothing behind it counts as zero, while a prefix followed by unreadable
    // characters, such as "0xZZ", is refused.
    EXPECT_EQ(IntegerOf(integer, "0x"), 0);
    EXPECT_EQ(IntegerOf(integer, "$0"), 0);
}

TEST(cLArgInteger, ValuesAreThirtyTwoBitsWide) {
    const cLArgInteger integer;
    EXPECT_EQ(IntegerOf(integer, "2147483647"), 2147483647);
    // The upper half of the unsigned range is accepted and wraps: 4294967295 has all 32 bits set,
    // which is -1 as a signed value, and 0x80000000 becomes the smallest integer.
    EXPECT_EQ(IntegerOf(integer, "0xFFFFFFFF"), -1);
    EXPECT_EQ(IntegerOf(integer, "4294967295"), -1);
    EXPECT_EQ(IntegerOf(integer, "0x80000000"), INT32_MIN);
    EXPECT_EQ(IntegerOf(integer, "-2147483648"), INT32_MIN);
    // Beyond 32 bits the reading saturates, whatever the width of long.
    EXPECT_EQ(IntegerOf(integer, "99999999999"), -1);
    // Too large a magnitude ends as all bits set even behind a minus sign, so the result is -1
    // here too and not INT32_MIN.
    EXPECT_EQ(IntegerOf(integer, "-99999999999"), -1);
    EXPECT_EQ(IntegerOf(integer, "0x123456789"), -1);
}

TEST(cLArgInteger, UnreadableTextsAreRefusedWithTheIntegerMessage) {
    const cLArgInteger integer;
    EXPECT_EQ(ErrorOf(integer, "abc"), "can't understand the argument \"abc\", it should be an 32 bit integer");
    // A reading of 0 is believed only if the text really spells a zero. "12abc" gives 12, but
    // "0abc" stops at 0 with letters left over and is refused.
    EXPECT_EQ(ErrorOf(integer, "0abc"), "can't understand the argument \"0abc\", it should be an 32 bit integer");
    EXPECT_EQ(ErrorOf(integer, "0xZZ"), "can't understand the argument \"0xZZ\", it should be an 32 bit integer");
    // The o is taken as the octal prefix, and as ff holds no octal digit this also reads as 0 and
    // is refused.
    EXPECT_EQ(ErrorOf(integer, "off"), "can't understand the argument \"off\", it should be an 32 bit integer");
    // Only zeros may spell a zero.
    EXPECT_EQ(ErrorOf(integer, "-0"), "can't understand the argument \"-0\", it should be an 32 bit integer");
}

TEST(cLArgInteger, ParsingRecordsThePosition) {
    cLArgInteger integer;
    EXPECT_TRUE(integer.parseArgument("3", 17));
    EXPECT_EQ(integer.getPosition(), 17u);
    // A refused text still overwrites the position, which moves from 17 to 18.
    EXPECT_FALSE(integer.parseArgument("x", 18));
    EXPECT_EQ(integer.getPosition(), 18u);
}

TEST(cLArgInteger, RangeUpperBoundFirst) {
    // The arguments are default, upper bound, lower bound, in that order, and both bounds belong
    // to the range.
    const cLArgInteger zeroOrOne(0, 1, 0);
    EXPECT_TRUE(zeroOrOne.mHasRange);
    EXPECT_EQ(zeroOrOne.mMax, 1);
    EXPECT_EQ(zeroOrOne.mMin, 0);
    EXPECT_EQ(IntegerOf(zeroOrOne, "0"), 0);
    EXPECT_EQ(IntegerOf(zeroOrOne, "1"), 1);
    EXPECT_EQ(ErrorOf(zeroOrOne, "2"), "the argument \"2\" is out of range");
    EXPECT_EQ(ErrorOf(zeroOrOne, "-1"), "the argument \"-1\" is out of range");
    // An unreadable text gets the message about the integer, not the one about the range.
    EXPECT_EQ(ErrorOf(zeroOrOne, "x"), "can't understand the argument \"x\", it should be an 32 bit integer");

    // Equal bounds switch the range off instead of allowing a single value, so 100 and -100 both
    // pass although both bounds are 5.
    const cLArgInteger equalBounds(3, 5, 5);
    EXPECT_FALSE(equalBounds.mHasRange);
    EXPECT_EQ(IntegerOf(equalBounds, "100"), 100);
    EXPECT_EQ(IntegerOf(equalBounds, "-100"), -100);
}

TEST(cLArgInteger, DefaultsLabelTypeAndText) {
    const cLArgInteger none;
    EXPECT_FALSE(none.mHasDefault);
    EXPECT_FALSE(none.mHasRange);
    EXPECT_EQ(none.getHelpText(), "int");
    EXPECT_EQ(none.getType(), 1);

    cLArgInteger seven(7);
    EXPECT_TRUE(seven.mHasDefault);
    EXPECT_FALSE(seven.mHasRange);
    EXPECT_EQ(seven.mIntValue, 7);
    // The default sits in the value itself until a parse replaces it, so the text form goes from 7
    // to -5.
    EXPECT_EQ(seven.toStr(), "7");
    EXPECT_TRUE(seven.parseArgument("-5", 1));
    EXPECT_EQ(seven.toStr(), "-5");
    EXPECT_EQ(seven.mText, "-5");
}

TEST(cLArgEnum, IntegersAndNames) {
    const cLArgEnum level({{"low", 1}, {"high", 2}});
    EXPECT_FALSE(level.mHasDefault);
    EXPECT_FALSE(level.mHasRange);
    EXPECT_EQ(level.getHelpText(), "enum");
    EXPECT_EQ(level.getType(), 1);
    EXPECT_EQ(IntegerOf(level, "2"), 2);
    EXPECT_EQ(IntegerOf(level, "high"), 2);
    EXPECT_EQ(IntegerOf(level, "low"), 1);
    // The pairs name values but do not limit them: 16 belongs to neither name and is still
    // accepted.
    EXPECT_EQ(IntegerOf(level, "0x10"), 16);
    EXPECT_EQ(ErrorOf(level, "medium"), "can't understand the argument \"medium\", it should be an integer or enum");
    // Names are compared with their case, so "High" does not find "high".
    EXPECT_EQ(ErrorOf(level, "High"), "can't understand the argument \"High\", it should be an integer or enum");
}

TEST(cLArgEnum, TextFormIsTheNameOrTheUnsignedNumber) {
    cLArgEnum level({{"low", 1}, {"high", 2}});
    ASSERT_TRUE(level.parseArgument("2", 0));
    // The text form looks the value up among the pairs, so a number typed as 2 comes back as its
    // name.
    EXPECT_EQ(level.toStr(), "high");
    ASSERT_TRUE(level.parseArgument("7", 0));
    EXPECT_EQ(level.toStr(), "7");
    ASSERT_TRUE(level.parseArgument("-1", 0));
    // No pair has the value -1, so it is printed as a number, and as an unsigned one: 2^32 - 1 =
    // 4294967295.
    EXPECT_EQ(level.toStr(), "4294967295");
}

TEST(cLArgEnum, DefaultListEndAndLastNameWins) {
    // The leading 2 is the default. A null name ends the list, so the pair after it is not stored
    // and two pairs remain.
    const cLArgEnum withDefault(2, {{"a", 1}, {"b", 2}, {nullptr, 3}, {"c", 4}});
    EXPECT_TRUE(withDefault.mHasDefault);
    EXPECT_EQ(withDefault.mIntValue, 2);
    ASSERT_EQ(withDefault.mEnumList.size(), 2u);
    EXPECT_EQ(ErrorOf(withDefault, "c"), "can't understand the argument \"c\", it should be an integer or enum");

    const cLArgEnum twice({{"x", 1}, {"x", 2}});
    // With a name given twice the later pair decides.
    EXPECT_EQ(IntegerOf(twice, "x"), 2);

    const cLArgEnum many({{"e0", 0},  {"e1", 1},  {"e2", 2},  {"e3", 3},  {"e4", 4},  {"e5", 5},  {"e6", 6},
                          {"e7", 7},  {"e8", 8},  {"e9", 9},  {"e10", 10}, {"e11", 11}, {"e12", 12}, {"e13", 13},
                          {"e14", 14}, {"e15", 15}, {"e16", 16}, {"e17", 17}, {"e18", 18}, {"e19", 19}, {"e20", 20}});
    // The list holds at most 20 pairs: of the 21 given here e20 is dropped, and e19 is the last
    // one kept.
    EXPECT_EQ(many.mEnumList.size(), 20u);
    EXPECT_EQ(IntegerOf(many, "e19"), 19);
}

TEST(cLArgFloat, ZerosAndMessages) {
    // In the three-value form -1 in the place of the default leaves mHasDefault false, and equal
    // bounds leave mHasRange false.
    const cLArgFloat any(-1.0f, 0.0f, 0.0f);
    EXPECT_FALSE(any.mHasDefault);
    EXPECT_FALSE(any.mHasRange);
    EXPECT_EQ(any.getHelpText(), "float");
    EXPECT_EQ(any.getType(), 2);
    // A float zero may be spelled with signs, zeros and a dot, and even a lone dot is enough.
    for (const char* zero : {"0.0", "-0", "+.0", "0", "."}) {
        bool accepted = false;
        auto value = Parsed(any, zero, &accepted);
        EXPECT_TRUE(accepted) << zero;
        EXPECT_EQ(value->mFloatValue, 0.0f) << zero;
    }
    EXPECT_EQ(ErrorOf(any, "x"), "can't understand the argument \"x\", it should be an floating point value");
    // The value would be 0, but the exponent is not part of the accepted spellings of zero, so the
    // text is refused like one without a number.
    EXPECT_EQ(ErrorOf(any, "0e1"), "can't understand the argument \"0e1\", it should be an floating point value");
    EXPECT_EQ(Parsed(any, "2.5")->mFloatValue, 2.5f);
    EXPECT_EQ(Parsed(any, "-1e3x")->mFloatValue, -1000.0f);
    // 1e300 lies beyond the float range of about 3.4e38, so the stored value is infinity.
    EXPECT_TRUE(std::isinf(Parsed(any, "1e300")->mFloatValue));
}

TEST(cLArgFloat, Range) {
    const cLArgFloat bounded(-1.0f, 10.0f, 0.0f);
    EXPECT_TRUE(bounded.mHasRange);
    EXPECT_EQ(ErrorOf(bounded, "10.5"), "the argument \"10.5\" is out of range");
    EXPECT_EQ(ErrorOf(bounded, "-0.1"), "the argument \"-0.1\" is out of range");
    // Comparisons with nan are false, so a test for "below the minimum or above the maximum" would
    // let it through; it has to be refused all the same.
    EXPECT_EQ(ErrorOf(bounded, "nan"), "the argument \"nan\" is out of range");
    EXPECT_EQ(Parsed(bounded, "10")->mFloatValue, 10.0f);
    EXPECT_EQ(Parsed(bounded, "0")->mFloatValue, 0.0f);

    // Two values are the upper and the lower bound, without a default.
    const cLArgFloat upperLower(10.0f, 0.0f);
    EXPECT_FALSE(upperLower.mHasDefault);
    EXPECT_TRUE(upperLower.mHasRange);
    EXPECT_EQ(ErrorOf(upperLower, "11"), "the argument \"11\" is out of range");

    // In the two-value form equal bounds do make a range, unlike in the three-value form: 1 is
    // accepted and 2 is refused.
    const cLArgFloat sameBounds(1.0f, 1.0f);
    EXPECT_TRUE(sameBounds.mHasRange);
    EXPECT_EQ(Parsed(sameBounds, "1")->mFloatValue, 1.0f);
    EXPECT_EQ(ErrorOf(sameBounds, "2"), "the argument \"2\" is out of range");
}

TEST(cLArgFloat, DefaultAndTextForm) {
    cLArgFloat withDefault(2.5f, 0.0f, 0.0f);
    EXPECT_TRUE(withDefault.mHasDefault);
    EXPECT_EQ(withDefault.mFloatValue, 2.5f);
    // The text form carries six decimals, whatever the value needs.
    EXPECT_EQ(withDefault.toStr(), "2.500000");
    EXPECT_TRUE(withDefault.parseArgument("-0.25", 3));
    EXPECT_EQ(withDefault.toStr(), "-0.250000");
    EXPECT_EQ(withDefault.getPosition(), 3u);
}

TEST(cLArgString, OuterQuotesAreRemoved) {
    const cLArgString text;
    EXPECT_FALSE(text.mHasDefault);
    EXPECT_EQ(text.getHelpText(), "string");
    EXPECT_EQ(text.getType(), 3);
    EXPECT_EQ(Parsed(text, "\"a b\"")->mStringValue, "a b");
    EXPECT_EQ(Parsed(text, "abc\"")->mStringValue, "abc");
    EXPECT_EQ(Parsed(text, "\"abc")->mStringValue, "abc");
    EXPECT_EQ(Parsed(text, "\"")->mStringValue, "");
    // One quote goes at each end, independently of the other end, so doubled quotes keep their
    // inner pair.
    EXPECT_EQ(Parsed(text, "\"\"x\"\"")->mStringValue, "\"x\"");
    EXPECT_EQ(Parsed(text, "")->mStringValue, "");
    EXPECT_EQ(Parsed(text, "-5")->mStringValue, "-5");

    cLArgString withDefault("dflt");
    EXPECT_TRUE(withDefault.mHasDefault);
    // The stored text has no quotes; toStr puts them around it.
    EXPECT_EQ(withDefault.toStr(), "\"dflt\"");
    EXPECT_TRUE(withDefault.parseArgument("\"a b\"", 9));
    EXPECT_EQ(withDefault.toStr(), "\"a b\"");
    EXPECT_EQ(withDefault.getPosition(), 9u);
}

TEST(cLArgPath, TrailingSlash) {
    const cLArgPath path;
    EXPECT_EQ(path.getHelpText(), "path");
    EXPECT_EQ(path.getType(), 3);
    EXPECT_EQ(Parsed(path, "/tmp")->mStringValue, "/tmp/");
    EXPECT_EQ(Parsed(path, "/tmp/")->mStringValue, "/tmp/");
    // A backslash at the end counts as a separator too, so no slash is added behind it. An empty
    // path stays empty and does not turn into the root folder.
    EXPECT_EQ(Parsed(path, "dir\\")->mStringValue, "dir\\");
    EXPECT_EQ(Parsed(path, "")->mStringValue, "");
    // The quotes come off before the slash is added; otherwise it would land behind the closing
    // quote.
    EXPECT_EQ(Parsed(path, "\"/a b\"")->mStringValue, "/a b/");

    cLArgPath withDefault("/var");
    EXPECT_TRUE(withDefault.mHasDefault);
    // A default is kept as it was given, since the slash is added by parsing alone.
    EXPECT_EQ(withDefault.mStringValue, "/var");
    EXPECT_EQ(withDefault.toStr(), "\"/var\"");
}

TEST(cLArgFile, ParsedAsTextWithItsAccessValue) {
    const cLArgFile file(hx::FILE_ACCESS_READ);
    EXPECT_FALSE(file.mHasDefault);
    EXPECT_EQ(file.getHelpText(), "file");
    EXPECT_EQ(file.getType(), 3);
    auto value = Parsed(file, "\"my file\"");
    EXPECT_EQ(value->mStringValue, "my file");
    // This object is a copy made by Parsed, so the access value has come through getCopy as well.
    EXPECT_EQ(dynamic_cast<cLArgFile&>(*value).mAccess, hx::FILE_ACCESS_READ);
    EXPECT_EQ(value->toStr(), "\"my file\"");
}

TEST(GetCopy, NullTargetMakesTheSameDynamicTypeWithEveryField) {
    cLArgInteger integer(5, 10, 1);
    integer.setHelpText("count");
    std::unique_ptr<commandLineArgument> copy(integer.getCopy(nullptr));
    // typeid of the dereferenced pointer yields the dynamic type, so a copy cut down to the base
    // class would fail here.
    ASSERT_EQ(typeid(*copy), typeid(cLArgInteger));
    const cLArgInteger& c = dynamic_cast<const cLArgInteger&>(*copy);
    EXPECT_EQ(c.getHelpText(), "count");
    EXPECT_TRUE(c.mHasDefault);
    EXPECT_TRUE(c.mHasRange);
    EXPECT_EQ(c.mIntValue, 5);
    EXPECT_EQ(c.mMax, 10);
    EXPECT_EQ(c.mMin, 1);

    const commandLineArgument* prototypes[] = {
        new commandLineArgument(), new cLArgInteger(), new cLArgEnum({{"a", 1}}), new cLArgFloat(1.0f, 0.0f),
        new cLArgString("s"),      new cLArgPath("p"), new cLArgFile(hx::FILE_ACCESS_WRITE)};
    for (const commandLineArgument* prototype : prototypes) {
        std::unique_ptr<commandLineArgument> same(prototype->getCopy(nullptr));
        EXPECT_EQ(typeid(*same), typeid(*prototype));
        EXPECT_EQ(same->getHelpText(), prototype->getHelpText());
        EXPECT_EQ(same->mHasDefault, prototype->mHasDefault);
        EXPECT_EQ(same->mHasRange, prototype->mHasRange);
        EXPECT_EQ(same->mStringValue, prototype->mStringValue);
        // The copy held by same is a separate object, so deleting the prototype frees nothing
        // twice.
        delete prototype;
    }
}

TEST(GetCopy, EnumerationPairsFloatRangeAndFileAccessAreCopied) {
    cLArgEnum level(1, {{"low", 1}, {"high", 2}});
    // Parsing before the copy proves that the parsed state travels too: the copy must hold 2 and
    // position 11, not the default 1.
    ASSERT_TRUE(level.parseArgument("high", 11));
    std::unique_ptr<commandLineArgument> copy(level.getCopy(nullptr));
    cLArgEnum& c = dynamic_cast<cLArgEnum&>(*copy);
    ASSERT_EQ(c.mEnumList.size(), 2u);
    EXPECT_EQ(c.mEnumList[1].mName, "high");
    EXPECT_EQ(c.mEnumList[1].mValue, 2);
    EXPECT_EQ(c.mIntValue, 2);
    EXPECT_EQ(c.getPosition(), 11u);
    EXPECT_EQ(c.toStr(), "high");

    const cLArgFloat bounded(3.0f, 10.0f, 0.0f);
    std::unique_ptr<commandLineArgument> floatCopy(bounded.getCopy(nullptr));
    EXPECT_EQ(dynamic_cast<cLArgFloat&>(*floatCopy).mMax, 10.0f);
    EXPECT_EQ(floatCopy->mFloatValue, 3.0f);
    // ErrorOf copies its argument again, so the range has to survive two copies in a row.
    EXPECT_EQ(ErrorOf(*floatCopy, "11"), "the argument \"11\" is out of range");

    const cLArgFile file(hx::FILE_ACCESS_READ_WRITE);
    std::unique_ptr<commandLineArgument> fileCopy(file.getCopy(nullptr));
    EXPECT_EQ(dynamic_cast<cLArgFile&>(*fileCopy).mAccess, hx::FILE_ACCESS_READ_WRITE);
}

TEST(GetCopy, IntoAnExistingTarget) {
    cLArgInteger source(5, 10, 1);
    cLArgInteger target;
    // With a target given, the fields are written into it and the same pointer comes back, so
    // there is no new object to own.
    EXPECT_EQ(source.getCopy(&target), &target);
    EXPECT_EQ(target.mIntValue, 5);
    EXPECT_EQ(target.mMax, 10);
    EXPECT_TRUE(target.mHasRange);

    // A target of another type takes the common fields only.
    cLArgString text;
    EXPECT_EQ(source.getCopy(&text), &text);
    EXPECT_EQ(text.mIntValue, 5);
    // The target now shows the label of the integer but remains a string argument, because a copy
    // cannot change the type of an existing object.
    EXPECT_EQ(text.getHelpText(), "int");
    EXPECT_EQ(typeid(text), typeid(cLArgString));
}

TEST(clPtr, CopiesAreDeep) {
    clPtr empty;
    EXPECT_EQ(empty.get(), nullptr);
    clPtr emptyCopy(empty);
    EXPECT_EQ(emptyCopy.get(), nullptr);

    // The holder takes ownership of the raw pointer it is built from.
    clPtr holder(new cLArgInteger(0, 1, 0));
    clPtr copy(holder);
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_NE(copy.get(), holder.get());
    EXPECT_EQ(typeid(*copy), typeid(cLArgInteger));
    // Parsing through the copy sets its value to 1, while the original has to keep 0.
    EXPECT_TRUE(copy->parseArgument("1", 0));
    EXPECT_EQ(copy->mIntValue, 1);
    EXPECT_EQ(holder->mIntValue, 0);

    clPtr assigned(new cLArgString("x"));
    // The assignment replaces the string argument by a copy of the integer one, so the type held
    // can change.
    assigned = holder;
    EXPECT_EQ(typeid(*assigned), typeid(cLArgInteger));
    EXPECT_NE(assigned.get(), holder.get());
    assigned = empty;
    EXPECT_EQ(assigned.get(), nullptr);
}

TEST(clPtr, SelfAssignmentKeepsTheObject) {
    clPtr holder(new cLArgString("kept"));
    clPtr& same = holder;
    // An assignment that deleted the old object before copying the source would read freed memory
    // here.
    holder = same;
    ASSERT_NE(holder.get(), nullptr);
    EXPECT_EQ(holder->mStringValue, "kept");
}

TEST(clPtr, MovesHandTheObjectOver) {
    clPtr holder(new cLArgPath("/p"));
    // The address is kept to show that a move passes on this very object instead of a copy, and
    // leaves the source null.
    commandLineArgument* object = holder.get();
    clPtr moved(std::move(holder));
    EXPECT_EQ(moved.get(), object);
    EXPECT_EQ(holder.get(), nullptr);
    clPtr target(new cLArgInteger());
    target = std::move(moved);
    EXPECT_EQ(target.get(), object);
    EXPECT_EQ(moved.get(), nullptr);
}

TEST(StripQuotations, OneQuoteAtEachEnd) {
    EXPECT_EQ(hx::StripQuotations("\"a b\""), "a b");
    EXPECT_EQ(hx::StripQuotations("\"a"), "a");
    EXPECT_EQ(hx::StripQuotations("a\""), "a");
    EXPECT_EQ(hx::StripQuotations("\""), "");
    EXPECT_EQ(hx::StripQuotations(""), "");
    // Of four quotes just the outer two go.
    EXPECT_EQ(hx::StripQuotations("\"\"\"\""), "\"\"");
}
