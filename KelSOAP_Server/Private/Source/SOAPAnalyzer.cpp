#include <KelSOAP_Server/SOAPAnalyzer.h>

#include <KelSys/NumberText.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace KelSOAP {

namespace {

constexpr std::string_view kEnvelopeEnd = "</SOAP-ENV:Envelope>";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The announced body length, or -1 when the head names none (or an unreadable one).
long long ContentLength(std::string_view head) {
    std::size_t position = 0;
    while (position < head.size()) {
        std::size_t end = head.find('\n', position);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(position, end - position);
        position = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        if (!EqualsIgnoringCase(key, "Content-Length")) continue;
        std::string_view value = line.substr(colon + 1);
        const std::size_t first = value.find_first_not_of(" \t");
        const std::size_t last = value.find_last_not_of(" \t\r");
        if (first == std::string_view::npos) return -1;
        const auto number = KelSys::NumberText::ParseInt64(value.substr(first, last - first + 1));
        return number && *number >= 0 ? static_cast<long long>(*number) : -1;
    }
    return -1;
}

}  // namespace

bool SOAPAnalyzer::IsComplete(const std::string& received) {
    const std::string_view data(received);
    const std::size_t from = data.size() > kTailLength ? data.size() - kTailLength : 0;
    if (data.find(kEnvelopeEnd, from) == std::string_view::npos) return false;

    const std::string_view searched = data.substr(0, std::min(data.size(), kMaxHeadLength));
    std::size_t bodyStart = searched.find("\r\n\r\n");
    std::size_t separator = 4;
    const std::size_t bare = searched.find("\n\n");
    if (bare != std::string_view::npos &&
        (bodyStart == std::string_view::npos || bare < bodyStart)) {
        bodyStart = bare;
        separator = 2;
    }
    if (bodyStart == std::string_view::npos) return false;
    const long long length = ContentLength(data.substr(0, bodyStart));
    if (length < 0) return true;
    return data.size() - (bodyStart + separator) >= static_cast<unsigned long long>(length);
}

}  // namespace KelSOAP
