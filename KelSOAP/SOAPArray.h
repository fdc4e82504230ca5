#pragma once

#include <KelSOAP/SOAPDataTypes.h>
#include <KelSOAP/SOAPStruct.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace KelSOAP {

// An array ("SOAP-ENC:Array"): elements of the struct's eight kinds at positions 0..N-1.
class SOAPArray : public SOAPType {
public:
    using Position = std::uint32_t;

    SOAPArray();
    SOAPArray(const SOAPArray& other);
    SOAPArray& operator=(const SOAPArray& other);
    ~SOAPArray() override;

    // Each appends at position N.
    void insertString(const std::string& value);
    void insertUni16String(const KelSys::uni16string& value);
    void insertInt(const int& value);
    void insertStruct(const SOAPStruct& value);
    void insertArray(const SOAPArray& value);

    // Each throws SOAPGenericEx when its kind holds no element at the position.
    const std::string getString(Position position) const;
    const KelSys::uni16string getUni16String(Position position) const;
    int getInt(Position position) const;
    const SOAPStruct& getStruct(Position position) const;
    const SOAPArray& getArray(Position position) const;
    // Every element as a string, in position order; throws as getString at the first
    // element that is none.
    std::vector<std::string> getStrings() const;
    std::vector<KelSys::uni16string> getUni16Strings() const;

    unsigned int getNumberOfElements() const;

    // "SOAP-ENC:arrayType" "xsd:ur-type[N]" and one "item" child per element.
    void toXml(Xml::Element& element) const override;
    // Appends one element per child element of known "xsi:type"; a child without one is
    // read as a struct, one of unknown type is skipped.
    void fromXml(const Xml::Element& element) override;

private:
    // Every kind's map, in the order the helpers shared by structs and arrays expect.
    auto kinds() {
        return std::tie(strings_, ints_, booleans_, floats_, doubles_, base64s_, structs_, arrays_);
    }

    const SOAPType* find(Position position) const;

    std::map<Position, SOAPString> strings_;
    std::map<Position, SOAPInt> ints_;
    std::map<Position, SOAPBoolean> booleans_;
    std::map<Position, SOAPFloat> floats_;
    std::map<Position, SOAPDouble> doubles_;
    std::map<Position, SOAPBase64> base64s_;
    std::map<Position, SOAPStruct> structs_;
    std::map<Position, SOAPArray> arrays_;
};

}  // namespace KelSOAP
