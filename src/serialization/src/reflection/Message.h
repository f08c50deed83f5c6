#pragma once
// The abstract value writer and reader. The write and read functions of the
// type records (Reflection.h) talk to this interface only, so one set of them
// serves every message format; XmlMessage is the implementation. Nested
// constructs (commands, complex values, pairs, arrays, references) are opened
// by making one of the construct records below and closed when it goes out of
// scope, so a construct is closed also when an exception passes.

#include <cstdint>
#include <ctime>
#include <set>
#include <string>

#include "reflection/TypeName.h"  // declares the basic value types the operations carry
#include "smart_ptr.h"

namespace sl {

class AdressLabel;
class TransportProperties;
class TypeRepository;

class Message : public hx::smart_ptr::Obj {
public:
    class WriteCommand;
    class ReadCommand;
    class WriteComplexType;
    class ReadComplexType;
    class WritePair;
    class ReadPair;
    class WriteArray;
    class ReadArray;
    class WriteReference;
    class TryReadReference;

    Message();
    ~Message() override;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    virtual void WriteBool(bool value) = 0;
    virtual void WriteSignedShort(std::int16_t value) = 0;
    virtual void WriteUnsignedShort(std::uint16_t value) = 0;
    virtual void WriteSignedInt(std::int32_t value) = 0;
    virtual void WriteUnsignedInt(std::uint32_t value) = 0;
    virtual void WriteSignedLong(std::int64_t value) = 0;
    virtual void WriteUnsignedLong(std::uint64_t value) = 0;
    virtual void WriteFloat(float value) = 0;
    virtual void WriteDouble(double value) = 0;
    virtual void WriteString(const std::string& value) = 0;
    virtual void WriteBinary(const hx::mem::MemoryAtomList& value) = 0;
    virtual void WritePoint(const hx::Point& value) = 0;
    virtual void WriteRect(const hx::Rect& value) = 0;
    virtual void WriteRegion(const hx::Region& value) = 0;
    virtual void WriteDateTime(const std::tm& value) = 0;

    virtual void ReadBool(bool& value) = 0;
    virtual void ReadSignedShort(std::int16_t& value) = 0;
    virtual void ReadUnsignedShort(std::uint16_t& value) = 0;
    virtual void ReadSignedInt(std::int32_t& value) = 0;
    virtual void ReadUnsignedInt(std::uint32_t& value) = 0;
    virtual void ReadSignedLong(std::int64_t& value) = 0;
    virtual void ReadUnsignedLong(std::uint64_t& value) = 0;
    virtual void ReadFloat(float& value) = 0;
    virtual void ReadDouble(double& value) = 0;
    virtual void ReadString(std::string& value) = 0;
    virtual void ReadBinary(hx::mem::MemoryAtomList& value) = 0;
    virtual void ReadPoint(hx::Point& value) = 0;
    virtual void ReadRect(hx::Rect& value) = 0;
    virtual void ReadRegion(hx::Region& value) = 0;
    virtual void ReadDateTime(std::tm& value) = 0;

    // One remote call: the label gives object path, method and static flag.
    virtual void StartWriteCommand(WriteCommand& record, const AdressLabel& label) = 0;
    virtual void StopWriteCommand(WriteCommand& record) = 0;
    // Fills the record's method name, object path and flags.
    virtual void StartReadCommand(ReadCommand& record) = 0;
    virtual void StopReadCommand(ReadCommand& record) = 0;

    virtual void StartWriteComplexType(WriteComplexType& record, const std::string& typeName) = 0;
    virtual void StopWriteComplexType(WriteComplexType& record) = 0;
    virtual void StartReadComplexType(ReadComplexType& record) = 0;
    virtual void StopReadComplexType(ReadComplexType& record) = 0;

    virtual void StartWritePair(WritePair& record) = 0;
    virtual void StopWritePair(WritePair& record) = 0;
    virtual void StartReadPair(ReadPair& record) = 0;
    virtual void StopReadPair(ReadPair& record) = 0;

    // typeName is the XML name of the whole array ("sl:array[xs:int]").
    virtual void StartWriteArray(WriteArray& record, const std::string& typeName) = 0;
    virtual void StopWriteArray(WriteArray& record) = 0;
    // Fills the record's element count and type name. The count must not
    // exceed the elements the message can deliver.
    virtual void StartReadArray(ReadArray& record) = 0;
    virtual void StopReadArray(ReadArray& record) = 0;

    virtual void StartWriteReference(WriteReference& record, const std::string& typeName,
                                     const std::string& location, const std::string& name) = 0;
    virtual void StopWriteReference(WriteReference& record) = 0;
    // Fills the record's object path when a reference stands here; it stays
    // empty when a complete object follows instead.
    virtual void StartTryReadReference(TryReadReference& record) = 0;
    virtual void StopTryReadReference(TryReadReference& record) = 0;

    // The XML type name of the value being read.
    virtual std::string ReadTypeName() = 0;

