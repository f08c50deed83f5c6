#pragma once
// The templates that address and send reflected calls: the member-pointer
// constructor and AddMethod of sl::AdressLabel, and RemoteInvoke, AllInvoke
// and LocalAllInvoke of sl::IExternizable. Included by Reflection.h, since
// they need the method records (RpcCall) it defines.
//
// A remote call borrows the calling thread's outgoing message of its nesting
// level, writes one "Cmd" element under the object's write lock, releases the
// lock and hands the message to the object's RPC server. Every way out,
// exceptions included, gives back what was taken.

#include <type_traits>

#include "remote_objects/AdressLabel.h"
#include "FullLog.h"
#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"

namespace sl {

namespace detail {

// Gives the borrowed outgoing message back on every way out.
class OutgoingMessageLoan {
public:
    OutgoingMessageLoan(SerializationContext& context, const AdressLabel& label)
        : mContext(context), mMessage(context.PushOutgoingMessage(&label)) {}
    ~OutgoingMessageLoan() { mContext.PopOutgoingMessage(); }
    OutgoingMessageLoan(const OutgoingMessageLoan&) = delete;
    OutgoingMessageLoan& operator=(const OutgoingMessageLoan&) = delete;
    XmlMessage& message() const { return *mMessage; }

private:
    SerializationContext& mContext;
    XmlMessage* mMessage;
};

// Holds a counted reference to an object whose count is above zero; an
// object that is not counted is left alone.
class KeepCounted {
public:
    explicit KeepCounted(const hx::smart_ptr::Obj* object)
        : mObject(object && object->IncRefUnlessZero() ? object : nullptr) {}
    ~KeepCounted();
    KeepCounted(const KeepCounted&) = delete;
    KeepCounted& operator=(const KeepCounted&) = delete;

private:
    const hx::smart_ptr::Obj* mObject;
};

// The error line of a member called on an object of another class.
void LogForeignInvokeTarget(const std::string& method);

}  // namespace detail

// ---- address labels ------------------------------------------------------------

template <class PMF, class>
AdressLabel::AdressLabel(PMF method, const IExternizable* object, ADRESS_MODIFIER modifier)
    : mDestination(kNoChannel),
      mOrigin(OriginFor(modifier)),
      mSubscribers(),
      mIsStatic(false),
      mAttributes(kDefaultAttributes) {
    const MethodInfo* record = AddMethod(method, object);
    if (object) FinishAdressLabel(object, record);
}

template <class PMF>
const MethodInfo* AdressLabel::AddMethod(PMF method, const IExternizable* object) {
    typedef typename detail::FunctionTraits<PMF>::Class C;
    mIsStatic = false;
    const TypeInfo* record = nullptr;
    if constexpr (std::is_same<C, IExternizable>::value || !detail::IsReflectedClass<C>::value) {
        // Members of the root are looked up in the object's own record.
        if (!object) return nullptr;
        record = object->GetTypeInfo();
    } else {
        record = C::GetStaticTypeInfo();
    }
    return resolve(record, &method, sizeof(PMF), object);
}

// ---- remote invocation ------------------------------------------------------------

template <class C, class R, class... MA>
void IExternizable::remoteHalf(AdressLabel& label, R (C::*method)(MA...), const std::remove_reference_t<MA>&... args) {
    // Without a server nothing is locked, borrowed or sent.
    if (!mRpcServer) return;
    SerializationContext* context = SerializationContext::GetSerializationContext();
    if (!context) return;
    detail::OutgoingMessageLoan loan(*context, label);
    bool send = false;
    {
        hx::threading::WriterLock hold(this);
        const MethodInfo* record = nullptr;
        if (label.mMethod.empty()) record = label.AddMethod(method, this);
        if (label.FinishAdressLabel(this, record)) {
            IExternizableAndRpcServerContext current(this, true);
            Message::WriteCommand command(loan.message(), label);
            RpcCall<R (C::*)(MA...)>::GetSignature()->SerializeArgs(loan.message(), &args...);
            send = true;
        }
    }
    if (send) TrySendMessage(label, loan.message());
}

template <class C, class R, class... MA>
void IExternizable::localHalf(const std::string& name, R (C::*method)(MA...), const std::remove_reference_t<MA>&... args) {
    IExternizableAndRpcServerContext current(this, true);
    detail::KeepCounted keep(this);
    C* target = dynamic_cast<C*>(this);
    if (!target) {
        detail::LogForeignInvokeTarget(name);
        return;
    }
    (target->*method)(args...);
    OnMethodInvoked(name);
    mInvokedSignal(this, name);
}

template <class C, class R, class... MA>
void IExternizable::RemoteInvoke(const AdressLabel& label, R (C::*method)(MA...),
                                 typename hx::delegate::comfort::add_const_reference<MA>::type... args) {
    if (!mRpcServer) return;
    AdressLabel own(label);
    remoteHalf(own, method, args...);
}

template <class C, class R, class... MA>
void IExternizable::RemoteInvoke(R (C::*method)(MA...),
                                 typename hx::delegate::comfort::add_const_reference<MA>::type... args) {
    // Without a server nothing is sent, so no label is built either.
    if (!mRpcServer) return;
    AdressLabel label(method, this, AdressLabel::ADRESS_DEFAULT);
    remoteHalf(label, method, args...);
}

template <class C, class R, class... MA>
void IExternizable::AllInvoke(R (C::*method)(MA...),
                              typename hx::delegate::comfort::add_const_reference<MA>::type... args) {
    AdressLabel label(method, this, AdressLabel::ADRESS_DEFAULT);
    remoteHalf(label, method, args...);
    localHalf(label.mMethod, method, args...);
}

template <class C, class R, class... MA>
void IExternizable::AllInvoke(const AdressLabel& label, R (C::*method)(MA...),
                              typename hx::delegate::comfort::add_const_reference<MA>::type... args) {
    AdressLabel own(label);
    if (own.mMethod.empty()) own.AddMethod(method, this);
    remoteHalf(own, method, args...);
    localHalf(own.mMethod, method, args...);
}

template <class C, class R, class... MA>
void IExternizable::LocalAllInvoke(R (C::*method)(MA...),
                                   typename hx::delegate::comfort::add_const_reference<MA>::type... args) {
    AdressLabel label(kNoChannel);
    label.AddMethod(method, this);
    localHalf(label.mMethod, method, args...);
}

}  // namespace sl
