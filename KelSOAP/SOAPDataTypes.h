#pragma once

#include <KelSys/Uni16.h>
#include <KelXml/DataHolder.h>
#include <KelXml/Element.h>
#include <KelXml/TextWriter.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KelSOAP {

// The SOAP type codes and, through get_xsi_type_name, their wire names.
enum xsi_type : std::int32_t {
    XSI_INT = 0,
    XSI_BOOLEAN = 1,
    XSI_STRING = 2,
    XSI_FLOAT = 3,
    XSI_DOUBLE = 4,
    XSI_TIME_INSTANT = 5,
    XSI_BASE64 = 6,
    XSI_DICTIONARY = 7,
    XSI_ARRAY = 8,
};

// "xsd:int" ... "SOAP-ENC:Array"; "xsd_string" for a code outside 0 to 8.
const char* get_xsi_type_name(const xsi_type& type);

// Every value of a SOAP message. Values are held by copy; none is shared between holders.
class SOAPType {
public:
    explicit SOAPType(xsi_type code) : code_(code) {}
    SOAPType(const SOAPType& other) = default;
    virtual ~SOAPType() = default;

    // Writes the value into the element: its "xsi:type" and its content.
    virtual void toXml(Xml::Element& element) const = 0;
    // Replaces the value by the one read from the element.
    virtual void fromXml(const Xml::Element& element) = 0;
    // Writes the element that toXml would fill, named `name` and fresh, as text: the same
    // bytes as toXml into a new element and that element's toStream.
    virtual void writeElement(Xml::TextWriter& out, std::string_view name) const = 0;
    // About how many bytes writeElement writes (a reservation, not a promise).
    virtual std::size_t elementSizeHint(std::string_view name) const = 0;
    virtual std::unique_ptr<SOAPType> clone() const = 0;

    xsi_type getType() const { return code_; }

protected:
    // Assignment copies values, never the code.
    SOAPType& operator=(const SOAPType&) { return *this; }

private:
    xsi_type code_;
};

// A scalar value of kind N held as a T.
template <typename T, int N>
class SOAPBasicTypeAdapter : public SOAPType {
public:
    SOAPBasicTypeAdapter() : SOAPType(static_cast<xsi_type>(N)), value_() {}
    SOAPBasicTypeAdapter(const T& value) : SOAPType(static_cast<xsi_type>(N)), value_(value) {}
    SOAPBasicTypeAdapter(T&& value)
        : SOAPType(static_cast<xsi_type>(N)), value_(std::move(value)) {}
    SOAPBasicTypeAdapter(const SOAPBasicTypeAdapter& other) = default;
    SOAPBasicTypeAdapter(SOAPBasicTypeAdapter&& other) noexcept
        : SOAPType(other), value_(std::move(other.value_)) {}
    SOAPBasicTypeAdapter& operator=(const SOAPBasicTypeAdapter& other) {
        value_ = other.value_;
        return *this;
    }
    SOAPBasicTypeAdapter& operator=(SOAPBasicTypeAdapter&& other) noexcept {
        value_ = std::move(other.value_);
        return *this;
    }
    SOAPBasicTypeAdapter& operator=(const T& value) {
        value_ = value;
        return *this;
    }
    SOAPBasicTypeAdapter& operator=(T&& value) {
        value_ = std::move(value);
        return *this;
    }
    ~SOAPBasicTypeAdapter() override = default;

    T getValue() const { return value_; }
    const T& getValueRef() const { return value_; }

    void toXml(Xml::Element& element) const override;
    void fromXml(const Xml::Element& element) override;
    void writeElement(Xml::TextWriter& out, std::string_view name) const override;
    std::size_t elementSizeHint(std::string_view name) const override;
    std::unique_ptr<SOAPType> clone() const override;

private:
    T value_;
};

extern template class SOAPBasicTypeAdapter<int, XSI_INT>;
extern template class SOAPBasicTypeAdapter<bool, XSI_BOOLEAN>;
extern template class SOAPBasicTypeAdapter<std::string, XSI_STRING>;
extern template class SOAPBasicTypeAdapter<double, XSI_FLOAT>;
extern template class SOAPBasicTypeAdapter<double, XSI_DOUBLE>;
extern template class SOAPBasicTypeAdapter<std::vector<unsigned char>, XSI_BASE64>;

using SOAPInt = SOAPBasicTypeAdapter<int, XSI_INT>;
using SOAPBoolean = SOAPBasicTypeAdapter<bool, XSI_BOOLEAN>;
using SOAPFloat = SOAPBasicTypeAdapter<double, XSI_FLOAT>;
using SOAPDouble = SOAPBasicTypeAdapter<double, XSI_DOUBLE>;
using SOAPBase64 = SOAPBasicTypeAdapter<std::vector<unsigned char>, XSI_BASE64>;

// A string value: UTF-8 bytes.
class SOAPString : public SOAPBasicTypeAdapter<std::string, XSI_STRING> {
public:
    SOAPString() = default;
    SOAPString(const std::string& text) : SOAPBasicTypeAdapter(text) {}
    SOAPString(std::string&& text) : SOAPBasicTypeAdapter(std::move(text)) {}
    SOAPString(const KelSys::uni16string& text);
    SOAPString(const SOAPString& other) = default;
    SOAPString(SOAPString&& other) noexcept = default;
    SOAPString& operator=(const SOAPString& other) = default;
    SOAPString& operator=(SOAPString&& other) noexcept = default;

    std::unique_ptr<SOAPType> clone() const override;
};

// The text form of each scalar kind.
void convertToDataHolder(const SOAPInt& value, Xml::DataHolder& text);
void convertToDataHolder(const SOAPBoolean& value, Xml::DataHolder& text);
void convertToDataHolder(const SOAPBasicTypeAdapter<std::string, XSI_STRING>& value,
                         Xml::DataHolder& text);
void convertToDataHolder(const SOAPFloat& value, Xml::DataHolder& text);
void convertToDataHolder(const SOAPDouble& value, Xml::DataHolder& text);
void convertToDataHolder(const SOAPBase64& value, Xml::DataHolder& text);

void convertFromDataHolder(SOAPInt& value, const Xml::DataHolder& text);
void convertFromDataHolder(SOAPBoolean& value, const Xml::DataHolder& text);
void convertFromDataHolder(SOAPBasicTypeAdapter<std::string, XSI_STRING>& value,
                           const Xml::DataHolder& text);
void convertFromDataHolder(SOAPFloat& value, const Xml::DataHolder& text);
void convertFromDataHolder(SOAPDouble& value, const Xml::DataHolder& text);
void convertFromDataHolder(SOAPBase64& value, const Xml::DataHolder& text);

// A double narrowed to float without undefined behaviour: out-of-range values become
// infinities of their sign.
float narrowToFloat(double value);

}  // namespace KelSOAP
