// sl::XmlMessage: writing the record tree, packing it, loading a packet and
// reading the tree back through the read cursor.

#include "reflection/XmlMessage.h"

#include <locale.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string_view>

#include "remote_objects/AdressLabel.h"
#include "FullLog.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "xml/XmlDom.h"
#include "xml/XmlWriter.h"

namespace sl {

using xtree::t_xml_node_struct;
using xtree::xml_node;
// Turns a sequence of typed write calls into an XML tree plus a binary appendix, and a received
// packet back into values through matching read calls. Writing appends nodes under the top of
// mWriteStack, except that simple values inside an array are joined into one text. Reading keeps a
// stack of iterators that step over sibling nodes, and cuts array text into pieces. Binary bytes
// stay outside the tree in mAppendix, so reads must follow the order of the writes. Clear prepares
// the object for writing, Initialize for reading.
typedef xml_node::xml_node_iterator NodeIterator;

namespace {

const char kIntArray[] = "sl:array[xs:int]";
const char kComma[] = ",";
// Strings may hold commas, so their array elements are joined with this longer mark; it begins
// with the '#' that EncodeArrayString removes from the elements.
const char kStringSeparator[] = "#quot;";
// Starting size only; StartWriteCommand enlarges the vector when commands nest deeper.
const std::size_t kCommandCounters = 16;
const char kNullReference[] = "NULL";

std::string Encode(std::string_view text) { return hx::xml::IVlmDomXMLParser::EncodeXMLQuoting(text); }
std::string Decode(const char* text) { return hx::xml::IVlmDomXMLParser::DecodeXMLQuoting(text); }

// A string as an array element: quoted, and every "#" written as a
// character reference so that no element text can hold the separator.
std::string EncodeArrayString(const std::string& text) {
    // "a#b" becomes "a&#x23;b": "a" is encoded, the reference is added, then the search goes on at
    // index 2. A trailing '#' leaves start equal to the length, which substr accepts and answers
    // with an empty view.
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t hash = text.find('#', start);
        out += Encode(std::string_view(text).substr(start, hash == std::string::npos ? hash : hash - start));
        if (hash == std::string::npos) return out;
        out += "&#x23;";
        start = hash + 1;
    }
}

// Looks at the first character alone, so "true", "Yes" and "1" all count as true. The test of
// text[0] is needed because strchr would find the terminating zero of its own list for an empty
// text.
bool IsTrueText(const char* text) { return text && text[0] && std::strchr("tTyY1", text[0]); }

// The C locale for numbers, whatever the process locale says.
locale_t NumberLocale() {
    // Created on the first call and kept for the life of the process. Under a locale with a
    // decimal comma, plain strtod would read "1.5" as 1.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8. Text without digits gives 0, and
// values beyond 64 bits stop at the limits of long long.
long long ParseSigned(const char* text) { return std::strtoll(text, nullptr, 0); }

// 3000000000 becomes 2147483647 instead of wrapping to a negative number.
std::int32_t ClampToInt32(long long value) {
    return static_cast<std::int32_t>(std::min<long long>(std::max<long long>(value, INT32_MIN), INT32_MAX));
}

// left + width in 32-bit arithmetic that wraps instead of overflowing.
std::int32_t WrappingSum(std::int32_t a, std::int32_t b) {
    // The sum is made in unsigned arithmetic because signed overflow is undefined: 2147483647 + 1
    // gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The first attribute of node named name, or an empty handle.
xtree::xml_attribute FindAttribute(const xml_node& node, const char* name) {
    for (long i = 0; i < node.attributes(); ++i) {
        xtree::xml_attribute attribute = node.attribute(i);
        // Names are compared only where there is one, since strcmp needs a real string.
        if (attribute.has_name() && std::strcmp(attribute.name(), name) == 0) return attribute;
    }
    return xtree::xml_attribute();
}

xml_node NewElement(t_xml_node_struct* parent, const char* name) {
    xml_node node = xml_node(parent).append_child(xtree::kind_element, xtree::default_growth);
    node.set_name(name);
    return node;
}

// Date text scanning: an integer after optional whitespace; false, and the
// field left 0, when there are no digits.
bool ScanNumber(const char*& p, long long& value) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // On this exit p has already moved past the whitespace and any sign.
    if (*p < '0' || *p > '9') return false;
    value = 0;
    // Capping at every digit keeps the product from overflowing and lets the result fit an int
    // later. All digits are still consumed, so p ends behind the number however long it is.
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min<long long>(value * 10 + (*p - '0'), 100000000);
    if (negative) value = -value;
    return true;
}

// Moves p past the next c, looking at no more than 30 characters.
void SkipThrough(const char*& p, char c) {
    // The walk also ends at the terminating zero, so p never leaves the text. If c is not found, p
    // stays where the walk stopped.
    for (int i = 0; i < 30 && *p; ++i) {
        if (*p++ == c) return;
    }
}

}  // namespace

// ---- construction and packing ---------------------------------------------------

XmlMessage::XmlMessage() : mCommandDepth(0) { Clear(); }

XmlMessage::XmlMessage(const SerialScatterGather& packet) : mCommandDepth(0) { Initialize(packet); }

XmlMessage::~XmlMessage() {}

void XmlMessage::Clear() {
    mReadRoot = nullptr;
    mState = 0;
    mAdressLabel = nullptr;
    mWrittenWhole.clear();
    t_xml_node_struct* root = nullptr;
    // If no document can be made, root stays null and the write stack below still gets its bottom
    // level.
    if (t_xml_node_struct* document = mDocument.new_document()) root = NewElement(document, "Msg").record();
    mCommandDepth = 0;
    mAppendix = hx::mem::MemoryAtomList();
    mText.clear();
    // The bottom level stands for the root element and is not an array; StartWriteCommand takes
    // the root from the front of this stack.
    mWriteStack.assign(1, WriteLevel{false, root});
    mOpenArrays.clear();
    mCommandCounters.assign(kCommandCounters, 0);
    mReadStack.clear();
    mOpenReadArrays.clear();
}

// The XML text becomes the message part and the collected binary bytes follow as the rest of the
// packet, which is the split that Initialize undoes.
SerialScatterGatherPtr XmlMessage::GetBinaryPackage() {
    SerialScatterGatherPtr packet(new SerialScatterGather());
    std::ostringstream text;
    WriteDocument(text);
    const std::string bytes = text.str();
    if (!bytes.empty()) packet->mMessagePart.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    packet->push_back(mAppendix);
    packet->mServiceId = 0;
    return packet;
}

void XmlMessage::WriteDocument(std::ostream& os) const { os << mDocument.document_node(); }

std::ostream& operator<<(std::ostream& os, const XmlMessage& message) {
    if (os.good()) message.WriteDocument(os);
    os << '\n' << "binary appendix size: " << message.mAppendix.size();
    return os;
}

// ---- writing ----------------------------------------------------------------------

std::ostringstream& XmlMessage::Formatter() {
    // Emptying the text and clearing the error flags leaves the precision as it was, so the
    // floating-point writers set theirs on every call. The stream is shared, so its text must be
    // taken before the next value is formatted.
    mFormatter.str(std::string());
    mFormatter.clear();
    return mFormatter;
}

// Answers null when no level is open, which is the state after Initialize until Clear is called.
t_xml_node_struct* XmlMessage::AppendVal(const std::string& typeName) {
    if (mWriteStack.empty()) return nullptr;
    xml_node node = NewElement(mWriteStack.back().mNode, "Val");
    // A missing type attribute means xs:int to the reader, which keeps the common case short.
    if (typeName != TypeName<std::int32_t>::mXmlName) node.append_attribute("type", Encode(typeName).c_str());
    return node.record();
}

// Must run before the nested element pushes its own level, because it acts only while the array
// itself is on top. The first element decides between child nodes and joined text, so the elements
// of one array must be all nested or all simple.
void XmlMessage::CountComplexElement() {
    if (mWriteStack.empty() || !mWriteStack.back().mArray || mOpenArrays.empty()) return;
    ExtendWriteArray& array = mOpenArrays.back().second;
    if (array.mCount == 0) array.mComplex = true;
    ++array.mCount;
}

void XmlMessage::PopWriteLevel() {
    if (!mWriteStack.empty()) mWriteStack.pop_back();
}

void XmlMessage::WriteValue(const std::string& typeName, const std::string& text, const char* separator) {
    // Inside an array the value gets no node and its type name is not used, as the array carries
    // the type. Writing 1, 2, 3 leaves mJoined at "1,2,3" and mCount at 3.
    if (!mWriteStack.empty() && mWriteStack.back().mArray && !mOpenArrays.empty()) {
        ExtendWriteArray& array = mOpenArrays.back().second;
        // Testing the count and not the text keeps empty elements apart: two empty strings give
        // one separator and a count of 2.
        if (array.mCount > 0) array.mJoined += separator;
        array.mJoined += text;
        ++array.mCount;
        return;
    }
    xml_node(AppendVal(typeName)).append_attribute("val", text.c_str());
}

void XmlMessage::WriteBool(bool value) { WriteValue(TypeName<bool>::mXmlName, value ? "true" : "false", kComma); }
void XmlMessage::WriteSignedShort(std::int16_t value) { WriteSignedInt(value); }
void XmlMessage::WriteUnsignedShort(std::uint16_t value) { WriteSignedInt(value); }
// Goes out in signed form, so 4294967295 is written as -1. ReadUnsignedInt casts it back; the
// clamp in ReadSignedInt leaves such a value alone because it already fits.
void XmlMessage::WriteUnsignedInt(std::uint32_t value) { WriteSignedInt(static_cast<std::int32_t>(value)); }
void XmlMessage::WriteUnsignedLong(std::uint64_t value) { WriteSignedLong(static_cast<std::int64_t>(value)); }

void XmlMessage::WriteSignedInt(std::int32_t value) {
    Formatter() << value;
    WriteValue(TypeName<std::int32_t>::mXmlName, mFormatter.str(), kComma);
}

void XmlMessage::WriteSignedLong(std::int64_t value) {
    Formatter() << value;
    WriteValue(TypeName<std::int64_t>::mXmlName, mFormatter.str(), kComma);
}

void XmlMessage::WriteFloat(float value) {
    // Nine significant digits are enough to restore a float exactly, so ten lose nothing: 0.1f is
    // written as 0.1000000015.
    Formatter().precision(10);
    mFormatter << static_cast<double>(value);
    WriteValue(TypeName<float>::mXmlName, mFormatter.str(), kComma);
}

void XmlMessage::WriteDouble(double value) {
    // A double needs seventeen significant digits to come back exactly; twenty cover that.
    Formatter().precision(20);
    mFormatter << value;
    WriteValue(TypeName<double>::mXmlName, mFormatter.str(), kComma);
}

void XmlMessage::WriteString(const std::string& value) {
    // The '#' has to be masked only where the string separator is in use; a string in its own val
    // attribute is merely quoted.
    const bool inArray = !mWriteStack.empty() && mWriteStack.back().mArray;
    WriteValue(TypeName<std::string>::mXmlName, inArray ? EncodeArrayString(value) : Encode(value), kStringSeparator);
}

void XmlMessage::WriteBinary(const hx::mem::MemoryAtomList& value) {
    // The tree holds just the byte count. Values of 5 and then 3 bytes give "5" and "3" in the
    // tree and 8 bytes in the appendix, which the reader takes off the front in the same order.
    Formatter() << value.size();
    WriteValue(TypeName<hx::mem::MemoryAtomList>::mXmlName, mFormatter.str(), kComma);
    value.peek(mAppendix);
}

void XmlMessage::WritePoint(const hx::Point& value) {
    // The point (3, 4) becomes an sl:Point element that holds an array element with arraySize 2
    // and the text "3,4". The array is declared second so that it is destroyed, and closed, before
    // the complex type around it.
    WriteComplexType complex(*this, TypeName<hx::Point>::mXmlName);
    WriteArray array(*this, kIntArray);
    WriteSignedInt(value.x);
    WriteSignedInt(value.y);
}

void XmlMessage::WriteRect(const hx::Rect& value) {
    WriteComplexType complex(*this, TypeName<hx::Rect>::mXmlName);
    WriteArray array(*this, kIntArray);
    // Size is sent in place of the far corner: left 10, top 20, right 110, bottom 70 travels as
    // 10,20,100,50, and ReadRect adds the parts up again.
    WriteSignedInt(value.left);
    WriteSignedInt(value.top);
    WriteUnsignedInt(static_cast<std::uint32_t>(value.Width()));
    WriteUnsignedInt(static_cast<std::uint32_t>(value.Height()));
}

void XmlMessage::WriteRegion(const hx::Region& value) {
    hx::Rectlist rects;
    rects.reserve(8);
    value.GetRegionData(rects, true, true, 0);
    WriteComplexType complex(*this, TypeName<hx::Region>::mXmlName);
    WriteArray array(*this, kIntArray);
    // Four numbers per rectangle with no further grouping, so two rectangles give arraySize 8 and
    // ReadRegion divides by four.
    for (const hx::Rect& r : rects) {
        WriteSignedInt(r.left);
        WriteSignedInt(r.top);
        WriteUnsignedInt(static_cast<std::uint32_t>(r.Width()));
        WriteUnsignedInt(static_cast<std::uint32_t>(r.Height()));
    }
}

// The given fields as local time, with the offset of the local zone in force
// at that instant as designator, so the text names one instant.
void XmlMessage::WriteDateTime(const std::tm& value) {
    std::tm local = value;
    long offset = 0;
    // A negative value makes mktime work out for itself whether daylight saving time applies at
    // that date.
    local.tm_isdst = -1;
    // mktime answers -1 both for a failure and for the instant one second
    // before the epoch; only a success fills in the weekday.
    local.tm_wday = -1;
    tzset();
    const std::time_t instant = std::mktime(&local);
    if (local.tm_wday < 0 || !localtime_r(&instant, &local)) {
        // When the time cannot be converted, the fields go out as they were given, with offset 0
        // and therefore with 'Z'.
        local = value;
    } else {
        offset = local.tm_gmtoff;
    }
    // A separate stream, because the fill character set here would otherwise stay in the shared
    // formatter.
    std::ostringstream text;
    text.fill('0');
    text << local.tm_year + 1900L << '-';
    // A width holds for the next output only, so it is set again before each two-digit field.
    text.width(2);
    text << local.tm_mon + 1 << '-';
    text.width(2);
    text << local.tm_mday << 'T';
    text.width(2);
    text << local.tm_hour << ':';
    text.width(2);
    text << local.tm_min << ':';
    text.width(2);
    text << local.tm_sec;
    if (offset == 0) {
        text << 'Z';
    } else {
        text << (offset < 0 ? '-' : '+');
        // With the sign already written, division and remainder work on a positive number: -12600
        // gives "-03:30".
        if (offset < 0) offset = -offset;
        text.width(2);
        text << offset / 3600 << ':';
        text.width(2);
        text << offset % 3600 / 60;
    }
    WriteValue(TypeName<std::tm>::mXmlName, text.str(), kComma);
}

// Commands are placed flat under the root, even when one starts while another is open. Adding up
// the counters to the current depth orders them by depth: if A opens B, B opens D, and A then
// opens C, the position of C is 1 + 1 = 2 and the order is A, B, C, D.
void XmlMessage::StartWriteCommand(WriteCommand&, const AdressLabel& label) {
    t_xml_node_struct* root = mWriteStack.empty() ? nullptr : mWriteStack.front().mNode;
    const std::size_t depth = static_cast<std::size_t>(std::max(mCommandDepth, 0));
    if (mCommandCounters.size() <= depth) mCommandCounters.resize(depth + 1, 0);
    long position = 0;
    for (std::size_t i = 0; i <= depth; ++i) position += mCommandCounters[i];

    xml_node command = NewElement(root, "Cmd");
    if (command.record()) {
        // Move the new command from the end to its place among the root's children.
        t_xml_node_struct** children = root->children;
        const long count = static_cast<long>(root->child_count);
        // In that case the children are A, B, D, C after the append, and the rotation moves C to
        // index 2 while D slides back. The levels of the write stack hold node pointers, not
        // indexes, so open commands are not disturbed.
        if (position < count - 1) std::rotate(children + position, children + count - 1, children + count);
        command.append_attribute("ref", Encode(label.mLocation + label.mName).c_str());
        command.append_attribute("foo", Encode(label.mMethod).c_str());
        if (label.mIsStatic) command.append_attribute("isStatic", "true");
    }
    // The level is pushed even if no node could be made, so that StopWriteCommand has one to pop.
    mWriteStack.push_back(WriteLevel{false, command.record()});
    ++mCommandCounters[depth];
    ++mCommandDepth;
}

void XmlMessage::StopWriteCommand(WriteCommand&) {
    // A stop without an open command is ignored, which protects the root level from being popped.
    if (mCommandDepth <= 0) return;
    --mCommandDepth;
    PopWriteLevel();
    if (mCommandDepth == 0) {
        // Once the outermost command ends, the first counter takes the number of children already
        // under the root. The next command then lands behind all of them, whatever depth they were
        // written at.
        mCommandCounters.assign(kCommandCounters, 0);
        if (!mWriteStack.empty() && mWriteStack.front().mNode)
            mCommandCounters[0] = static_cast<std::int32_t>(mWriteStack.front().mNode->child_count);
    }
}

void XmlMessage::StartWriteComplexType(WriteComplexType&, const std::string& typeName) {
    // Counting comes first, while the surrounding array is still the top level; after the push
    // below the array would no longer be recognised.
    CountComplexElement();
    xml_node node(AppendVal(typeName));
    node.append_attribute("isComplex", "true");
    mWriteStack.push_back(WriteLevel{false, node.record()});
}

void XmlMessage::StopWriteComplexType(WriteComplexType&) { PopWriteLevel(); }

// Inside an array a pair counts as one element but gets no node of its own. The extra non-array
// level on the same node makes both halves separate children of the array, so two simple pairs
// give arraySize 2 and four children. Outside an array the pair leaves no trace.
void XmlMessage::StartWritePair(WritePair& record) {
    record.mEntered = !mWriteStack.empty() && mWriteStack.back().mArray;
    if (!record.mEntered) return;
    CountComplexElement();
    mWriteStack.push_back(WriteLevel{false, mWriteStack.back().mNode});
}

void XmlMessage::StopWritePair(WritePair& record) {
    if (record.mEntered) PopWriteLevel();
}

// An array nested directly in an array marks the outer one complex, so its
// element stands as a node of its own and reads back.
void XmlMessage::StartWriteArray(WriteArray& record, const std::string& typeName) {
    CountComplexElement();
    // The node is made now to hold its place among its siblings, while its attributes wait for
    // StopWriteArray, when the count and the kind of elements are known.
    t_xml_node_struct* node = mWriteStack.empty() ? nullptr : NewElement(mWriteStack.back().mNode, "Val").record();
    mWriteStack.push_back(WriteLevel{true, node});
    ExtendWriteArray array;
    array.mTypeName = typeName;
    mOpenArrays.emplace_back(&record, std::move(array));
}

void XmlMessage::StopWriteArray(WriteArray&) {
    if (mOpenArrays.empty() || mWriteStack.empty()) return;
    const ExtendWriteArray& array = mOpenArrays.back().second;
    xml_node node(mWriteStack.back().mNode);
    if (array.mTypeName != TypeName<std::int32_t>::mXmlName)
        node.append_attribute("type", Encode(array.mTypeName).c_str());
    // A missing size is read as 1, so an empty array has to state arraySize 0.
    if (array.mCount != 1) node.append_attribute("arraySize", std::to_string(array.mCount).c_str());
    if (array.mComplex) {
        node.append_attribute("isComplex", "true");
    } else {
        node.append_child(xtree::kind_text).set_value(array.mJoined.c_str());
    }
    // The local array refers into mOpenArrays, so the entry is removed only after its last use.
    PopWriteLevel();
    mOpenArrays.pop_back();
}

void XmlMessage::StartWriteReference(WriteReference&, const std::string& typeName, const std::string& location,
                                     const std::string& name) {
    // A reference is complete with this one element: no level is pushed, and so StopWriteReference
    // has nothing to undo.
    CountComplexElement();
    xml_node node(AppendVal(typeName));
    node.append_attribute("isComplex", "true");
    node.append_attribute("isRef", "true");
    node.append_attribute("val", Encode(location + name).c_str());
}

void XmlMessage::StopWriteReference(WriteReference&) {}

// ---- loading ----------------------------------------------------------------------

void XmlMessage::Initialize(const SerialScatterGather& packet, RPC_Server*) {
    ++mLoadCounter;
    const std::uint32_t length = packet.mMessagePart.size();
    // The additional zero byte ends the text for the parser. The buffer is parsed in place and the
    // tree may point into it, so mText must stay unchanged for as long as the tree is read.
    mText.assign(static_cast<std::size_t>(length) + 1, 0);
    packet.mMessagePart.copy_front(mText.data(), length);
    t_xml_node_struct* document = mDocument.new_document();
    if (document) {
        mDocument.set_options(xtree::opt_default);
        xtree::parse_in_place(mText.data(), document, xtree::default_growth, xtree::opt_default);
        CheckDepth();
        // Fetched again because CheckDepth may have replaced the document with an empty one.
        document = mDocument.document();
    }
    // With no write level left, the object has nowhere to add values until Clear builds a new
    // root.
    mWriteStack.clear();
    mOpenArrays.clear();
    mCommandDepth = 0;
    mReadStack.clear();
    mOpenReadArrays.clear();
    t_xml_node_struct* root = document && document->child_count > 0 ? document->children[0] : nullptr;
    mReadRoot = root;
    // A null root gives a cursor that stands on no node, so an empty or dropped message can still
    // be opened.
    mReadStack.push_back(ReadLevel{false, NodeIterator(root, 0)});
    // Bytes the last message left unread belong to it, not to this one.
    mAppendix = hx::mem::MemoryAtomList();
    packet.peek(mAppendix);
    mState = 0;
}

std::uint32_t XmlMessage::GetTopLevelCount() const { return mReadRoot ? mReadRoot->child_count : 0; }

// Only the tree cursor is set to the given child. The appendix is not rewound, so binary values
// still come out in the order in which they are taken.
void XmlMessage::ReadTopLevel(std::uint32_t index) {
    mReadStack.clear();
    mOpenReadArrays.clear();
    mReadStack.push_back(ReadLevel{false, NodeIterator(mReadRoot, index)});
}

// The parser takes any depth; the reader's cursor and the readers above it
// do not, so a document nested too deep is dropped whole.
void XmlMessage::CheckDepth() {
    t_xml_node_struct* document = mDocument.document();
    // A list on the heap replaces recursion, so the check itself cannot exhaust the call stack on
    // a deep tree.
    std::vector<std::pair<t_xml_node_struct*, int>> pending(1, std::make_pair(document, 0));
    while (!pending.empty()) {
        const std::pair<t_xml_node_struct*, int> entry = pending.back();
        pending.pop_back();
        // The document counts as depth 0 and its root element as 1, so elements at exactly
        // kMaxDepth are accepted.
        if (entry.second > kMaxDepth) {
            HX_LOG(hx::LogError) << "XML message nested deeper than " << kMaxDepth << " elements, dropped"
                                 << std::endl;
            mDocument.new_document();
            // The pending pointers belong to the tree just replaced, so the walk must end here.
            return;
        }
        for (std::uint32_t i = 0; i < entry.first->child_count; ++i)
            pending.emplace_back(entry.first->children[i], entry.second + 1);
    }
}

// ---- the read cursor ----------------------------------------------------------------

xml_node XmlMessage::CurrentNode() const {
    if (mReadStack.empty()) return xml_node();
    return *mReadStack.back().mIt;
}

void XmlMessage::MoveOn() {
    if (!mReadStack.empty()) ++mReadStack.back().mIt;
}

void XmlMessage::PopReadLevel() {
    if (!mReadStack.empty()) mReadStack.pop_back();
}

void XmlMessage::CountReadElement() {
    if (!mOpenReadArrays.empty()) ++mOpenReadArrays.back().second.mCount;
}

const char* XmlMessage::ExtendReadArray::Cut(const char* separator) {
    // Reading beyond the last piece yields an empty text, which the number readers turn into 0.
    if (mPosition >= mJoinedLength) {
        mPiece.clear();
        return mPiece.c_str();
    }
    // "1,22,3" gives "1", "22" and "3" with mPosition going to 2, 5 and 6. The result points into
    // mPiece and holds until the next cut.
    const std::string_view rest(mJoined + mPosition, mJoinedLength - mPosition);
    const std::size_t found = rest.find(separator);
    const std::string_view piece = rest.substr(0, found);
    mPiece.assign(piece.data(), piece.size());
    mPosition += static_cast<std::uint32_t>(piece.size() + (found == std::string_view::npos ? 0 : std::strlen(separator)));
    return mPiece.c_str();
}

const char* XmlMessage::ReadValue(const char* separator) {
    // A complex element inside an array puts a non-array level on top, so its members are read
    // from nodes although the array is still open.
    if (InArrayMode() && !mOpenReadArrays.empty()) {
        ExtendReadArray& array = mOpenReadArrays.back().second;
        ++array.mCount;
        return array.Cut(separator);
    }
    // The value lies in the parse buffer (or the tree), which outlives the read.
    const char* value = FindAttribute(CurrentNode(), "val").value();
    MoveOn();
    return value;
}

// ---- reading values ---------------------------------------------------------------

void XmlMessage::ReadBool(bool& value) { value = IsTrueText(ReadValue(kComma)); }

void XmlMessage::ReadSignedShort(std::int16_t& value) {
    // Keeps the low 16 bits instead of clamping, so that an unsigned 65535 passes through as -1
    // and ReadUnsignedShort turns it back into 65535.
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(ParseSigned(ReadValue(kComma)) & 0xFFFF));
}

