// The XML message: exact writer text, the reader's lenient and bounded
// reading of peer text, round trips through packets, dates across zones, and
// the comparison of serializable objects by their messages.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "remote_objects/AdressLabel.h"
#include "ByteLists.h"
#include "Command.h"
#include "ErrorID.h"
#include "reflection/ISerializable.h"
#include "LogCapture.h"
#include "reflection/Reflection.h"
#include "reflection/XmlMessage.h"
#include "graphic/Region.h"

namespace sl {

// A reflected class that holds a pointer to another of its kind.
class XmlChainProbe : public IExternizable {
    SL_REFLECTED_CLASS()
    void Serialize(Message& message) const override {
        // The value object opens the node here and closes it when the function returns, so what is
        // written in between becomes its content. The XML name goes along because the reader finds
        // the class to create by it.
        Message::WriteComplexType value(message, InitTypeInfo()->mXmlName);
        RpcProperty<int>::Serialize(message, &mValue);
        RpcProperty<hx::smart_ptr::Ptr<XmlChainProbe>>::Serialize(message, &mNext);
    }
    void Deserialize(Message& message) override {
        // The reads must follow the order of Serialize; values are taken by position and the
        // document carries no member names.
        Message::ReadComplexType value(message);
        RpcProperty<int>::Deserialize(&mValue, message);
        RpcProperty<hx::smart_ptr::Ptr<XmlChainProbe>>::Deserialize(&mNext, message);
    }
    int mValue = 0;
    hx::smart_ptr::Ptr<XmlChainProbe> mNext;
};

}  // namespace sl

// Only mValue gets a property record. mNext is carried by the hand-written Serialize and
// Deserialize alone.
SL_REFLECTION_BEGIN(sl::XmlChainProbe, sl::IExternizable, nullptr)
SL_REFLECT_PROPERTY(mValue);
SL_REFLECTION_END()

namespace {

using sl::Message;
using sl::RpcProperty;
using sl::XmlMessage;
using hx_test::Bytes;

// Taking a package also hands the binary appendix over: a later package of the same message has
// the text but no bytes. Where the byte arrays are still wanted, take the package itself and not
// just this text.
std::string MessageText(XmlMessage& message) { return Bytes(message.GetBinaryPackage()->mMessagePart); }

std::string Document(const std::string& body) { return "<Msg>\n" + body + "</Msg>\n"; }

sl::SerialScatterGatherPtr MessagePacket(const std::string& text, const std::string& appendix = std::string()) {
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather());
    packet->mMessagePart.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    packet->push_back(appendix.data(), static_cast<std::uint32_t>(appendix.size()));
    return packet;
}

hx::mem::MemoryAtomList List(const std::string& bytes) {
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return list;
}

// Runs the text through xmllint, which must be installed. A shell pipeline has the status of its
// last command, so it is xmllint's verdict that counts, not printf's.
void ExpectWellFormed(const std::string& text) {
    EXPECT_NO_THROW(hx_test::CommandOutput("printf %s " + hx_test::ShellQuote(text) + " | xmllint --noout -"))
        << text;
}

template <class T>
void Write(Message& message, const T& value) {
    RpcProperty<T>::Serialize(message, &value);
}

// Sends a value through a whole package, as a receiver would get it. The repository must be set
// before the read, because class names are looked up during it.
template <class T>
T ReadBack(XmlMessage& written, const hx::smart_ptr::Ptr<sl::TypeRepository>& repository = nullptr) {
    XmlMessage read(*written.GetBinaryPackage());
    read.SetTypeRepository(repository);
    T value{};
    RpcProperty<T>::Deserialize(&value, read);
    return value;
}

// Sets TZ for one scope.
class ZoneScope {
public:
    // The old value is copied into mOld before setenv runs, since the text getenv points to may be
    // overwritten by it. mHad keeps "not set" apart from a set value, so that the destructor can
    // restore either state.
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        mHad = old != nullptr;
        if (old) mOld = old;
        Set(zone);
    }
    ~ZoneScope() {
        if (mHad) {
            Set(mOld.c_str());
        } else {
            unsetenv("TZ");
            tzset();
        }
    }
    // Static, so that a test can change the zone again inside a scope; the destructor still
    // restores what was there before the scope. The variable belongs to the whole process.
    static void Set(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    bool mHad;
    std::string mOld;
};

std::tm Fields(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = std::tm();
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime find out whether daylight saving time applies. std::tm counts years from 1900
    // and months from 0, hence the subtractions above.
    t.tm_isdst = -1;
    return t;
}

