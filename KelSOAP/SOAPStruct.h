#pragma once

#include <KelSOAP/SOAPDataTypes.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace KelSOAP {

class SOAPArray;
class SOAPBody;

namespace Detail {

class RequestReader;

// The members of one kind, ordered by name. No map is made before the first member: a large
// call holds many small structs, most with members of one kind or two.
template <typename T>
class MemberMap {
public:
    using Map = std::map<std::string, T>;
    using key_type = std::string;
    using mapped_type = T;
    using const_iterator = typename Map::const_iterator;

    MemberMap() = default;
    MemberMap(const MemberMap& other)
        : map_(other.empty() ? nullptr : std::make_unique<Map>(*other.map_)) {}
    MemberMap(MemberMap&& other) noexcept = default;
    MemberMap& operator=(const MemberMap& other) {
        MemberMap copy(other);
        swap(copy);
        return *this;
    }
    MemberMap& operator=(MemberMap&& other) noexcept = default;
    ~MemberMap() = default;

    void swap(MemberMap& other) noexcept { map_.swap(other.map_); }
    friend void swap(MemberMap& a, MemberMap& b) noexcept { a.swap(b); }

    const_iterator begin() const { return map().begin(); }
    const_iterator end() const { return map().end(); }
    const_iterator find(const std::string& key) const { return map().find(key); }
    std::size_t count(const std::string& key) const { return map_ ? map_->count(key) : 0; }
    bool empty() const { return !map_ || map_->empty(); }

    template <typename V>
    void insert_or_assign(const std::string& key, V&& value) {
        if (!map_) map_ = std::make_unique<Map>();
        map_->insert_or_assign(key, std::forward<V>(value));
    }

private:
    const Map& map() const {
        static const Map none;
        return map_ ? *map_ : none;
    }

    std::unique_ptr<Map> map_;
};

}  // namespace Detail

// A struct ("SOAP-ENC:Dictionary"): named members of eight kinds. Each kind keeps its own
// members ordered by name (bytes, ascending); one name may occur in several kinds. Written
// out kind by kind (strings first, arrays last), then by name.
class SOAPStruct : public SOAPType {
public:
    template <typename T>
    using ConstIterator = typename std::map<std::string, T>::const_iterator;

    SOAPStruct();
    explicit SOAPStruct(xsi_type code);
    SOAPStruct(const SOAPStruct& other);
    // Moving hands the members over; the code stays the target's on assignment.
    SOAPStruct(SOAPStruct&& other) noexcept;
    SOAPStruct& operator=(const SOAPStruct& other);
    SOAPStruct& operator=(SOAPStruct&& other) noexcept;
    ~SOAPStruct() override;

    void setString(const std::string& name, const std::string& value);
    void setString(const std::string& name, std::string&& value);
    void setUni16String(const std::string& name, const KelSys::uni16string& value);
    void setInt(const std::string& name, const int& value);
    void setBoolean(const std::string& name, const bool& value);
    void setFloat(const std::string& name, const float& value);
    void setDouble(const std::string& name, const double& value);
    void setBase64(const std::string& name, const SOAPBase64& value);
    void setStruct(const std::string& name, const SOAPStruct& value);
    void setArray(const std::string& name, const SOAPArray& value);
    // The value is moved in, not copied; it must not be this struct or one of its members.
    void setStruct(const std::string& name, SOAPStruct&& value);
    void setArray(const std::string& name, SOAPArray&& value);

    // Each looks in its own kind only and throws SOAPGenericEx "Cannot find <name>".
    const std::string getString(const std::string& name) const;
    const KelSys::uni16string getUni16String(const std::string& name) const;
    int getInt(const std::string& name) const;
    bool getBoolean(const std::string& name) const;
    float getFloat(const std::string& name) const;
    double getDouble(const std::string& name) const;
    const SOAPBase64& getBase64(const std::string& name) const;
    const SOAPStruct& getStruct(const std::string& name) const;
    const SOAPArray& getArray(const std::string& name) const;

    bool hasParameter(const std::string& name) const;
    bool empty() const;

    ConstIterator<SOAPString> getStringsBegin() const { return strings_.begin(); }
    ConstIterator<SOAPString> getStringsEnd() const { return strings_.end(); }
    ConstIterator<SOAPInt> getIntsBegin() const { return ints_.begin(); }
    ConstIterator<SOAPInt> getIntsEnd() const { return ints_.end(); }
    ConstIterator<SOAPBoolean> getBooleansBegin() const { return booleans_.begin(); }
    ConstIterator<SOAPBoolean> getBooleansEnd() const { return booleans_.end(); }
    ConstIterator<SOAPFloat> getFloatsBegin() const { return floats_.begin(); }
    ConstIterator<SOAPFloat> getFloatsEnd() const { return floats_.end(); }
    ConstIterator<SOAPDouble> getDoublesBegin() const { return doubles_.begin(); }
    ConstIterator<SOAPDouble> getDoublesEnd() const { return doubles_.end(); }
    ConstIterator<SOAPBase64> getBase64sBegin() const { return base64s_.begin(); }
    ConstIterator<SOAPBase64> getBase64sEnd() const { return base64s_.end(); }
    ConstIterator<SOAPStruct> getStructsBegin() const;
    ConstIterator<SOAPStruct> getStructsEnd() const;
    ConstIterator<SOAPArray> getArraysBegin() const;
    ConstIterator<SOAPArray> getArraysEnd() const;

    // One child element per member; a member whose name is already a child is skipped.
    void toXml(Xml::Element& element) const override;
    // Adds (or replaces) members from the child elements; children of unknown type are
    // ignored. Does not empty the struct first.
    void fromXml(const Xml::Element& element) override;
    void writeElement(Xml::TextWriter& out, std::string_view name) const override;
    std::size_t elementSizeHint(std::string_view name) const override;
    std::unique_ptr<SOAPType> clone() const override;

private:
    friend class Detail::RequestReader;
    friend class SOAPBody;

    // The member of the name and kind; null when there is none.
    const SOAPType* findMember(const std::string& name, xsi_type kind) const;
    // Whether the struct holds a member of the kind (and so the map for the kind).
    bool holdsKind(xsi_type kind) const;
    // Takes the value over as a member of its kind (replacing one of that name there).
    void adopt(const std::string& name, xsi_type kind, std::unique_ptr<SOAPType> value);
    // A scalar member of the kind read from its text, as fromXml reads an element's.
    void adoptText(const std::string& name, xsi_type kind, std::string&& text);

    // Every kind's map, in the order the helpers shared by structs and arrays expect.
    auto kinds() {
        return std::tie(strings_, ints_, booleans_, floats_, doubles_, base64s_, structs_, arrays_);
    }
    auto kinds() const {
        return std::tie(strings_, ints_, booleans_, floats_, doubles_, base64s_, structs_, arrays_);
    }

    Detail::MemberMap<SOAPString> strings_;
    Detail::MemberMap<SOAPInt> ints_;
    Detail::MemberMap<SOAPBoolean> booleans_;
    Detail::MemberMap<SOAPFloat> floats_;
    Detail::MemberMap<SOAPDouble> doubles_;
    Detail::MemberMap<SOAPBase64> base64s_;
    Detail::MemberMap<SOAPStruct> structs_;
    Detail::MemberMap<SOAPArray> arrays_;
};

}  // namespace KelSOAP

#include <KelSOAP/SOAPArray.h>
