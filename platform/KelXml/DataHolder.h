/*
 * Wraps a std::string as the value type for XML text. Implicit constructors from C strings, byte
 * ranges and strings, plus implicit conversion back to std::string, let it be passed where either
 * form is expected. Equality compares the bytes exactly.
 */
#pragma once

#include <cstddef>
#include <string>

namespace Xml {

// A text value of the XML tree: any bytes, UTF-8 by convention.
class DataHolder {
public:
    DataHolder() = default;
    // A null pointer gives empty text, since constructing a std::string from null is undefined.
    DataHolder(const char* text) : text_(text != nullptr ? text : "") {}
    // The length-based form keeps embedded NUL bytes that the C-string form would stop at.
    DataHolder(const char* data, std::size_t length) : text_(data, length) {}
    DataHolder(const std::string& text) : text_(text) {}
    DataHolder(std::string&& text) : text_(std::move(text)) {}
    DataHolder(const DataHolder&) = default;
    DataHolder(DataHolder&&) noexcept = default;
    DataHolder& operator=(const DataHolder&) = default;
    DataHolder& operator=(DataHolder&&) noexcept = default;

    bool operator==(const DataHolder& other) const { return text_ == other.text_; }
    bool operator!=(const DataHolder& other) const { return text_ != other.text_; }

    const std::string& toString() const { return text_; }
    operator std::string() const { return text_; }

    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    void append(const char* data, std::size_t length) { text_.append(data, length); }
    void append(const std::string& text) { text_.append(text); }

private:
    std::string text_;
};

}  // namespace Xml
