/*
 * Builds the probe's reflection record on top of IExternizable's, with methods under four
 * attribute kinds and mSecret as the one local property; Unlisted stays out.
 */
#include "ExternizableProbes.h"

SL_REFLECTION_BEGIN(sl::ExternizableProbe, sl::IExternizable, nullptr)
SL_REFLECT_METHOD(sl::MethodInfo::ANY_CHANNEL, OnSetName);
SL_REFLECT_METHOD(sl::MethodInfo::EVENT, Event);
SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, Request);
SL_REFLECT_METHOD(sl::MethodInfo::RESPONSE, Response);
SL_REFLECT_METHOD(sl::MethodInfo::ANY_CHANNEL, Throwing);
SL_REFLECT_PROPERTY(mName);
SL_REFLECT_PROPERTY(mConstant);
SL_REFLECT_LOCAL_PROPERTY(mSecret);
SL_REFLECT_PROPERTY(mLast);
SL_REFLECTION_END()