std::string FieldText(const std::tm& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// ---- writer -------------------------------------------------------------------------

TEST(XmlMessageWriter, ValuesAreWrittenByteForByte) {
    // One value written on a fresh message and the text expected inside "<Msg>". A rectangle is
    // written as left, top, width and height; one whose right edge lies before its left, such as
    // (5, 5, 3, 9), gets 0 for both sizes.
    struct Case {
        const char* name;
        std::function<void(XmlMessage&)> write;
        std::string body;
    };
    // xs:int is the default type, so ints carry no type attribute. Unsigned int and long go out as
    // signed numbers of the same width, hence -1 for their maxima, while 65535 fits an int and
    // stays as it is. Floats get 10 significant digits and doubles 20, more than the 9 and 17 a
    // round trip needs. An array of one element leaves out arraySize. "#quot;" separates strings
    // in an array, so a "#" inside an element is written as "&#x23;".
    const std::vector<Case> cases = {
        {"int", [](XmlMessage& m) { m.WriteSignedInt(5); }, "\t<Val val=\"5\"/>\n"},
        {"bool", [](XmlMessage& m) { m.WriteBool(true); }, "\t<Val type=\"xs:boolean\" val=\"true\"/>\n"},
        {"uint max", [](XmlMessage& m) { m.WriteUnsignedInt(4294967295u); }, "\t<Val val=\"-1\"/>\n"},
        {"ushort max", [](XmlMessage& m) { m.WriteUnsignedShort(65535); }, "\t<Val val=\"65535\"/>\n"},
        {"short -1", [](XmlMessage& m) { m.WriteSignedShort(-1); }, "\t<Val val=\"-1\"/>\n"},
        {"long", [](XmlMessage& m) { m.WriteUnsignedLong(~0ull); }, "\t<Val type=\"xs:long\" val=\"-1\"/>\n"},
        {"float", [](XmlMessage& m) { m.WriteFloat(0.1f); }, "\t<Val type=\"xs:float\" val=\"0.1000000015\"/>\n"},
        {"float big", [](XmlMessage& m) { m.WriteFloat(1e10f); }, "\t<Val type=\"xs:float\" val=\"1e+10\"/>\n"},
        {"double", [](XmlMessage& m) { m.WriteDouble(0.1); },
         "\t<Val type=\"xs:double\" val=\"0.10000000000000000555\"/>\n"},
        {"string", [](XmlMessage& m) { m.WriteString("a<\"b"); },
         "\t<Val type=\"xs:string\" val=\"a&lt;&quot;b\"/>\n"},
        {"int array", [](XmlMessage& m) { Write(m, std::vector<int>{1, 2, 3}); },
         "\t<Val type=\"sl:array[xs:int]\" arraySize=\"3\">1,2,3</Val>\n"},
        {"one element", [](XmlMessage& m) { Write(m, std::vector<int>{7}); },
         "\t<Val type=\"sl:array[xs:int]\">7</Val>\n"},
        {"no element", [](XmlMessage& m) { Write(m, std::vector<int>{}); },
         "\t<Val type=\"sl:array[xs:int]\" arraySize=\"0\"></Val>\n"},
        {"strings", [](XmlMessage& m) { Write(m, std::vector<std::string>{"", "b"}); },
         "\t<Val type=\"sl:array[xs:string]\" arraySize=\"2\">#quot;b</Val>\n"},
        {"hash in array", [](XmlMessage& m) { Write(m, std::vector<std::string>{"#quot;"}); },
         "\t<Val type=\"sl:array[xs:string]\">&#x23;quot;</Val>\n"},
        {"dictionary", [](XmlMessage& m) { Write(m, std::map<std::string, int>{{"a", 1}, {"b", 2}}); },
         "\t<Val type=\"sl:dict[xs:string,xs:int]\" arraySize=\"2\" isComplex=\"true\">\n"
         "\t\t<Val type=\"xs:string\" val=\"a\"/>\n\t\t<Val val=\"1\"/>\n"
         "\t\t<Val type=\"xs:string\" val=\"b\"/>\n\t\t<Val val=\"2\"/>\n\t</Val>\n"},
        {"inverted rect", [](XmlMessage& m) { m.WriteRect(hx::Rect(5, 5, 3, 9)); },
         "\t<Val type=\"sl:Rect\" isComplex=\"true\">\n"
         "\t\t<Val type=\"sl:array[xs:int]\" arraySize=\"4\">5,5,0,0</Val>\n\t</Val>\n"},
        {"empty region", [](XmlMessage& m) { m.WriteRegion(hx::Region()); },
         "\t<Val type=\"sl:Region\" isComplex=\"true\">\n"
         "\t\t<Val type=\"sl:array[xs:int]\" arraySize=\"0\"></Val>\n\t</Val>\n"},
        {"point", [](XmlMessage& m) { m.WritePoint(hx::Point(-3, 4)); },
         "\t<Val type=\"sl:Point\" isComplex=\"true\">\n"
         "\t\t<Val type=\"sl:array[xs:int]\" arraySize=\"2\">-3,4</Val>\n\t</Val>\n"},
    };
    XmlMessage all;
    for (const Case& c : cases) {
        XmlMessage message;
        c.write(message);
        EXPECT_EQ(MessageText(message), Document(c.body)) << c.name;
        c.write(all);
    }
    ExpectWellFormed(MessageText(all));
}

TEST(XmlMessageWriter, ByteArraysGoToTheAppendixInOrder) {
    XmlMessage message;
    // The document holds only the byte count of each array; the bytes lie one after the other in
    // the packet, "abc" then "de". The reader therefore has to take them in writing order.
    message.WriteBinary(List("abc"));
    message.WriteBinary(List("de"));
    const sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
    EXPECT_EQ(Bytes(packet->mMessagePart),
              Document("\t<Val type=\"sl:byteArray\" val=\"3\"/>\n\t<Val type=\"sl:byteArray\" val=\"2\"/>\n"));
    EXPECT_EQ(Bytes(*packet), "abcde");
    EXPECT_EQ(packet->mServiceId, 0);
    // A second package has the same text and no appendix.
    const sl::SerialScatterGatherPtr again = message.GetBinaryPackage();
    EXPECT_EQ(Bytes(again->mMessagePart), Bytes(packet->mMessagePart));
    EXPECT_EQ(again->size(), 0u);

    std::ostringstream plain;
    // A new stream starts with skipws and dec set. With all flags cleared the message is printed
    // without tabs and line breaks between the elements, while the default stream in the last test
    // gives the indented form.
    plain.flags(std::ios::fmtflags());
    plain << message;
    EXPECT_EQ(plain.str(),
              "<Msg><Val type=\"sl:byteArray\" val=\"3\"/><Val type=\"sl:byteArray\" val=\"2\"/></Msg>\n"
              "binary appendix size: 0");
}

sl::AdressLabel Label(const std::string& name) {
    sl::AdressLabel label(0);
    label.mLocation = "a/";
    label.mName = name;
    label.mMethod = "m";
    return label;
}

TEST(XmlMessageWriter, CommandsStandByDepthThenStartOrder) {
    XmlMessage message;
    message.WriteSignedInt(9);  // under "Msg" before any command: ends up after it
    {
        const sl::AdressLabel p = Label("P"), q = Label("Q"), r = Label("R"), s = Label("S");
        // P is at depth 1, Q and S at depth 2, R at depth 3. The text is sorted by depth first, so
        // S, started last, still comes before R.
        Message::WriteCommand outer(message, p);
        {
            Message::WriteCommand inner(message, q);
            Message::WriteCommand innermost(message, r);
        }
        Message::WriteCommand later(message, s);
    }
    EXPECT_EQ(MessageText(message), Document("\t<Cmd ref=\"a/P\" foo=\"m\"/>\n\t<Cmd ref=\"a/Q\" foo=\"m\"/>\n"
                                      "\t<Cmd ref=\"a/S\" foo=\"m\"/>\n\t<Cmd ref=\"a/R\" foo=\"m\"/>\n"
                                      "\t<Val val=\"9\"/>\n"));

    // Clear drops the earlier commands and the 9, so the message can be written anew. For the
    // static call "ref" is the label's first argument.
    message.Clear();
    { Message::WriteCommand call(message, sl::AdressLabel("Type", "Make", 3)); }
    EXPECT_EQ(MessageText(message), Document("\t<Cmd ref=\"Type\" foo=\"Make\" isStatic=\"true\"/>\n"));
}

TEST(XmlMessageWriter, CommandsNestBeyondSixteen) {
    const int depth = 40;
    XmlMessage message;
    std::vector<sl::AdressLabel> labels;
    for (int i = 0; i < depth; ++i) labels.push_back(Label("c" + std::to_string(i)));
    {
        // A writer closes its command when destroyed, and the order in which a vector destroys its
        // elements is not specified, so the loop below pops them from the innermost outwards.
        std::vector<std::unique_ptr<Message::WriteCommand>> open;
        for (int i = 0; i < depth; ++i) {
            open.emplace_back(new Message::WriteCommand(message, labels[i]));
            message.WriteSignedInt(i);
        }
        while (!open.empty()) open.pop_back();
    }
    XmlMessage read(*message.GetBinaryPackage());
    for (int i = 0; i < depth; ++i) {
        // The commands are read one after the other, not nested: with one command per depth the
        // document lists them as siblings from c0 to c39, each holding its own value.
        Message::ReadCommand command(read);
        ASSERT_TRUE(command.mIsValid) << i;
        EXPECT_EQ(command.mObjectPath, "a/c" + std::to_string(i));
        std::int32_t value = -1;
        read.ReadSignedInt(value);
        EXPECT_EQ(value, i);
    }
}

// ---- reader -------------------------------------------------------------------------

TEST(XmlMessageReader, NumbersAndBooleansReadLeniently) {
    for (const char* text : {"0x10", "010", "16"}) {
        // A prefix chooses the base, as in C source: "0x10" is 16, "010" is octal 8, and "16" is
        // decimal.
        const int expected = std::string(text) == "010" ? 8 : 16;
        std::string values;
        for (int i = 0; i < 6; ++i) values += "<Val val=\"" + std::string(text) + "\"/>";
        XmlMessage all(*MessagePacket("<Msg>" + values + "</Msg>"));
        std::int16_t s16 = 0;
        std::uint16_t u16 = 0;
        std::int32_t s32 = 0;
        std::uint32_t u32 = 0;
        std::int64_t s64 = 0;
        std::uint64_t u64 = 0;
        all.ReadSignedShort(s16);
        all.ReadUnsignedShort(u16);
        all.ReadSignedInt(s32);
        all.ReadUnsignedInt(u32);
        all.ReadSignedLong(s64);
        all.ReadUnsignedLong(u64);
        EXPECT_EQ(s16, expected) << text;
        EXPECT_EQ(u16, expected) << text;
        EXPECT_EQ(s32, expected) << text;
        EXPECT_EQ(u32, static_cast<std::uint32_t>(expected)) << text;
        EXPECT_EQ(s64, expected) << text;
        EXPECT_EQ(u64, static_cast<std::uint64_t>(expected)) << text;
    }
    XmlMessage m(*MessagePacket("<Msg><Val val=\"-1\"/><Val val=\"99999999999\"/><Val val=\"12abc\"/></Msg>"));
    std::uint32_t u32 = 0;
    std::int32_t s32 = 0;
    // The unsigned read accepts -1 as 4294967295, the counterpart of what the writer does. A
    // number too large for the signed int stops at 2147483647, and "12abc" is read up to the first
    // character that is no digit.
    m.ReadUnsignedInt(u32);
    EXPECT_EQ(u32, 4294967295u);
    m.ReadSignedInt(s32);
    EXPECT_EQ(s32, 2147483647);
    m.ReadSignedInt(s32);
    EXPECT_EQ(s32, 12);

    const std::vector<std::pair<std::string, bool>> booleans = {
        {"yes", true}, {"True", true}, {"1", true}, {"no", false}, {"0", false}, {"", false}};
    for (const auto& b : booleans) {
        XmlMessage message(*MessagePacket("<Msg><Val type=\"xs:boolean\" val=\"" + b.first + "\"/></Msg>"));
        // Starts with the opposite value, so a read that leaves the variable alone is noticed.
        bool value = !b.second;
        message.ReadBool(value);
        EXPECT_EQ(value, b.second) << b.first;
    }
}

TEST(XmlMessageReader, ReadingPastTheEndGivesEmptyValues) {
    XmlMessage m(*MessagePacket("<Msg><Cmd foo=\"f\"><Val val=\"1\"/></Cmd><Val val=\"2\"/></Msg>"));
    {
        Message::ReadCommand command(m);
        ASSERT_TRUE(command.mIsValid);
        EXPECT_EQ(command.mMethodName, "f");
        EXPECT_TRUE(command.mHasChildren);
        // The variables start with values other than the defaults, which shows that a read past
        // the end writes 0, false or an empty string instead of leaving them alone.
        std::int32_t i = -1;
        bool b = true;
        std::string s = "x";
        m.ReadSignedInt(i);
        EXPECT_EQ(i, 1);
        // The command has one child. This second read finds no more and must not run on to the
        // val="2" that follows the command.
        m.ReadSignedInt(i);
        m.ReadBool(b);
        m.ReadString(s);
        EXPECT_EQ(i, 0);
        EXPECT_FALSE(b);
        EXPECT_EQ(s, "");
    }
    // A value is not a command: the record is not valid and the stop steps over it.
    {
        Message::ReadCommand command(m);
        EXPECT_FALSE(command.mIsValid);
    }
    Message::ReadCommand none(m);
    EXPECT_FALSE(none.mIsValid);
    EXPECT_EQ(m.ReadTypeName(), "xs:int");
}

TEST(XmlMessageReader, ArrayCountsAndPieces) {
    struct Case {
        std::string element;
        std::int32_t count;
    };
    // Without arraySize the count is 1, the form the writer uses for one element. A negative count
    // gives 0. For a complex array the limit is the number of child elements, for a simple one the
    // number of separated pieces: "a#quot;b#quot;c" has three.
    const std::vector<Case> cases = {
        {"<Val type=\"sl:array[xs:int]\">7</Val>", 1},
        {"<Val type=\"sl:array[xs:int]\" arraySize=\"0\"></Val>", 0},
        {"<Val type=\"sl:array[xs:int]\" arraySize=\"2\">1,2</Val>", 2},
        // A peer's count is capped by what the array holds.
        {"<Val type=\"sl:array[xs:int]\" arraySize=\"4000000000\">1,2</Val>", 2},
        {"<Val type=\"sl:array[xs:int]\" arraySize=\"-5\">1,2</Val>", 0},
        {"<Val type=\"sl:array[xs:string]\" arraySize=\"4000000000\">a#quot;b#quot;c</Val>", 3},
        {"<Val type=\"x\" arraySize=\"4000000000\" isComplex=\"true\"><Val/></Val>", 1},
    };
    for (const Case& c : cases) {
        XmlMessage m(*MessagePacket("<Msg>" + c.element + "</Msg>"));
        Message::ReadArray array(m);
        EXPECT_EQ(array.mElementCount, c.count) << c.element;
    }
    XmlMessage m(*MessagePacket("<Msg><Val arraySize=\"2\">1,2</Val><Val val=\"5\"/></Msg>"));
    std::vector<int> values;
    {
        Message::ReadArray array(m);
        EXPECT_EQ(array.mTypeName, "xs:int");
        // One read more than the array has: the third gives 0 and does not take the 5, which is
        // left for the read after the array.
        for (int i = 0; i < 3; ++i) {
            std::int32_t v = -1;
            m.ReadSignedInt(v);
            values.push_back(v);
        }
    }
    EXPECT_EQ(values, (std::vector<int>{1, 2, 0}));
    std::int32_t after = 0;
    m.ReadSignedInt(after);
    EXPECT_EQ(after, 5);

    XmlMessage loaded(*MessagePacket("<Msg><Val type=\"sl:array[xs:string]\" arraySize=\"2\">#quot;b</Val></Msg>"));
    std::vector<std::string> read;
    RpcProperty<std::vector<std::string>>::Deserialize(&read, loaded);
    EXPECT_EQ(read, (std::vector<std::string>{"", "b"}));
}

TEST(XmlMessageReader, RegionsTypeNamesAndReferences) {
    XmlMessage m(*MessagePacket("<Msg><Val type=\"sl:Region\" isComplex=\"true\"><Val arraySize=\"6\">1,2,3,4,5,6</Val></Val>"
                         "<Val type=\"sl:Region\" isComplex=\"true\"><Val arraySize=\"4000000000\">0,0,2,2</Val></Val>"
                         "<Val type=\"sl:array[Base]\" arraySize=\"2\" isComplex=\"true\">"
                         "<Val type=\"A\" isComplex=\"true\"/><Val type=\"B\" isComplex=\"true\"/></Val>"
                         "<Val type=\"C\" isComplex=\"true\"><Val val=\"4\"/></Val></Msg>"));
    hx::Region region;
    // Rectangles come as groups of x, y, width, height. Of the six numbers the first four give
    // left 1, top 2, right 1 + 3 = 4 and bottom 2 + 4 = 6; the incomplete group 5,6 is dropped.
    m.ReadRegion(region);
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);
    EXPECT_EQ(rects, (hx::Rectlist{hx::Rect(1, 2, 4, 6)}));
    m.ReadRegion(region);
    rects.clear();
    region.GetRegionData(rects, true, true, 0);
    EXPECT_EQ(rects, (hx::Rectlist{hx::Rect(0, 0, 2, 2)}));
    {
        Message::ReadArray array(m);
        ASSERT_EQ(array.mElementCount, 2);
        // ReadTypeName only looks at the next element. It is the ReadComplexType below it that
        // moves on to "B".
        EXPECT_EQ(m.ReadTypeName(), "A");
        { Message::ReadComplexType element(m); }
        EXPECT_EQ(m.ReadTypeName(), "B");
        { Message::ReadComplexType element(m); }
    }
    {
        // No isRef: the path stays empty and the cursor stays on the node.
        Message::TryReadReference reference(m);
        EXPECT_EQ(reference.mObjectPath, "");
        Message::ReadComplexType value(m);
        std::int32_t v = 0;
        m.ReadSignedInt(v);
        EXPECT_EQ(v, 4);
    }
}

