#pragma once

#include <string>

namespace KelSOAP::Exceptions {

// Root of the SOAP library's failures: a class name, the raising unit and line. Not a
// std::exception; catch it by reference to this class.
class SOAPException {
public:
    SOAPException(const std::string& name, const std::string& file, const int& line);
    SOAPException(const SOAPException& other) = default;
    SOAPException& operator=(const SOAPException& other) = default;
    virtual ~SOAPException();

    // Appends "-- Exception '<class>' thrown in <unit> at line <n>" (and what a subclass
    // adds) to out.
    virtual void toString(std::string& out) const;
    // The full text of the real class.
    operator std::string() const;

    const std::string& getClassName() const { return name_; }
    const std::string& getFile() const { return file_; }
    int getLine() const { return line_; }

private:
    std::string name_;
    std::string file_;
    int line_;
};

// Every ordinary failure of the library.
class SOAPGenericEx : public SOAPException {
public:
    SOAPGenericEx(const std::string& file, const int& line, const std::string& message);
    SOAPGenericEx(const SOAPGenericEx& other) = default;
    SOAPGenericEx& operator=(const SOAPGenericEx& other) = default;
    ~SOAPGenericEx() override;

    void toString(std::string& out) const override;
    // The message alone (the base class's conversion gives the full text).
    operator std::string() const { return message_; }

    const std::string& getMessage() const { return message_; }

private:
    std::string message_;
};

class SOAPOutOfMemoryEx : public SOAPException {
public:
    SOAPOutOfMemoryEx(const std::string& file, const int& line);
    SOAPOutOfMemoryEx(const SOAPOutOfMemoryEx& other) = default;
    SOAPOutOfMemoryEx& operator=(const SOAPOutOfMemoryEx& other) = default;
    ~SOAPOutOfMemoryEx() override;

    void toString(std::string& out) const override;
};

// Appends the exception's text to out and returns out.
std::string& appendToString(std::string& out, const SOAPException& exception);

}  // namespace KelSOAP::Exceptions
