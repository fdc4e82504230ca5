#pragma once

#include <KelSOAP/SOAPDataTypes.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelXml/Element.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

namespace KelSOAP::Detail {

// The bytes of an element "<n xsi:type="T">text</n>" beside its name, type and text; a size
// hint sums these over a value, so that an answer's text is reserved once.
inline constexpr std::size_t kElementMarkup = 17;
// What a number's text takes at most in a size hint.
inline constexpr std::size_t kNumberTextHint = 12;

inline std::size_t elementHint(std::string_view name, xsi_type type, std::size_t text) {
    return 2 * name.size() + kElementMarkup +
           std::char_traits<char>::length(get_xsi_type_name(type)) + text;
}

// Structs and arrays report their failures as this unit.
inline constexpr const char kDataTypesUnit[] = "KelSOAP/Private/Source/SOAPDataTypes";

// The kind named by an exact type text; false for any text that names no value class.
bool kindFromTypeName(std::string_view typeName, xsi_type& kind);

// A struct member's type text: the value of the first attribute whose name contains ":type";
// "xsd:string" when there is none.
const std::string& memberType(const Xml::Element& child);

// A new, empty value of the kind (time instants have no class: null).
std::unique_ptr<SOAPType> newValue(xsi_type kind);

// Structs and arrays keep one map per kind, keyed by member name or by position, in the
// order strings, ints, booleans, floats, doubles, base64s, structs, arrays (see kinds()).

inline const std::string& keyText(const std::string& name) {
    return name;
}

inline std::string keyText(std::uint32_t position) {
    return std::to_string(position);
}

// The value under the key; SOAPGenericEx "<what><key>" raised at the caller's line when
// there is none.
template <typename Map>
const typename Map::mapped_type& lookUp(const Map& map, const typename Map::key_type& key,
                                        const char* what, int line) {
    auto it = map.find(key);
    if (it == map.end()) throw Exceptions::SOAPGenericEx(kDataTypesUnit, line, what + keyText(key));
    return it->second;
}

// Reads a value of the map's kind from the element into the map (replacing one there).
template <typename Map>
void readValue(Map& map, const typename Map::key_type& key, const Xml::Element& element) {
    typename Map::mapped_type value;
    value.fromXml(element);
    map.insert_or_assign(key, std::move(value));
}

// Reads the element into the map of its kind; time instants are not kept.
template <typename Kinds>
void readKind(Kinds kinds, xsi_type kind, const auto& key, const Xml::Element& element) {
    auto [strings, ints, booleans, floats, doubles, base64s, structs, arrays] = kinds;
    switch (kind) {
        case XSI_STRING:
            readValue(strings, key, element);
            break;
        case XSI_INT:
            readValue(ints, key, element);
            break;
        case XSI_BOOLEAN:
            readValue(booleans, key, element);
            break;
        case XSI_FLOAT:
            readValue(floats, key, element);
            break;
        case XSI_DOUBLE:
            readValue(doubles, key, element);
            break;
        case XSI_BASE64:
            readValue(base64s, key, element);
            break;
        case XSI_DICTIONARY:
            readValue(structs, key, element);
            break;
        case XSI_ARRAY:
            readValue(arrays, key, element);
            break;
        case XSI_TIME_INSTANT:
            break;
    }
}

// Swaps every kind's map of the one with the other's (the commit of a copy-and-swap).
template <typename Kinds>
void swapKinds(Kinds mine, Kinds theirs) noexcept {
    mine.swap(theirs);
}

}  // namespace KelSOAP::Detail
