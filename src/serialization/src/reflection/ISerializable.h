#pragma once
// The two operations by which an object writes itself into a message and
// reads itself back: reflected objects and stored settings records.

#include <iosfwd>

namespace sl {

class Message;

class ISerializable {
public:
    virtual void Serialize(Message& message) const = 0;
    virtual void Deserialize(Message& message) = 0;

    // True when both objects write the same XML text and the same binary
    // appendix.
    bool Equals(const ISerializable& other) const;

protected:
    // Never deleted through this interface.
    ~ISerializable() = default;
};

// Writes the object's XML message (text and appendix size), a line end, then
// a dump of its appendix bytes. Not for objects that carry secrets: the
// connection-settings records hold the proxy password.
std::ostream& operator<<(std::ostream& os, const ISerializable& object);

}  // namespace sl