void XmlMessage::ReadUnsignedShort(std::uint16_t& value) {
    std::int16_t bits = 0;
    ReadSignedShort(bits);
    value = static_cast<std::uint16_t>(bits);
}

// Out-of-range text is held at the nearest 32-bit limit.
void XmlMessage::ReadSignedInt(std::int32_t& value) { value = ClampToInt32(ParseSigned(ReadValue(kComma))); }

void XmlMessage::ReadUnsignedInt(std::uint32_t& value) {
    std::int32_t bits = 0;
    ReadSignedInt(bits);
    value = static_cast<std::uint32_t>(bits);
}

void XmlMessage::ReadSignedLong(std::int64_t& value) { value = ParseSigned(ReadValue(kComma)); }

void XmlMessage::ReadUnsignedLong(std::uint64_t& value) {
    std::int64_t bits = 0;
    ReadSignedLong(bits);
    value = static_cast<std::uint64_t>(bits);
}

void XmlMessage::ReadFloat(float& value) {
    double wide = 0;
    ReadDouble(wide);
    value = static_cast<float>(wide);
}

void XmlMessage::ReadDouble(double& value) { value = strtod_l(ReadValue(kComma), nullptr, NumberLocale()); }

void XmlMessage::ReadString(std::string& value) {
    if (InArrayMode() && !mOpenReadArrays.empty()) {
        value.clear();
        ExtendReadArray& array = mOpenReadArrays.back().second;
        // Cutting comes before decoding, because decoding first could bring back '#' characters
        // that look like a separator.
        const char* piece = array.Cut(kStringSeparator);
        if (*piece) value = Decode(piece);
        ++array.mCount;
        return;
    }
    value = Decode(ReadValue(kComma));
}

