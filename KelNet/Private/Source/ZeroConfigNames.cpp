/*
 * Converts texts and names between this library's forms and those the DNS-SD library reads or
 * returns; the functions keep no state.
 */
#include "ZeroConfigNames.h"

#include <KelSys/TextFunctions.h>

#include <vector>

namespace KelNet {

std::string ZeroConfigText(const KelSys::uni16string& text) {
    std::string utf8 = KelSys::ToUTF8(text);
    const size_t zero = utf8.find('\0');
    // "ab", a zero character and then "cd" becomes "ab", which is what a C-string reader would
    // see.
    if (zero != std::string::npos) utf8.resize(zero);
    return utf8;
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool SplitServiceFullName(std::string_view fullname, ServiceFullName& out) {
    // Unescaped labels, each ended by an unescaped dot.
    std::vector<std::string> labels;
    std::string label;
    size_t i = 0;
    while (i < fullname.size()) {
        const char c = fullname[i];
        if (c == '.') {
            // A leading dot, or two dots in a row, make an empty label.
            if (label.empty()) return false;
            labels.push_back(std::move(label));
            label.clear();
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= fullname.size()) return false;
            // i + 3 < size ensures all three digits exist; a backslash with fewer digits after it
            // takes only the next character literally, and "\123" gives 1*100 + 2*10 + 3 = 123.
            if (i + 3 < fullname.size() && IsDigit(fullname[i + 1]) && IsDigit(fullname[i + 2]) &&
                IsDigit(fullname[i + 3])) {
                const int value = (fullname[i + 1] - '0') * 100 + (fullname[i + 2] - '0') * 10 +
                                  (fullname[i + 3] - '0');
                if (value > 255) return false;
                label.push_back(static_cast<char>(value));
                i += 4;
            } else {
                label.push_back(fullname[i + 1]);
                i += 2;
            }
        } else {
            label.push_back(c);
            ++i;
        }
    }
    // A non-empty last label means there was no final dot. "My\.Printer._ipp._tcp.local." gives
    // instance "My.Printer", type "_ipp._tcp." and domain "local.".
    if (!label.empty() || labels.size() < 4) return false;
    out.instance = labels[0];
    out.type = labels[1] + "." + labels[2] + ".";
    out.domain.clear();
    // Domain labels are joined again without escaping, so "n._x._tcp.example.com." gives domain
    // "example.com.".
    for (size_t n = 3; n < labels.size(); ++n) out.domain += labels[n] + ".";
    return true;
}

std::string TXTRecordText(const unsigned char* record, uint16_t length) {
    if (record == nullptr || length <= 1) return std::string();
    // Byte 0 is the first string's length byte and is skipped; for length 5 the result is bytes 1
    // to 4.
    return std::string(reinterpret_cast<const char*>(record) + 1, length - 1u);
}

std::string HostLookupName(std::string_view hostTarget) {
    // Only one dot is removed: "host.local." becomes "host.local".
    if (!hostTarget.empty() && hostTarget.back() == '.') hostTarget.remove_suffix(1);
    return std::string(hostTarget);
}

}  // namespace KelNet
