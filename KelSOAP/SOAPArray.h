#pragma once

#include <KelSOAP/SOAPDataTypes.h>
#include <KelSOAP/SOAPStruct.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KelSOAP {

// An array ("SOAP-ENC:Array"): elements of the struct's eight kinds at positions 0..N-1.
class SOAPArray : public SOAPType {
public:
    using Position = std::uint32_t;

    SOAPArray();
    SOAPArray(const SOAPArray& other);
    // Moving hands the elements over; the code stays the target's on assignment.
    SOAPArray(SOAPArray&& other) noexcept;
    SOAPArray& operator=(const SOAPArray& other);
    SOAPArray& operator=(SOAPArray&& other) noexcept;
    ~SOAPArray() override;

    // Each appends at position N.
    void insertString(const std::string& value);
    void insertString(std::string&& value);
    void insertUni16String(const KelSys::uni16string& value);
    void insertInt(const int& value);
    void insertStruct(const SOAPStruct& value);
    void insertArray(const SOAPArray& value);
    // The value is moved in, not copied; it must not be this array or one of its elements.
    void insertStruct(SOAPStruct&& value);
    void insertArray(SOAPArray&& value);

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
    void writeElement(Xml::TextWriter& out, std::string_view name) const override;
    std::size_t elementSizeHint(std::string_view name) const override;
    std::unique_ptr<SOAPType> clone() const override;

private:
    friend class Detail::RequestReader;

    // One element: its kind (the struct's eight, by code) and its value.
    struct Item {
        xsi_type kind = XSI_STRING;
        std::unique_ptr<SOAPType> value;
    };

    // The first kBlockItems elements stand in a vector grown as usual (most arrays of a call
    // hold a few, and a deque's first block alone takes half a kilobyte), the rest in blocks
    // of kBlockItems: a long array never asks for one large block (which many threads at once
    // pay for dearly) nor moves its elements as it grows.
    static constexpr std::size_t kBlockItems = 256;

    template <typename T>
    const T& at(Position position, xsi_type kind, const char* what, int line) const;
    const Item& item(std::size_t position) const;
    template <typename Visit>
    void forEachItem(Visit visit) const;
    void append(xsi_type kind, std::unique_ptr<SOAPType> value);

    std::vector<Item> items_;
    std::vector<std::unique_ptr<Item[]>> blocks_;
    std::size_t count_ = 0;
};

}  // namespace KelSOAP
