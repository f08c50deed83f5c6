// The basic type name table: the fifteen XML names, then the fifteen native
// names, constructed once among the static initialisers.

#include "reflection/TypeName.h"

namespace sl {

// Gives the strings that tie a C++ value type to its type name in XML messages. XmlMessage writes
// the XML name into a type attribute and compares against it when reading. They are built by
// dynamic initialisation, so static initialisers in other source files cannot count on them being
// ready.
const std::string TypeName<bool>::mXmlName("xs:boolean");
// XmlMessage leaves the type attribute out for this name and assumes it when the attribute is
// missing, so writer and reader must agree on it.
const std::string TypeName<std::int32_t>::mXmlName("xs:int");
// Shares the 32-bit name, so a message does not show the width or signedness of an integer.
const std::string TypeName<std::int16_t>::mXmlName("xs:int");
const std::string TypeName<std::uint16_t>::mXmlName("xs:int");
const std::string TypeName<std::uint32_t>::mXmlName("xs:int");
const std::string TypeName<float>::mXmlName("xs:float");
const std::string TypeName<double>::mXmlName("xs:double");
const std::string TypeName<std::tm>::mXmlName("xs:dateTime");
// Unsigned values travel under the signed name: 18446744073709551615 is written as -1 and cast
// back on reading.
const std::string TypeName<std::uint64_t>::mXmlName("xs:long");
const std::string TypeName<std::int64_t>::mXmlName("xs:long");
const std::string TypeName<std::string>::mXmlName("xs:string");
const std::string TypeName<hx::mem::MemoryAtomList>::mXmlName("sl:byteArray");
const std::string TypeName<hx::Point>::mXmlName("sl:Point");
const std::string TypeName<hx::Rect>::mXmlName("sl:Rect");
const std::string TypeName<hx::Region>::mXmlName("sl:Region");

const std::string TypeName<bool>::mCppName("bool");
const std::string TypeName<std::int32_t>::mCppName("signed int");
const std::string TypeName<std::int16_t>::mCppName("signed short");
const std::string TypeName<std::uint16_t>::mCppName("unsigned short");
const std::string TypeName<std::uint32_t>::mCppName("unsigned int");
const std::string TypeName<float>::mCppName("float");
const std::string TypeName<double>::mCppName("double");
const std::string TypeName<std::tm>::mCppName("tm");
const std::string TypeName<std::uint64_t>::mCppName("ACE_UINT64");
const std::string TypeName<std::int64_t>::mCppName("ACE_INT64");
const std::string TypeName<std::string>::mCppName("std::string");
const std::string TypeName<hx::mem::MemoryAtomList>::mCppName("hx::mem::MemoryAtomList");
const std::string TypeName<hx::Point>::mCppName("hx::Point");
const std::string TypeName<hx::Rect>::mCppName("hx::Rect");
const std::string TypeName<hx::Region>::mCppName("hx::Region");

}  // namespace sl
