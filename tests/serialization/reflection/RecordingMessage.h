/*
 * Stands in for a real transport so a test can check serialization code as plain text. The two
 * directions are independent: nothing written is ever queued for reading, so a round trip needs
 * its input fed by hand. Value reads leave no line, while the start and stop of a read construct
 * do, so after a deserialization the lines show only its nesting. All reads share one queue, so
 * texts must be fed in exactly the order the code under test asks for them.
 */
#pragma once
// A message for the reflection tests: every write and every construct is
// recorded as one line of text, and reads are served from a queue of texts
// (a number, a string, an array's element count, a reference path, a type
// name). A read from an empty queue throws, so a test can watch constructs
// being closed on the way out.

#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "reflection/Message.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace sl_test {

class RecordingMessage : public sl::Message {
public:
    std::vector<std::string> mLines;
    std::deque<std::string> mInput;

    // Queues texts for the reads.
    RecordingMessage& Feed(std::initializer_list<std::string> texts) {
        // Appends behind texts not yet consumed, so several calls add up and can be chained.
        mInput.insert(mInput.end(), texts.begin(), texts.end());
        return *this;
    }
    std::string Joined() const {
        // Each line gets a newline, the last one too; with nothing recorded the result is an empty
        // string.
        std::string all;
        for (const auto& l : mLines) all += l + "\n";
        return all;
    }

    void WriteBool(bool v) override { put("Bool " + std::string(v ? "true" : "false")); }
    void WriteSignedShort(std::int16_t v) override { put("SignedShort " + std::to_string(v)); }
    void WriteUnsignedShort(std::uint16_t v) override { put("UnsignedShort " + std::to_string(v)); }
    void WriteSignedInt(std::int32_t v) override { put("SignedInt " + std::to_string(v)); }
    void WriteUnsignedInt(std::uint32_t v) override { put("UnsignedInt " + std::to_string(v)); }
    void WriteSignedLong(std::int64_t v) override { put("SignedLong " + std::to_string(v)); }
    void WriteUnsignedLong(std::uint64_t v) override { put("UnsignedLong " + std::to_string(v)); }
    // std::to_string prints six decimals, so 1.5 is recorded as "Float 1.500000".
    void WriteFloat(float v) override { put("Float " + std::to_string(v)); }
    void WriteDouble(double v) override { put("Double " + std::to_string(v)); }
    void WriteString(const std::string& v) override { put("String " + v); }
    // Records the byte count, not the content, so two different blocks of equal size give the same
    // line.
    void WriteBinary(const hx::mem::MemoryAtomList& v) override { put("Binary " + std::to_string(v.size())); }
    void WritePoint(const hx::Point& v) override { put("Point " + std::to_string(v.x) + "," + std::to_string(v.y)); }
    void WriteRect(const hx::Rect& v) override { put("Rect " + std::to_string(v.left)); }
    void WriteRegion(const hx::Region&) override { put("Region"); }
    void WriteDateTime(const std::tm& v) override { put("DateTime " + std::to_string(v.tm_year)); }