    // The repository through which readers of object pointers create objects
    // by class name; may be none.
    const hx::smart_ptr::Ptr<TypeRepository>& GetTypeRepository() const { return mTypeRepository; }
    void SetTypeRepository(const hx::smart_ptr::Ptr<TypeRepository>& repository) { mTypeRepository = repository; }
    // The transport properties copied into the packet when the message is sent.
    const hx::smart_ptr::Ptr<TransportProperties>& GetTransportProperties() const { return mTransportProperties; }
    void SetTransportProperties(const hx::smart_ptr::Ptr<TransportProperties>& p) { mTransportProperties = p; }
    // The label of the call being written; null when none.
    const AdressLabel* GetAdressLabel() const { return mAdressLabel; }
    void SetAdressLabel(const AdressLabel* label) { mAdressLabel = label; }
    // Notes that object is written whole into this message; false when it
    // was already (the writer then writes a reference). Emptied by Clear.
    bool NoteWrittenWhole(const void* object) { return mWrittenWhole.insert(object).second; }

protected:
    // Set to 0 by Clear and Initialize of the implementation.
    std::uint32_t mState;
    // Raised by one by each Initialize of the implementation.
    std::uint32_t mLoadCounter;
    hx::smart_ptr::Ptr<TypeRepository> mTypeRepository;
    hx::smart_ptr::Ptr<TransportProperties> mTransportProperties;
    const AdressLabel* mAdressLabel;
    std::set<const void*> mWrittenWhole;
};

// ---- construct records ------------------------------------------------------

class Message::WriteCommand {
public:
    WriteCommand(Message& message, const AdressLabel& label) : mMessage(message) {
        mMessage.StartWriteCommand(*this, label);
    }
    ~WriteCommand() { mMessage.StopWriteCommand(*this); }
    WriteCommand(const WriteCommand&) = delete;
    WriteCommand& operator=(const WriteCommand&) = delete;

    Message& mMessage;
};

class Message::ReadCommand {
public:
    explicit ReadCommand(Message& message)
        : mMessage(message), mIsStatic(false), mIsValid(false), mHasChildren(false) {
        mMessage.StartReadCommand(*this);
    }
    ~ReadCommand() { mMessage.StopReadCommand(*this); }
    ReadCommand(const ReadCommand&) = delete;
    ReadCommand& operator=(const ReadCommand&) = delete;

    Message& mMessage;
    std::string mMethodName;
    std::string mObjectPath;
    bool mIsStatic;
    bool mIsValid;
    bool mHasChildren;
};

class Message::WriteComplexType {
public:
    WriteComplexType(Message& message, const std::string& typeName) : mMessage(message) {
        mMessage.StartWriteComplexType(*this, typeName);
    }
    ~WriteComplexType() { mMessage.StopWriteComplexType(*this); }
    WriteComplexType(const WriteComplexType&) = delete;
    WriteComplexType& operator=(const WriteComplexType&) = delete;

    Message& mMessage;
};

class Message::ReadComplexType {
public:
    explicit ReadComplexType(Message& message) : mMessage(message), mInArray(false) {
        mMessage.StartReadComplexType(*this);
    }
    ~ReadComplexType() { mMessage.StopReadComplexType(*this); }
    ReadComplexType(const ReadComplexType&) = delete;
    ReadComplexType& operator=(const ReadComplexType&) = delete;

    Message& mMessage;
    bool mInArray;
};

class Message::WritePair {
public:
    explicit WritePair(Message& message) : mMessage(message), mEntered(false) { mMessage.StartWritePair(*this); }
    ~WritePair() { mMessage.StopWritePair(*this); }
    WritePair(const WritePair&) = delete;
    WritePair& operator=(const WritePair&) = delete;

    Message& mMessage;
    bool mEntered;
};

class Message::ReadPair {
public:
    explicit ReadPair(Message& message) : mMessage(message), mEntered(false) { mMessage.StartReadPair(*this); }
    ~ReadPair() { mMessage.StopReadPair(*this); }
    ReadPair(const ReadPair&) = delete;
    ReadPair& operator=(const ReadPair&) = delete;

    Message& mMessage;
    bool mEntered;
};

class Message::WriteArray {
public:
    WriteArray(Message& message, const std::string& typeName) : mMessage(message) {
        mMessage.StartWriteArray(*this, typeName);
    }
    ~WriteArray() { mMessage.StopWriteArray(*this); }
    WriteArray(const WriteArray&) = delete;
    WriteArray& operator=(const WriteArray&) = delete;

    Message& mMessage;
};

class Message::ReadArray {
public:
    explicit ReadArray(Message& message) : mMessage(message), mElementCount(0) { mMessage.StartReadArray(*this); }
    ~ReadArray() { mMessage.StopReadArray(*this); }
    ReadArray(const ReadArray&) = delete;
    ReadArray& operator=(const ReadArray&) = delete;

    Message& mMessage;
    std::int32_t mElementCount;
    std::string mTypeName;
};

class Message::WriteReference {
public:
    WriteReference(Message& message, const std::string& typeName, const std::string& location,
                   const std::string& name)
        : mMessage(message) {
        mMessage.StartWriteReference(*this, typeName, location, name);
    }
    ~WriteReference() { mMessage.StopWriteReference(*this); }
    WriteReference(const WriteReference&) = delete;
    WriteReference& operator=(const WriteReference&) = delete;

    Message& mMessage;
};

class Message::TryReadReference {
public:
    explicit TryReadReference(Message& message) : mMessage(message) { mMessage.StartTryReadReference(*this); }
    ~TryReadReference() { mMessage.StopTryReadReference(*this); }
    TryReadReference(const TryReadReference&) = delete;
    TryReadReference& operator=(const TryReadReference&) = delete;

    Message& mMessage;
    std::string mObjectPath;
};

}  // namespace sl
