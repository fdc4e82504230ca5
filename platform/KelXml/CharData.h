/*
 * An element child that holds its text in a DataHolder. The asCharData overrides return this, so
 * code holding an Object can reach the text without a cast. append grows the text in place when it
 * arrives in several pieces.
 */
#pragma once

#include <KelXml/DataHolder.h>
#include <KelXml/Object.h>

namespace Xml {

// Character data inside an element; written escaped.
class CharData : public Object {
public:
    explicit CharData(DataHolder data) : data_(std::move(data)) {}
    void toStream(OutStream& out) const override;
    std::unique_ptr<Object> cloneObject() const override;
    CharData* asCharData() override { return this; }
    const CharData* asCharData() const override { return this; }

    const DataHolder& getData() const { return data_; }
    void setData(DataHolder data) { data_ = std::move(data); }
    void append(const char* data, std::size_t length) { data_.append(data, length); }

private:
    DataHolder data_;
};

}  // namespace Xml