    // Just the exact text "true" reads as true; "1" or "True" gives false without an error.
    void ReadBool(bool& v) override { v = next() == "true"; }
    // The cast wraps instead of failing: "70000" arrives as 4464.
    void ReadSignedShort(std::int16_t& v) override { v = static_cast<std::int16_t>(number()); }
    void ReadUnsignedShort(std::uint16_t& v) override { v = static_cast<std::uint16_t>(number()); }
    void ReadSignedInt(std::int32_t& v) override { v = static_cast<std::int32_t>(number()); }
    void ReadUnsignedInt(std::uint32_t& v) override { v = static_cast<std::uint32_t>(number()); }
    void ReadSignedLong(std::int64_t& v) override { v = number(); }
    // Goes through a signed parse, so texts above 9223372036854775807 are clamped to that value.
    void ReadUnsignedLong(std::uint64_t& v) override { v = static_cast<std::uint64_t>(number()); }
    void ReadFloat(float& v) override { v = std::strtof(next().c_str(), nullptr); }
    void ReadDouble(double& v) override { v = std::strtod(next().c_str(), nullptr); }
    void ReadString(std::string& v) override { v = next(); }
    void ReadBinary(hx::mem::MemoryAtomList& v) override {
        // Takes the text first: if the queue is empty, the throw leaves the caller's list as it
        // was. The list is then emptied because push_back adds to what is there.
        const std::string bytes = next();
        v = hx::mem::MemoryAtomList();
        v.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    // Consumes one text and sets x alone; y keeps the caller's value. Feeding "3,4" gives x = 3,
    // since parsing stops at the comma.
    void ReadPoint(hx::Point& v) override { v.x = static_cast<std::int32_t>(number()); }
    void ReadRect(hx::Rect& v) override { v.left = static_cast<std::int32_t>(number()); }
    // The text is dropped and the region left unchanged, but one must still be queued to keep
    // later reads aligned.
    void ReadRegion(hx::Region&) override { next(); }
    void ReadDateTime(std::tm& v) override { v.tm_year = static_cast<int>(number()); }

    void StartWriteCommand(WriteCommand&, const sl::AdressLabel&) override { put("StartWriteCommand"); }
    void StopWriteCommand(WriteCommand&) override { put("StopWriteCommand"); }
    void StartReadCommand(ReadCommand& r) override {
        put("StartReadCommand");
        // Marks the command as present without using up a queued text.
        r.mIsValid = true;
    }
    void StopReadCommand(ReadCommand&) override { put("StopReadCommand"); }
    void StartWriteComplexType(WriteComplexType&, const std::string& type) override {
        put("StartWriteComplexType " + type);
    }
    void StopWriteComplexType(WriteComplexType&) override { put("StopWriteComplexType"); }
    void StartReadComplexType(ReadComplexType&) override { put("StartReadComplexType"); }
    void StopReadComplexType(ReadComplexType&) override { put("StopReadComplexType"); }
    void StartWritePair(WritePair&) override { put("StartWritePair"); }
    void StopWritePair(WritePair&) override { put("StopWritePair"); }
    void StartReadPair(ReadPair&) override { put("StartReadPair"); }
    void StopReadPair(ReadPair&) override { put("StopReadPair"); }
    void StartWriteArray(WriteArray&, const std::string& type) override { put("StartWriteArray " + type); }
    void StopWriteArray(WriteArray&) override { put("StopWriteArray"); }
    void StartReadArray(ReadArray& r) override {
        // Recorded before the count is read, so the line is there even when the empty queue makes
        // the next statement throw.
        put("StartReadArray");
        r.mElementCount = static_cast<std::int32_t>(number());
    }
    void StopReadArray(ReadArray&) override { put("StopReadArray"); }
    void StartWriteReference(WriteReference&, const std::string& type, const std::string& location,
                             const std::string& name) override {
        // The quotes keep an empty location visible, as in "StartWriteReference T '' name".
        put("StartWriteReference " + type + " '" + location + "' " + name);
    }
    void StopWriteReference(WriteReference&) override { put("StopWriteReference"); }
    void StartTryReadReference(TryReadReference& r) override {
        put("StartTryReadReference");
        r.mObjectPath = next();
    }
    void StopTryReadReference(TryReadReference&) override { put("StopTryReadReference"); }
    std::string ReadTypeName() override { return next(); }

private:
    void put(const std::string& line) { mLines.push_back(line); }
    std::string next() {
        if (mInput.empty()) throw std::runtime_error("no more input");
        // Copied before pop_front, which destroys the element that front() refers to.
        std::string s = mInput.front();
        mInput.pop_front();
        return s;
    }
    // Text without leading digits yields 0, and "12abc" yields 12; only an empty queue throws.
    long long number() { return std::strtoll(next().c_str(), nullptr, 10); }
};

}  // namespace sl_test
