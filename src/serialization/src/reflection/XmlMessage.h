#pragma once
// sl::XmlMessage: the XML form of a message. A message is one document whose
// root "Msg" holds remote calls ("Cmd" elements, their arguments inside) and
// values ("Val" elements), plus a binary appendix with the bytes of every
// byte array. In a packet the text is the message part and the appendix the
// data part.
//
// Writing builds the record tree directly; every name and value is stored
// quoted (EncodeXMLQuoting) because the tree writer writes texts as stored.
// Reading parses the packet's text in place and walks the tree with a stack
// of iterators; everything read from the text is bounded by what the
// document holds, since the text comes from a peer: array counts are capped
// by the elements present, nesting deeper than kMaxDepth is refused, missing
// nodes read as empty values.

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "reflection/Message.h"
#include "stack/SerialScatterGather.h"
#include "mem/MemoryAtomList.h"
#include "xml/XmlParser.h"

namespace sl {

class RPC_Server;

class XmlMessage : public Message {
public:
    // Deepest element nesting a loaded document may have.
    static constexpr int kMaxDepth = 256;

    // An empty message ready for writing.
    XmlMessage();
    // A message loaded from packet, ready for reading.
    explicit XmlMessage(const SerialScatterGather& packet);
    ~XmlMessage() override;

    // Empties the message for writing; the address label becomes null.
    void Clear();
    // Loads packet for reading: parses its message part and takes its data
    // part (shared) as the appendix, dropping what the last one left unread.
    void Initialize(const SerialScatterGather& packet, RPC_Server* server = nullptr);
    // Number of top-level elements of the loaded document.
    std::uint32_t GetTopLevelCount() const;
    // Places the read cursor on the top-level element index, whatever the
    // last reader left open.
    void ReadTopLevel(std::uint32_t index);
    // Commands started and not yet stopped by the writer.
    std::int32_t GetOpenCommandCount() const { return mCommandDepth; }
    // The written document as a packet: the text as message part, the
    // appendix moved into the data part, service id 0.
    SerialScatterGatherPtr GetBinaryPackage();

    void WriteBool(bool value) override;
    void WriteSignedShort(std::int16_t value) override;
    void WriteUnsignedShort(std::uint16_t value) override;
    void WriteSignedInt(std::int32_t value) override;
    void WriteUnsignedInt(std::uint32_t value) override;
    void WriteSignedLong(std::int64_t value) override;
    void WriteUnsignedLong(std::uint64_t value) override;
    void WriteFloat(float value) override;
    void WriteDouble(double value) override;
    void WriteString(const std::string& value) override;
    void WriteBinary(const hx::mem::MemoryAtomList& value) override;
    void WritePoint(const hx::Point& value) override;
    void WriteRect(const hx::Rect& value) override;
    void WriteRegion(const hx::Region& value) override;
    void WriteDateTime(const std::tm& value) override;

    void ReadBool(bool& value) override;
    void ReadSignedShort(std::int16_t& value) override;
    void ReadUnsignedShort(std::uint16_t& value) override;
    void ReadSignedInt(std::int32_t& value) override;
    void ReadUnsignedInt(std::uint32_t& value) override;
    void ReadSignedLong(std::int64_t& value) override;
    void ReadUnsignedLong(std::uint64_t& value) override;
    void ReadFloat(float& value) override;
    void ReadDouble(double& value) override;
    void ReadString(std::string& value) override;
    void ReadBinary(hx::mem::MemoryAtomList& value) override;
    void ReadPoint(hx::Point& value) override;
    void ReadRect(hx::Rect& value) override;
    void ReadRegion(hx::Region& value) override;
    void ReadDateTime(std::tm& value) override;

    void StartWriteCommand(WriteCommand& record, const AdressLabel& label) override;
    void StopWriteCommand(WriteCommand& record) override;
    void StartReadCommand(ReadCommand& record) override;
    void StopReadCommand(ReadCommand& record) override;

    void StartWriteComplexType(WriteComplexType& record, const std::string& typeName) override;
    void StopWriteComplexType(WriteComplexType& record) override;
    void StartReadComplexType(ReadComplexType& record) override;
    void StopReadComplexType(ReadComplexType& record) override;