void XmlMessage::ReadBinary(hx::mem::MemoryAtomList& value) {
    const unsigned long long count = std::strtoull(ReadValue(kComma), nullptr, 0);
    value = hx::mem::MemoryAtomList();
    // The announced size is capped at what the appendix still holds, so a count that is too large
    // gives a shorter value, not a read past the end.
    const std::uint32_t take = static_cast<std::uint32_t>(std::min<unsigned long long>(count, mAppendix.size()));
    if (take > 0) mAppendix.pop_front(value, take);
}

void XmlMessage::ReadPoint(hx::Point& value) {
    ReadComplexType complex(*this);
    ReadArray array(*this);
    ReadSignedInt(value.x);
    ReadSignedInt(value.y);
}

void XmlMessage::ReadRect(hx::Rect& value) {
    ReadComplexType complex(*this);
    ReadArray array(*this);
    std::int32_t width = 0, height = 0;
    ReadSignedInt(value.left);
    ReadSignedInt(value.top);
    ReadSignedInt(width);
    ReadSignedInt(height);
    // Wrapping also restores sizes that did not fit 32 bits: left -2147483648 with a width of -1
    // gives right 2147483647.
    value.right = WrappingSum(value.left, width);
    value.bottom = WrappingSum(value.top, height);
}

void XmlMessage::ReadRegion(hx::Region& value) {
    ReadComplexType complex(*this);
    ReadArray array(*this);
    // The count is capped by the numbers the text holds.
    const std::int32_t count = std::max(array.mElementCount, 0) / 4;
    hx::Rectlist rects;
    rects.reserve(std::max(8, count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t left = 0, top = 0, width = 0, height = 0;
        ReadSignedInt(left);
        ReadSignedInt(top);
        ReadSignedInt(width);
        ReadSignedInt(height);
        const hx::Rect rect(left, top, WrappingSum(left, width), WrappingSum(top, height));
        if (!rect.IsEmpty()) rects.push_back(rect);
    }
    value.SetRectsRgn(rects);
}

// The fields name local time at the zone the designator gives; the instant
// they stand for is broken down as local time of this process.
void XmlMessage::ReadDateTime(std::tm& value) {
    // Cleared at the start, so a time that cannot be converted leaves zeroed fields and not old
    // ones.
    value = std::tm();
    const char* p = ReadValue(kComma);
    long long fields[6] = {0, 0, 0, 0, 0, 0};
    // The zero after the seconds means nothing is skipped there, which leaves p on the sign of the
    // zone designator.
    const char separators[6] = {'-', '-', 'T', ':', ':', 0};
    for (int i = 0; i < 6; ++i) {
        if (!ScanNumber(p, fields[i])) break;
        if (separators[i]) SkipThrough(p, separators[i]);
    }
    long long offset = 0;
    // 'Z' or a missing designator keeps the offset at 0, so the fields are taken as UTC.
    if (*p == '+' || *p == '-') {
        const bool negative = *p++ == '-';
        long long hours = 0, minutes = 0;
        if (ScanNumber(p, hours) && *p == ':') {
            ++p;
            ScanNumber(p, minutes);
        }
        offset = std::min<long long>(hours, 99) * 3600 + std::min<long long>(minutes, 99) * 60;
        if (negative) offset = -offset;
    }
    std::tm utc = std::tm();
    utc.tm_year = static_cast<int>(fields[0] - 1900);
    utc.tm_mon = static_cast<int>(fields[1] - 1);
    utc.tm_mday = static_cast<int>(fields[2]);
    utc.tm_hour = static_cast<int>(fields[3]);
    utc.tm_min = static_cast<int>(fields[4]);
    utc.tm_sec = static_cast<int>(fields[5]);
    // timegm ignores the local zone, and the offset is then taken off: 10:20:30+02:00 is 10:20:30
    // minus 7200 seconds, that is 08:20:30 UTC.
    const std::time_t instant = timegm(&utc) - static_cast<std::time_t>(offset);
    tzset();
    std::tm local;
    if (localtime_r(&instant, &local)) value = local;
}

// ---- reading constructs -----------------------------------------------------------

void XmlMessage::StartReadCommand(ReadCommand& record) {
    record.mIsStatic = false;
    record.mIsValid = true;
    const xml_node node = CurrentNode();
    record.mHasChildren = !node.empty() && node.kind() != xtree::kind_null && node.children() > 0;
    // No level is pushed for a node that is not a command. StopReadCommand therefore pops only for
    // a valid record, but moves on in both cases, so the odd node is stepped over.
    if (node.empty() || node.kind() != xtree::kind_element || std::strcmp(node.name(), "Cmd") != 0) {
        record.mIsValid = false;
        return;
    }
    for (long i = 0; i < node.attributes(); ++i) {
        const xtree::xml_attribute attribute = node.attribute(i);
        if (std::strcmp(attribute.name(), "foo") == 0) {
            record.mMethodName = Decode(attribute.value());
        } else if (std::strcmp(attribute.name(), "ref") == 0) {
            record.mObjectPath = Decode(attribute.value());
        } else if (std::strcmp(attribute.name(), "isStatic") == 0) {
            record.mIsStatic = std::strcmp(attribute.value(), "true") == 0;
        }
    }
    // From here values are read from the children of the command, while the level below keeps
    // standing on the command itself.
    mReadStack.push_back(ReadLevel{false, NodeIterator(node.record(), 0)});
}

void XmlMessage::StopReadCommand(ReadCommand& record) {
    if (record.mIsValid) PopReadLevel();
    MoveOn();
}

void XmlMessage::StartReadComplexType(ReadComplexType& record) {
    // Taken before the push, since the new level is not an array and would hide the one around it.
    record.mInArray = InArrayMode();
    if (record.mInArray) CountReadElement();
    mReadStack.push_back(ReadLevel{false, NodeIterator(CurrentNode().record(), 0)});
}

void XmlMessage::StopReadComplexType(ReadComplexType&) {
    PopReadLevel();
    // After the pop this moves the outer cursor past the whole element, including members that
    // were not read.
    MoveOn();
}

void XmlMessage::StartReadPair(ReadPair& record) {
    record.mEntered = InArrayMode();
    if (!record.mEntered) return;
    // The flag is switched off on the existing level instead of pushing a copy. Both halves are
    // siblings under the array node, and a copied iterator would lose its progress at the pop, so
    // the next pair would start at the same node again.
    mReadStack.back().mArray = false;
    CountReadElement();
}

void XmlMessage::StopReadPair(ReadPair& record) {
    if (record.mEntered && !mReadStack.empty()) mReadStack.back().mArray = true;
}

void XmlMessage::StartReadArray(ReadArray& record) {
    if (InArrayMode()) CountReadElement();
    const xml_node node = CurrentNode();
    const xtree::xml_attribute type = FindAttribute(node, "type");
    record.mTypeName = type.empty() ? TypeName<std::int32_t>::mXmlName : Decode(type.value());
    ExtendReadArray array;
    array.mComplex = IsTrueText(FindAttribute(node, "isComplex").value());
    const xtree::xml_attribute size = FindAttribute(node, "arraySize");
    // Without arraySize there is one element, as the writer omits it just then; a negative number
    // counts as 0.
    long long count = size.empty() ? 1 : std::max(std::strtoll(size.value(), nullptr, 10), 0LL);
    // The count comes from the peer: no more elements than the array holds.
    if (array.mComplex) {
        // Complex elements are child nodes, so their number is the upper limit. For pairs the
        // limit is generous, as two simple halves take two children.
        count = std::min<long long>(count, node.children());
        mReadStack.push_back(ReadLevel{true, NodeIterator(node.record(), 0)});
    } else {
        array.mJoined = node.child(0).value();
        array.mJoinedLength = static_cast<std::uint32_t>(std::strlen(array.mJoined));
        const std::string_view joined(array.mJoined, array.mJoinedLength);
        // Commas and string separators are both counted, whatever the element type, which makes
        // this an upper limit and not an exact count. For "1,2,3" with arraySize 1000 it gives 3,
        // so callers do not reserve or loop for 1000.
        long long pieces = 1 + std::count(joined.begin(), joined.end(), ',');
        for (std::size_t at = joined.find(kStringSeparator); at != std::string_view::npos;
             at = joined.find(kStringSeparator, at + 1))
            ++pieces;
        count = std::min(count, pieces);
        // The values come from the text, so this level just repeats the position of the one below.
        // ReadTypeName thus still sees the array node, and StopReadArray can pop and move on as
        // for a complex array.
        const NodeIterator current = mReadStack.empty() ? NodeIterator() : mReadStack.back().mIt;
        mReadStack.push_back(ReadLevel{true, current});
    }
    record.mElementCount = static_cast<std::int32_t>(std::min<long long>(count, INT32_MAX));
    mOpenReadArrays.emplace_back(&record, std::move(array));
}

void XmlMessage::StopReadArray(ReadArray&) {
    PopReadLevel();
    MoveOn();
    if (!mOpenReadArrays.empty()) mOpenReadArrays.pop_back();
}

// Past the last value, an object pointer reads as the null pointer (which
// the writer writes as a reference to "NULL"): the class factory makes a
// default object for an unknown type name, so an object that holds a pointer
// to its own class would otherwise be created again and again from nothing.
void XmlMessage::StartTryReadReference(TryReadReference& record) {
    const xml_node node = CurrentNode();
    if (node.empty()) {
        record.mObjectPath = kNullReference;
        return;
    }
    // An element that is not a reference leaves the path and the cursor untouched, so the object
    // can be read from the same node.
    if (!IsTrueText(FindAttribute(node, "isRef").value())) return;
    record.mObjectPath = Decode(FindAttribute(node, "val").value());
    if (InArrayMode()) CountReadElement();
}

void XmlMessage::StopTryReadReference(TryReadReference& record) {
    // An empty path means no reference was taken, and the node must stay current for whoever reads
    // the object.
    if (!record.mObjectPath.empty()) MoveOn();
}

// Looks at the current node without moving the cursor, so it can be called ahead of the actual
// read.
std::string XmlMessage::ReadTypeName() {
    const xtree::xml_attribute type = FindAttribute(CurrentNode(), "type");
    return type.empty() ? TypeName<std::int32_t>::mXmlName : Decode(type.value());
}

// Tells whether the iterator stands on a value node, without moving it. The type may be null if
// only the answer matters; it is left unchanged on false, and unlike in ReadTypeName the attribute
// text is handed over without decoding.
bool XmlMessage::PeekType(const NodeIterator& it, std::string* type) {
    const xml_node node = *it;
    if (node.empty() || std::strcmp(node.name(), "Val") != 0) return false;
    const xtree::xml_attribute attribute = FindAttribute(node, "type");
    if (type) *type = attribute.empty() ? TypeName<std::int32_t>::mXmlName : std::string(attribute.value());
    return true;
}

}  // namespace sl
