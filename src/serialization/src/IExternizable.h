#pragma once
// The base of every reflected, addressable class. Here it holds what the
// declaration pattern of reflected classes needs: the virtual bases, the
// Serialize and Deserialize operations on a Message, InitTypeInfo and its
// own bare record.

#include <string>

#include "CppTypeInfo.h"
#include "ISerializable.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

class Message;

class IExternizable : public ISerializable, public virtual hx::smart_ptr::Obj, public virtual hx::threading::ReaderWriterLockable {
public:
    // Writes the object as a complex value named by its class's XML name.
    void Serialize(Message& message) const override;
    // Reads what Serialize wrote.
    void Deserialize(Message& message) override;

    IExternizable();
    ~IExternizable() override;

    // The record of the object's class (GetStaticTypeInfo of the most
    // derived reflected class).
    virtual const TypeInfo* InitTypeInfo() const;

    // The record of IExternizable itself: scope sl, no base, no members and
    // a factory that gives none.
    static TypeInfo* GetTypeInfoLocation();
    static TypeInfo* GetStaticTypeInfo();
    static IExternizable* CreateClass_(const std::string& name, bool flag);
    // Called with every reflected class's record once it is declared; does
    // nothing.
    static void OnFinishReflectionSetup(TypeInfo* record);
};

// The addressable object registered under the path, none when no object has
// that path.
hx::smart_ptr::Ptr<IExternizable> GetObjectPtr(const std::string& path);

}  // namespace sl
