#include <KelSOAP_Server/SOAPAnalyzer.h>

#include <KelNet/HTTPRequestHead.h>

#include <string_view>

namespace KelSOAP {

namespace {

constexpr std::string_view kEndTagStart = "</";
constexpr std::string_view kEnvelope = "Envelope";

// A name character of a prefix; bytes of multi-byte characters count as such.
bool IsPrefixCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// Whether `text` starts with the envelope's end tag: "</", a prefix and ':' or none,
// "Envelope", blanks and '>'.
bool StartsWithEnvelopeEnd(std::string_view text) {
    text.remove_prefix(kEndTagStart.size());
    std::size_t name = 0;
    while (name < text.size() && IsPrefixCharacter(text[name])) ++name;
    if (name < text.size() && text[name] == ':' && name > 0) text.remove_prefix(name + 1);
    if (text.substr(0, kEnvelope.size()) != kEnvelope) return false;
    text.remove_prefix(kEnvelope.size());
    const std::size_t end = text.find_first_not_of(" \t\r\n");
    return end != std::string_view::npos && text[end] == '>';
}

bool HasEnvelopeEndFrom(std::string_view data, std::size_t from) {
    for (std::size_t at = data.find(kEndTagStart, from); at != std::string_view::npos;
         at = data.find(kEndTagStart, at + 1)) {
        if (StartsWithEnvelopeEnd(data.substr(at))) return true;
    }
    return false;
}

}  // namespace

bool SOAPAnalyzer::IsComplete(const std::string& received) {
    const std::string_view data(received);
    const KelNet::HTTPRequestHead head(data);
    if (!head.IsComplete()) return false;
    // The body parser cuts a body at a positive Content-Length and takes all that came after
    // a zero one: only a positive one tells where the request ends.
    if (head.GetContentLength() > 0) return head.HasWholeBody(data.size());
    const std::size_t from = data.size() > kTailLength ? data.size() - kTailLength : 0;
    return HasEnvelopeEndFrom(data, from);
}

}  // namespace KelSOAP