TEST(XmlMessageReader, ByteArraysTakeWhatTheAppendixHolds) {
    XmlMessage m(*MessagePacket("<Msg><Val type=\"sl:byteArray\" val=\"5\"/></Msg>", "xyz"));
    hx::mem::MemoryAtomList bytes = List("old");
    // Five bytes are announced and three are there: the read takes the three, replaces the old
    // content and leaves the appendix empty.
    m.ReadBinary(bytes);
    EXPECT_EQ(Bytes(bytes), "xyz");
    EXPECT_EQ(m.GetBinaryAppendix().size(), 0u);

    // Bytes one message left unread never reach the next.
    XmlMessage reused(*MessagePacket("<Msg><Val type=\"sl:byteArray\" val=\"3\"/></Msg>", "abc"));
    // Initialize starts the message over with the new packet's text and bytes; the unread "abc" is
    // dropped, or the read would give "ab".
    reused.Initialize(*MessagePacket("<Msg><Val type=\"sl:byteArray\" val=\"2\"/></Msg>", "de"));
    reused.ReadBinary(bytes);
    EXPECT_EQ(Bytes(bytes), "de");
}

TEST(XmlMessageReader, DocumentsNestedTooDeepAreRefused) {
    auto nested = [](int depth) {
        std::string text = "<Msg>";
        for (int i = 0; i < depth; ++i) text += "<Val type=\"t\" isComplex=\"true\">";
        for (int i = 0; i < depth; ++i) text += "</Val>";
        return text + "</Msg>";
    };
    {
        hx_test::LogCapture log(hx::LogError);
        XmlMessage fine(*MessagePacket(nested(250)));
        EXPECT_EQ(fine.ReadTypeName(), "t");
        EXPECT_EQ(log.Find("nested deeper"), -1);
    }
    hx_test::LogCapture log(hx::LogError);
    XmlMessage deep(*MessagePacket(nested(3000)));
    ASSERT_TRUE(log.WaitFor("nested deeper than 256"));
    // A refused document reads like one with nothing in it: the default type name and no valid
    // command.
    EXPECT_EQ(deep.ReadTypeName(), "xs:int");
    Message::ReadCommand command(deep);
    EXPECT_FALSE(command.mIsValid);
}

