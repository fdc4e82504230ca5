#pragma once

#include <KelSOAP/SOAPDataTypes.h>

#include <string>

namespace KelSOAP::Detail {

// Structs and arrays report their failures as this unit.
inline constexpr const char kDataTypesUnit[] = "KelSOAP/Private/Source/SOAPDataTypes";

// The kind named by an exact type text; false for any text that names no value class.
bool kindFromTypeName(const std::string& typeName, xsi_type& kind);

}  // namespace KelSOAP::Detail
