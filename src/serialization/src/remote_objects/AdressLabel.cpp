// The address label: its plain constructors, method resolution and the
// destinations of a call.

#include "remote_objects/AdressLabel.h"

#include "reflection/CppTypeInfo.h"
#include "remote_objects/IExternizable.h"
#include "remote_objects/SerializationContext.h"

namespace sl {

AdressLabel::AdressLabel(std::int32_t destination)
    : mDestination(destination),
      mOrigin(kNoChannel),
      mSubscribers(),
      mIsStatic(false),
      mAttributes(kDefaultAttributes) {}

// The type name goes into mName and mLocation stays empty, since a static call has no object path.
// A destination given here is kept by FinishAdressLabel, which fills in only unset ones.
AdressLabel::AdressLabel(const std::string& typeName, const std::string& method, std::int32_t destination)
    : mName(typeName),
      mMethod(method),
      mDestination(destination),
      mOrigin(kNoChannel),
      mSubscribers(),
      mIsStatic(true),
      mAttributes(kDefaultAttributes) {}

std::int32_t AdressLabel::OriginFor(ADRESS_MODIFIER modifier) {
    return modifier == ADRESS_EXCLUDE_REQUESTER ? SerializationContext::GetCurrentRequestingChannel() : kNoChannel;
}

// Without a record, or when the record does not know the pointer bytes, mMethod ends up empty and
// the result is null.
const MethodInfo* AdressLabel::resolve(const TypeInfo* record, const void* bytes, std::size_t count,
                                       const IExternizable* object) {
    const std::string name = record ? record->GetMethodNameHelper(bytes, count) : std::string();
    if (name.empty()) LogUnidentifiedMethod(record);
    mMethod = name;
    mIsStatic = false;
    if (object) {
        // Location and name are copied under one lock so that they belong together; ensureNamed
        // has to run before the copy.
        hx::threading::ReaderLock hold(object);
        object->ensureNamed();
        mLocation = object->mObjectLocation;
        mName = object->mObjectName;
    }
    return record && !mMethod.empty() ? record->GetMethod(mMethod) : nullptr;
}

bool AdressLabel::FinishAdressLabel(const IExternizable* object, const MethodInfo* method) {
    if (!object) return false;
    // Read before anything is filled in: a label built for channel 5 keeps 5 and only gets its
    // attributes here.
    const bool initialise = !mSubscribers && mDestination == kNoChannel;
    hx::threading::WriterLock hold(object);
    if (method) {
        mAttributes = static_cast<std::uint32_t>(method->mAttributes);
    } else {
        // If this lookup fails too, mAttributes keeps its earlier value; from the constructors
        // here that is 8, every channel.
        const TypeInfo* record = object->GetTypeInfo();
        const MethodInfo* known = record && !mMethod.empty() ? record->GetMethod(mMethod) : nullptr;
        if (known) {
            mAttributes = static_cast<std::uint32_t>(known->mAttributes);
            method = known;
        }
    }
    if (initialise) InitializeDestinations(object, method);
    // With no origin (-2) each set destination passes; destination 3 with origin 3 gives false.
    if (mDestination != kNoChannel) return mDestination != mOrigin;
    if (!mSubscribers) return false;
    const int count = mSubscribers->GetSumSetPositions();
    if (count == 0) return false;
    // Of two or more subscribers at least one is not the origin, so which ones are set does not
    // matter.
    if (count >= 2) return true;
    // The range tests come before Get, so an origin of -2 never becomes an index.
    const bool originIsTheOne = mOrigin >= 0 && mOrigin < mSubscribers->Width() && mSubscribers->Height() > 0 &&
                                mSubscribers->Get(mOrigin, 0);
    return !originIsTheOne;
}

void AdressLabel::InitializeDestinations(const IExternizable* object, const MethodInfo*) {
    if (mSubscribers || mDestination != kNoChannel) return;
    // The lowest flag wins: attributes 9 (1 and 8) take the event branch.
    if (mAttributes & 1) {
        // An event goes to the subscribers once any of them holds a copy.
        if (object->mSyncedMask.GetSumSetPositions() == 0) return;
        mSubscribers = std::make_shared<const hx::StatBitArray>(object->mSubscriberMask);
    } else if (mAttributes & 2) {
        mDestination = object->mSubscribtionChannel;
    } else if (mAttributes & 8) {
        mDestination = kEveryChannel;
    } else {
        // If both channels are unset, the destination stays kNoChannel and FinishAdressLabel
        // returns false.
        mDestination = object->mRequestChannel;
        if (mDestination == kNoChannel) mDestination = SerializationContext::GetCurrentRequestingChannel();
    }
}

}  // namespace sl