    void StartWritePair(WritePair& record) override;
    void StopWritePair(WritePair& record) override;
    void StartReadPair(ReadPair& record) override;
    void StopReadPair(ReadPair& record) override;

    void StartWriteArray(WriteArray& record, const std::string& typeName) override;
    void StopWriteArray(WriteArray& record) override;
    void StartReadArray(ReadArray& record) override;
    void StopReadArray(ReadArray& record) override;

    void StartWriteReference(WriteReference& record, const std::string& typeName, const std::string& location,
                             const std::string& name) override;
    void StopWriteReference(WriteReference& record) override;
    void StartTryReadReference(TryReadReference& record) override;
    void StopTryReadReference(TryReadReference& record) override;

    std::string ReadTypeName() override;

    // Whether the node at it is a "Val" element; then type gets its type name.
    static bool PeekType(const xtree::xml_node::xml_node_iterator& it, std::string* type);

    // The bytes still in the appendix.
    const hx::mem::MemoryAtomList& GetBinaryAppendix() const { return mAppendix; }

    // Writes the document (indented unless os's format flags are empty or
    // skipws alone), then a line break and "binary appendix size: " with the
    // appendix length.
    friend std::ostream& operator<<(std::ostream& os, const XmlMessage& message);

private:
    // An array being written: its joined basic values and what its element
    // needs when it closes.
    struct ExtendWriteArray {
        std::string mJoined;
        std::string mTypeName;
        std::int32_t mCount = 0;
        bool mComplex = false;
    };
    // An array being read: the joined text of a basic array and how far it
    // has been cut.
    struct ExtendReadArray {
        const char* mJoined = "";
        std::uint32_t mJoinedLength = 0;
        std::uint32_t mPosition = 0;
        std::int32_t mCount = 0;
        bool mComplex = false;
        std::string mPiece;
        // Cuts the next piece up to separator into mPiece.
        const char* Cut(const char* separator);
    };
    struct WriteLevel {
        bool mArray;
        xtree::t_xml_node_struct* mNode;
    };
    struct ReadLevel {
        bool mArray;
        xtree::xml_node::xml_node_iterator mIt;
    };

    // Writes one basic value: joined into the open array on an array level,
    // a "Val" element otherwise. text is already quoted.
    void WriteValue(const std::string& typeName, const std::string& text, const char* separator);
    // The formatter emptied for the next number.
    std::ostringstream& Formatter();
    // Appends a "Val" element under the current write node; none on failure
    // or when there is no write level.
    xtree::t_xml_node_struct* AppendVal(const std::string& typeName);
    // On an array level: counts one element of the innermost open array and,
    // when it is its first, marks the array complex.
    void CountComplexElement();
    void PopWriteLevel();

    // The text of the next basic value (array piece or "val" attribute),
    // valid until the next read.
    const char* ReadValue(const char* separator);
    xtree::xml_node CurrentNode() const;
    bool InArrayMode() const { return !mReadStack.empty() && mReadStack.back().mArray; }
    void MoveOn();
    void PopReadLevel();
    void CountReadElement();
    // Loads the parsed document, or refuses it when it nests too deep.
    void CheckDepth();

    void WriteDocument(std::ostream& os) const;

    xtree::xml_parser mDocument;
    std::vector<char> mText;
    std::ostringstream mFormatter;
    std::vector<WriteLevel> mWriteStack;
    std::int32_t mCommandDepth;
    std::vector<std::pair<WriteArray*, ExtendWriteArray>> mOpenArrays;
    // Per nesting depth, how many commands stand at it; grows with the depth.
    std::vector<std::int32_t> mCommandCounters;
    std::vector<ReadLevel> mReadStack;
    std::vector<std::pair<ReadArray*, ExtendReadArray>> mOpenReadArrays;
    hx::mem::MemoryAtomList mAppendix;
    // The root element of the loaded document; none when empty.
    xtree::t_xml_node_struct* mReadRoot = nullptr;
};

std::ostream& operator<<(std::ostream& os, const XmlMessage& message);

}  // namespace sl