// ---- round trips --------------------------------------------------------------------

template <class T>
void ExpectRoundTrip(const T& value) {
    XmlMessage message;
    Write(message, value);
    EXPECT_TRUE(ReadBack<T>(message) == value) << MessageText(message);
}

TEST(XmlMessageRoundTrip, EveryValueKind) {
    ExpectRoundTrip(true);
    ExpectRoundTrip(std::int16_t(-5));
    ExpectRoundTrip(std::uint16_t(65535));
    // -2147483648 is the negation of a literal too large for int, so the minimum is formed from
    // -2147483647 by subtraction. The 64-bit one below has the same reason.
    ExpectRoundTrip(std::int32_t(-2147483647 - 1));
    ExpectRoundTrip(std::uint32_t(4294967295u));
    ExpectRoundTrip(std::int64_t(-9223372036854775807LL - 1));
    ExpectRoundTrip(std::uint64_t(18446744073709551615ULL));
    ExpectRoundTrip(0.1f);
    ExpectRoundTrip(-1.25e-300);
    // Mixes markup characters, the array separator, text that already looks escaped, and a control
    // character that XML 1.0 does not allow literally. The text must come back unchanged, so
    // "&lt;" must not turn into "<".
    ExpectRoundTrip(std::string("a<b>&\"'\t#quot;&lt;\x01"));
    ExpectRoundTrip(hx::Point(-7, 9));
    ExpectRoundTrip(hx::Rect(1, 2, 30, 40));
    ExpectRoundTrip(static_cast<hx::ErrorID>(0x20003));
    ExpectRoundTrip(std::vector<int>{1, -2, 3});
    // Elements that contain the separator or its escape: "#quot;" must stay one element, and a
    // literal "&#x23;" must not become "#".
    ExpectRoundTrip(std::vector<std::string>{"#quot;", "", "a#b", "&#x23;"});
    // The inner arrays cover the three written forms, with two, zero and one elements, and the
    // 4294967295 travels as -1.
    ExpectRoundTrip(std::map<std::string, std::vector<unsigned int>>{{"a", {1, 4294967295u}}, {"b", {}}, {"c", {7}}});

    hx::Region region;
    region.SetRectsRgn(hx::Rectlist{hx::Rect(0, 0, 10, 10), hx::Rect(20, 5, 30, 8)});
    XmlMessage regions;
    Write(regions, region);
    hx::Rectlist written, read;
    region.GetRegionData(written, true, true, 0);
    ReadBack<hx::Region>(regions).GetRegionData(read, true, true, 0);
    EXPECT_EQ(read, written);

    XmlMessage bytes;
    Write(bytes, List("one"));
    // The int between the two arrays shows that document position and appendix position advance
    // separately: the bytes stand together as "onetwo!" and are split by the counts 3 and 4.
    bytes.WriteSignedInt(1);
    Write(bytes, List("two!"));
    XmlMessage loaded(*bytes.GetBinaryPackage());
    hx::mem::MemoryAtomList first, second;
    std::int32_t between = 0;
    loaded.ReadBinary(first);
    loaded.ReadSignedInt(between);
    loaded.ReadBinary(second);
    EXPECT_EQ(Bytes(first), "one");
    EXPECT_EQ(between, 1);
    EXPECT_EQ(Bytes(second), "two!");
}

