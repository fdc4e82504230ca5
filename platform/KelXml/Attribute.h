/*
 * Holds one XML attribute as a name and value pair. The name is fixed at construction; setValue
 * replaces only the value.
 */
#pragma once

#include <string>

namespace Xml {

class Attribute {
public:
    Attribute(std::string name, std::string value)
        : name_(std::move(name)), value_(std::move(value)) {}
    const std::string& getName() const { return name_; }
    const std::string& getValue() const { return value_; }
    void setValue(const std::string& value) { value_ = value; }

private:
    std::string name_;
    std::string value_;
};

}  // namespace Xml
