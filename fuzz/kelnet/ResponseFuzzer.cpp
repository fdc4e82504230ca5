// HTTPResponse::SetResponse over arbitrary bytes (bounds of the status line).
#include <KelNet/Exception.h>
#include <KelNet/HTTPResponse.h>
#include <KelSys/DebugLog.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KelSys::DebugLog::LogToNowhere();
    const std::string text(reinterpret_cast<const char*>(data), size);
    KelNet::HTTPResponse response;
    try {
        // Only ErrorException is expected; any other exception ends the run as a fault.
        response.SetResponse(text);
    } catch (const KelNet::ErrorException&) {
    }
    // Runs even when parsing threw, so the body accessor and the copy below see whatever partial
    // state SetResponse left.
    response.GetResponseBody();
    KelNet::HTTPResponse copy(response);
    return 0;
}