TEST(XmlMessageRoundTrip, PointersToReflectedClasses) {
    hx::smart_ptr::Ptr<sl::TypeRepository> repository(new sl::TypeRepository());
    // The reader looks the class up by the name in the document, so the record is entered under
    // its XML name.
    const sl::TypeInfo* record = sl::XmlChainProbe::GetStaticTypeInfo();
    (*repository)[record->mXmlName] = record;

    hx::smart_ptr::Ptr<sl::XmlChainProbe> head(new sl::XmlChainProbe());
    head->mValue = 1;
    head->mNext = new sl::XmlChainProbe();
    head->mNext->mValue = 2;
    XmlMessage message;
    Write(message, head);
    const hx::smart_ptr::Ptr<sl::XmlChainProbe> read =
        ReadBack<hx::smart_ptr::Ptr<sl::XmlChainProbe>>(message, repository);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mValue, 1);
    ASSERT_TRUE(read->mNext);
    EXPECT_EQ(read->mNext->mValue, 2);
    EXPECT_FALSE(read->mNext->mNext);

    XmlMessage null;
    Write(null, hx::smart_ptr::Ptr<sl::XmlChainProbe>());
    EXPECT_FALSE((ReadBack<hx::smart_ptr::Ptr<sl::XmlChainProbe>>(null, repository)));

    // Nothing left to read: a null pointer, not a default object that reads
    // its own pointer member from nothing again (a stack overflow before).
    hx::smart_ptr::Ptr<sl::XmlChainProbe> missing;
    for (const char* nothing : {"", "<Msg/>"}) {
        XmlMessage empty(*MessagePacket(nothing));
        empty.SetTypeRepository(repository);
        // Holds an object before each read, so the null afterwards is the work of the read.
        missing = new sl::XmlChainProbe();
        RpcProperty<hx::smart_ptr::Ptr<sl::XmlChainProbe>>::Deserialize(&missing, empty);
        EXPECT_FALSE(missing) << nothing;
    }
    // Here the message does have a node, the text, so an object is created. That node has no
    // children, and the object's own pointer finds nothing and stays null.
    XmlMessage text(*MessagePacket("<Msg>text</Msg>"));
    RpcProperty<hx::smart_ptr::Ptr<sl::XmlChainProbe>>::Deserialize(&missing, text);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->mNext);
}

