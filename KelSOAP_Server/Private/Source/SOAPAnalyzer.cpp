#include <KelSOAP_Server/SOAPAnalyzer.h>

#include <KelNet/HTTPRequestHead.h>

#include <string_view>

namespace KelSOAP {

namespace {

constexpr std::string_view kEnvelopeEnd = "</SOAP-ENV:Envelope>";

}  // namespace

bool SOAPAnalyzer::IsComplete(const std::string& received) {
    const std::string_view data(received);
    const std::size_t from = data.size() > kTailLength ? data.size() - kTailLength : 0;
    if (data.find(kEnvelopeEnd, from) == std::string_view::npos) return false;
    const KelNet::HTTPRequestHead head(data);
    if (!head.IsComplete()) return false;
    return head.GetContentLength() < 0 || head.HasWholeBody(data.size());
}

}  // namespace KelSOAP
