// MimeParser::ParseMessage; a message that parses is written and read back, and its texts
// must survive the round trip.
#include <KelNet/Exception.h>
#include <KelNet/MimeParser.h>
#include <KelSys/DebugLog.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Texts(const KelNet::MimeMessage& m) {
    std::vector<std::string> texts;
    if (m.GetContent() != nullptr) m.GetContent()->GetContentRecursively(texts);
    return texts;
}

// The writer puts header fields out as they are: values with line breaks, and names that
// look like a delimiter line, do not survive.
bool HasBreakInHeader(const KelNet::MimeMessage& m) {
    for (const auto& field : m.GetHeader().GetFields()) {
        if (field.GetValue().find_first_of("\r\n") != std::string::npos) return true;
        if (!field.GetKey().empty() && field.GetKey()[0] == '-') return true;
    }
    if (const auto* multi = dynamic_cast<const KelNet::MimeMultiPartContent*>(m.GetContent())) {
        for (const auto* part : multi->GetParts()) {
            if (HasBreakInHeader(*part)) return true;
        }
    }
    return false;
}

bool OnlyTextOrMultipart(const KelNet::MimeMessage& m) {
    const auto* content = m.GetContent();
    if (content == nullptr) return false;
    if (dynamic_cast<const KelNet::MimeTextContent*>(content) != nullptr) return true;
    const auto* multi = dynamic_cast<const KelNet::MimeMultiPartContent*>(content);
    if (multi == nullptr || multi->GetParts().empty() || multi->GetBoundary().empty()) return false;
    for (const auto* part : multi->GetParts()) {
        if (dynamic_cast<const KelNet::MimeTextContent*>(part->GetContent()) == nullptr)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KelSys::DebugLog::LogToNowhere();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<KelNet::MimeMessage> message;
    try {
        message.reset(KelNet::MimeParser().ParseMessage(text));
    } catch (const KelNet::ErrorException&) {
        return 0;
    }
    if (!message || !OnlyTextOrMultipart(*message) || HasBreakInHeader(*message)) return 0;
    std::ostringstream written;
    try {
        written << *message;
    } catch (const KelNet::ErrorException&) {
        return 0;
    }
    // A boundary that occurs inside a part's text cannot survive a write, nor one that the
    // header's rewriting changed (only a last "boundary=" parameter is kept whole); skip those.
    if (const auto* multi =
            dynamic_cast<const KelNet::MimeMultiPartContent*>(message->GetContent())) {
        if (message->GetHeader().GetBoundary() != multi->GetBoundary()) return 0;
        // In the preamble the first "--" anywhere starts a delimiter.
        if (multi->GetPreamble().find('-') != std::string::npos) return 0;
        for (const auto& t : Texts(*message)) {
            if (t.find("--" + multi->GetBoundary()) != std::string::npos) return 0;
        }
    }
    std::unique_ptr<KelNet::MimeMessage> back;
    try {
        back.reset(KelNet::MimeParser().ParseMessage(written.str()));
    } catch (const KelNet::ErrorException&) {
        return 0;
    }
    if (!back || Texts(*back) != Texts(*message)) std::abort();
    return 0;
}