TEST(XmlMessageRoundTrip, QuotedNamesAndPathsKeepTheDocumentWellFormed) {
    XmlMessage message;
    sl::AdressLabel label(0);
    label.mLocation = "a\"</";
    label.mName = "x<y";
    label.mMethod = "m\"<&";
    {
        Message::WriteCommand command(message, label);
        { Message::WriteComplexType value(message, "T<\"x"); }
        { Message::WriteReference reference(message, "R\"", "l\"</", "n<"); }
    }
    const sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
    ExpectWellFormed(Bytes(packet->mMessagePart));
    XmlMessage read(*packet);
    Message::ReadCommand command(read);
    // The path is location and name put together, with the escapes undone.
    EXPECT_EQ(command.mObjectPath, "a\"</x<y");
    EXPECT_EQ(command.mMethodName, "m\"<&");
    EXPECT_EQ(read.ReadTypeName(), "T<\"x");
    { Message::ReadComplexType value(read); }
    EXPECT_EQ(read.ReadTypeName(), "R\"");
    Message::TryReadReference reference(read);
    EXPECT_EQ(reference.mObjectPath, "l\"</n<");
}

// ---- dates --------------------------------------------------------------------------

TEST(XmlMessageDates, DesignatorsGiveTheOffset) {
    // ReadDateTime gives local time. With the zone at UTC, timegm turns the fields into the
    // instant without a further shift.
    ZoneScope utc("UTC");
    const std::vector<std::pair<std::string, long>> cases = {
        {"Z", 0}, {"", 0}, {"+00:00", 0}, {"+01:30", 5400}, {"-01:30", -5400}};
    const std::time_t base = 1577934245;  // 2020-01-02T03:04:05Z
    for (const auto& c : cases) {
        XmlMessage m(*MessagePacket("<Msg><Val type=\"xs:dateTime\" val=\"2020-01-02T03:04:05" + c.first + "\"/></Msg>"));
        std::tm value;
        m.ReadDateTime(value);
        // Local time minus UTC: 03:04:05+01:30 is 01:34:05Z, 5400 seconds before base, so the
        // difference is the designator's offset with its sign.
        EXPECT_EQ(base - timegm(&value), c.second) << c.first;
    }
    XmlMessage written;
    written.WriteDateTime(Fields(2020, 1, 2, 3, 4, 5));
    EXPECT_EQ(MessageText(written), Document("\t<Val type=\"xs:dateTime\" val=\"2020-01-02T03:04:05Z\"/>\n"));
}

