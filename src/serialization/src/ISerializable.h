#pragma once
// The two operations by which an object writes itself into a message and
// reads itself back: reflected objects and stored settings records.

namespace sl {

class Message;

class ISerializable {
public:
    virtual void Serialize(Message& message) const = 0;
    virtual void Deserialize(Message& message) = 0;

protected:
    // Never deleted through this interface.
    ~ISerializable() = default;
};

}  // namespace sl
