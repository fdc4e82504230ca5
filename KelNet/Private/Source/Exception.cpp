/*
 * Gives KelNet's exceptions an optional name, a four-character family code and a family name, and
 * builds readable messages from them. message writes the family name, then the name when it is
 * plain ASCII, and error-carrying kinds add the numeric code and its system text. ErrorException
 * takes that text from strerror_r, and AddressException from gai_strerror for negative resolver
 * codes. Each kind's clone returns a heap copy of its own type, so a holder can copy an exception
 * without knowing what kind it is.
 */
#include <KelNet/Exception.h>

#include <netdb.h>

#include <charconv>
#include <cstring>

namespace KelNet {

namespace {

// Returned by family() so callers can tell the kinds apart without a dynamic_cast.
constexpr std::uint32_t kErrorFamily = FourCharCode("eror");
constexpr std::uint32_t kNoObjectFamily = FourCharCode("nobj");
constexpr std::uint32_t kObjectExistsFamily = FourCharCode("objx");
constexpr std::uint32_t kUnknownFamily = FourCharCode("unkn");
constexpr std::uint32_t kAddressFamily = FourCharCode("adde");
constexpr std::uint32_t kSocketFamily = FourCharCode("scke");

// glibc answers codes it does not know with "Unknown error N": such a code has no text.
std::string KnownText(const char* text) {
    // 13 is the length of "Unknown error", so the prefix matches whatever number follows.
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return std::string();
    return std::string(text);
}

}  // namespace

// A null name is stored as empty, and do_name then falls back to the family name.
Exception::Exception(const char* name) : mName(name != nullptr ? name : "") {}

Exception::Exception(const Exception& other) : std::exception(other), mName(other.mName) {}

Exception& Exception::operator=(const Exception& other) {
    if (this != &other) mName = other.mName;
    return *this;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
    return do_name();
}

const char* Exception::do_name() const {
    // what() therefore never returns an empty string.
    return mName.empty() ? familyName() : mName.c_str();
}

std::string& Exception::message(std::string& out) const {
    out = familyName();
    const char* text = do_name();
    // The name is appended only when its first byte is 1 to 127. For example, family "Error
    // exception" and name "Connect failed" give "Error exception. Connect failed. ". With an empty
    // name the family name appears twice.
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (first >= 1 && first <= 127) {
        out += ". ";
        out += text;
    }
    out += ". ";
    return out;
}

ErrorException::ErrorException(long error, const char* name) : Exception(name), mError(error) {}

Exception* ErrorException::clone() const {
    return new ErrorException(*this);
}
std::uint32_t ErrorException::family() const {
    return kErrorFamily;
}
const char* ErrorException::familyName() const {
    return "Error exception";
}

std::string& ErrorException::message(std::string& out) const {
    Exception::message(out);
    if (mError != 0) {
        char digits[32];
        // to_chars writes no terminator, so the digits are appended as the range digits to
        // result.ptr. Thirty-two bytes hold any long.
        auto result = std::to_chars(digits, digits + sizeof(digits), mError);
        out += '(';
        out.append(digits, result.ptr);
        out += ") ";
        std::string text;
        // For example, error 2 adds "(2) " followed by the system text for that errno.
        out += errorString(text);
    }
    return out;
}

std::string& ErrorException::errorString(std::string& out) const {
    out.clear();
    // The timeout code is given fixed text before the range check, whatever its sign.
    if (mError == kTimeOutErrorCode) {
        out = "Connection timed out";
    } else if (mError > 0 && mError <= 0x7FFFFFFF) {
        char buffer[256];
        // The GNU strerror_r returns a pointer that may be static text rather than buffer, so its
        // result is read, not buffer.
        out = KnownText(strerror_r(static_cast<int>(mError), buffer, sizeof(buffer)));
    }
    return out;
}

Exception* NoObjectException::clone() const {
    return new NoObjectException(*this);
}
std::uint32_t NoObjectException::family() const {
    return kNoObjectFamily;
}
const char* NoObjectException::familyName() const {
    return "No object exception";
}

Exception* ObjectExistsException::clone() const {
    return new ObjectExistsException(*this);
}
std::uint32_t ObjectExistsException::family() const {
    return kObjectExistsFamily;
}
const char* ObjectExistsException::familyName() const {
    return "Object exists exception";
}

Exception* UnknownException::clone() const {
    return new UnknownException(*this);
}
std::uint32_t UnknownException::family() const {
    return kUnknownFamily;
}
const char* UnknownException::familyName() const {
    return "Unknown exception";
}

Exception* AddressException::clone() const {
    return new AddressException(*this);
}
std::uint32_t AddressException::family() const {
    return kAddressFamily;
}
const char* AddressException::familyName() const {
    return "Address lookup error";
}

std::string& AddressException::errorString(std::string& out) const {
    // Resolver codes are negative on glibc; system errors (EAI_SYSTEM) carry errno.
    if (error() < 0 && error() >= -0x7FFFFFFF) {
        out = KnownText(gai_strerror(static_cast<int>(error())));
        return out;
    }
    // Codes of zero or above, such as an errno reported through EAI_SYSTEM, use the strerror_r
    // text.
    return ErrorException::errorString(out);
}

Exception* SocketException::clone() const {
    return new SocketException(*this);
}
std::uint32_t SocketException::family() const {
    return kSocketFamily;
}
const char* SocketException::familyName() const {
    return "Socket error";
}

}  // namespace KelNet