TEST(XmlMessageDates, TimesKeepTheirInstantAcrossZones) {
    const std::vector<const char*> zones = {"UTC", "Europe/Berlin", "America/St_Johns"};
    const std::vector<std::tm> dates = {Fields(2021, 1, 15, 12, 34, 56), Fields(2021, 7, 15, 23, 59, 1)};
    for (const char* writer : zones) {
        for (const std::tm& date : dates) {
            // Made anew for each date, since the reader loop leaves TZ at its last zone.
            ZoneScope zone(writer);
            // mktime normalizes its argument and sets tm_isdst, so it gets a copy and date stays
            // as it was.
            std::tm local = date;
            const std::time_t instant = std::mktime(&local);
            XmlMessage message;
            message.WriteDateTime(date);
            const sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
            {
                XmlMessage same(*packet);
                std::tm read;
                same.ReadDateTime(read);
                EXPECT_EQ(FieldText(read), FieldText(date)) << writer << " " << Bytes(packet->mMessagePart);
            }
            for (const char* reader : zones) {
                ZoneScope::Set(reader);
                XmlMessage other(*packet);
                std::tm read;
                other.ReadDateTime(read);
                // Makes mktime decide on daylight saving time by the date in the reader's zone.
                read.tm_isdst = -1;
                EXPECT_EQ(std::mktime(&read), instant) << writer << " to " << reader << " " << FieldText(date);
            }
        }
    }
    ZoneScope berlin("Europe/Berlin");
    XmlMessage winter, summer;
    winter.WriteDateTime(Fields(2021, 1, 15, 12, 0, 0));
    summer.WriteDateTime(Fields(2021, 7, 15, 12, 0, 0));
    EXPECT_NE(MessageText(winter).find("2021-01-15T12:00:00+01:00"), std::string::npos);
    EXPECT_NE(MessageText(summer).find("2021-07-15T12:00:00+02:00"), std::string::npos);
    ZoneScope::Set("America/St_Johns");
    XmlMessage newfoundland;
    newfoundland.WriteDateTime(Fields(2021, 1, 15, 12, 0, 0));
    EXPECT_NE(MessageText(newfoundland).find("T12:00:00-03:30"), std::string::npos);
}

