// Outside text through the request analyzer and the log masking of the SOAP front.
#include <KelSOAP_Server/SOAPLogText.h>

#include <KelNet/HTTPRequestHead.h>
#include <KelSOAP_Server/SOAPAnalyzer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    KelSOAP::SOAPAnalyzer analyzer;
    const bool complete = analyzer.IsComplete(text);
    // Completion needs a whole head, then the announced body or, without a length, an
    // envelope's end tag.
    if (complete) {
        const KelNet::HTTPRequestHead head(text);
        if (!head.IsComplete()) std::abort();
        if (head.GetContentLength() > 0 ? !head.HasWholeBody(text.size())
                                        : text.find("Envelope") == std::string::npos) {
            std::abort();
        }
    }

    const std::string masked = KelSOAP::MaskSOAPTextForLog(text);
    // Masking looks at a bounded prefix and hides, never adds, markup.
    if (masked.size() > KelSOAP::kMaxLoggedSOAPText * 2) std::abort();
    if (KelSOAP::MaskSOAPTextForLog(masked).size() > KelSOAP::kMaxLoggedSOAPText * 2) std::abort();
    return 0;
}
