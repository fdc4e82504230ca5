#include <KelSOAP/SOAPExceptions.h>

namespace KelSOAP::Exceptions {

SOAPException::SOAPException(const std::string& name, const std::string& file, const int& line)
    : name_(name), file_(file), line_(line) {}

SOAPException::~SOAPException() = default;

// Appends to out instead of replacing it, so several descriptions can be gathered in one string.
void SOAPException::toString(std::string& out) const {
    out += "-- Exception '";
    out += name_;
    out += "' thrown in ";
    out += file_;
    out += " at line ";
    out += std::to_string(line_);
}

// Starts from an empty string, so the result holds only this exception's description.
SOAPException::operator std::string() const {
    std::string text;
    toString(text);
    return text;
}

SOAPGenericEx::SOAPGenericEx(const std::string& file, const int& line, const std::string& message)
    : SOAPException("SOAPGenericEx", file, line), message_(message) {}

SOAPGenericEx::~SOAPGenericEx() = default;

void SOAPGenericEx::toString(std::string& out) const {
    SOAPException::toString(out);
    out += "\n\t";
    out += message_;
}

SOAPOutOfMemoryEx::SOAPOutOfMemoryEx(const std::string& file, const int& line)
    : SOAPException("OutOfMemoryException", file, line) {}

SOAPOutOfMemoryEx::~SOAPOutOfMemoryEx() = default;

void SOAPOutOfMemoryEx::toString(std::string& out) const {
    SOAPException::toString(out);
    out += "\n\tOut of memory";
}

std::string& appendToString(std::string& out, const SOAPException& exception) {
    exception.toString(out);
    return out;
}

}  // namespace KelSOAP::Exceptions