TEST(XmlMessageDates, InstantsAroundTheEpochKeepTheirZoneOffset) {
    struct Case {
        const char* zone;
        std::time_t instant;
        const char* text;
    };
    // The zones are POSIX TZ strings, whose sign is the reverse of the usual: "IST-5:30" lies 5:30
    // east of UTC and "EST5" 5 hours west. They need no zone files. Instant -1 is a real time, one
    // second before the epoch, but also what mktime returns for an error, which makes it the case
    // to watch.
    const std::vector<Case> cases = {
        {"IST-5:30", -1, "1970-01-01T05:29:59+05:30"}, {"IST-5:30", -2, "1970-01-01T05:29:58+05:30"},
        {"IST-5:30", 0, "1970-01-01T05:30:00+05:30"},  {"EST5", -1, "1969-12-31T18:59:59-05:00"},
        {"NST3:30", -1, "1969-12-31T20:29:59-03:30"},  {"LINT-14", -1, "1970-01-01T13:59:59+14:00"},
        {"UTC0", -1, "1969-12-31T23:59:59Z"},           {"UTC0", 0, "1970-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        std::tm fields;
        ASSERT_TRUE(localtime_r(&c.instant, &fields));
        XmlMessage written;
        written.WriteDateTime(fields);
        EXPECT_NE(MessageText(written).find(std::string("val=\"") + c.text + "\""), std::string::npos)
            << c.zone << " " << c.instant << "\n" << MessageText(written);
        // From here the zone is UTC, so timegm on the fields read gives the instant directly,
        // whatever zone wrote them.
        ZoneScope::Set("UTC");
        XmlMessage read(*written.GetBinaryPackage());
        std::tm back;
        read.ReadDateTime(back);
        EXPECT_EQ(timegm(&back), c.instant) << c.zone << " " << c.text;
    }
}

// ---- serializable objects -----------------------------------------------------------

struct Blob : sl::ISerializable {
    std::string mText;
    std::string mBytes;
    // mText ends up in the document and mBytes in the appendix, so a test can vary either part.
    void Serialize(Message& message) const override {
        message.WriteString(mText);
        message.WriteBinary(List(mBytes));
    }
    void Deserialize(Message&) override {}
};

TEST(XmlMessageSerializable, EqualsComparesTextAndAppendix) {
    Blob a, b;
    a.mText = b.mText = "t";
    a.mBytes = b.mBytes = "xy";
    EXPECT_TRUE(a.Equals(b));
    // Same length, so the two documents are equal and the difference lies in the appendix alone.
    b.mBytes = "xz";
    EXPECT_FALSE(a.Equals(b));
    b.mBytes = "xy1";
    EXPECT_FALSE(a.Equals(b));
    b.mBytes = "xy";
    b.mText = "u";
    EXPECT_FALSE(a.Equals(b));

    std::ostringstream os;
    os << a;
    const std::string expected =
        Document("\t<Val type=\"xs:string\" val=\"t\"/>\n\t<Val type=\"sl:byteArray\" val=\"2\"/>\n") +
        "\nbinary appendix size: 0\n";
    // The front part is compared first; the rest, from expected.size() on, is a dump of the bytes,
    // of which the first 25 characters are compared.
    EXPECT_EQ(os.str().substr(0, expected.size()), expected);
    std::ostringstream dump;
    dump << List("xy");
    EXPECT_EQ(os.str().substr(expected.size()).substr(0, 25), dump.str().substr(0, 25));
}

}  // namespace
