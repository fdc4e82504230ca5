// Arbitrary bytes as a PDF for the FileServer's separation scan.
#include <wfsim/InkServices.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto inks = WorkflowSim::FileService::ScanPdfInks(
        std::string_view(reinterpret_cast<const char*>(data), size));
    // Whatever the input, the result must stay inside the scan's own limits: at most kMaxInks
    // names, none longer than kMaxInkNameBytes plus 3 bytes.
    if (inks.size() > WorkflowSim::FileService::kMaxInks) __builtin_trap();
    for (const auto& ink : inks) {
        if (ink.size() > WorkflowSim::FileService::kMaxInkNameBytes + 3) __builtin_trap();
    }
    return 0;
}
