#include <KelSOAP/SOAPRequest.h>

#include <KelNet/Mutex.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/XmlFromBufferStream.h>
#include <KelSys/DebugLog.h>
#include <KelXml/DocumentReader.h>

#include "RequestReader.h"
#include "SOAPLocks.h"

#include <algorithm>

namespace KelSOAP {

namespace {
constexpr const char kCategory[] = "SOAPRequest";
constexpr const char kUnit[] = "KelSOAP/Private/Source/SOAPRequest";
}  // namespace

std::size_t SOAPRequest::ReadAllowanceFor(std::size_t textSize) {
    return std::max(kReadAllowanceFloor, kReadAllowancePerByte * textSize);
}

// The parameters are read into values while the text is parsed: the tree of a large call
// would take several times its text.
SOAPRequest::SOAPRequest(const std::string& text) {
    KelNet::MutexLock lock(Detail::RequestParseLock());
    XmlFromBufferStream in(text);
    Xml::DocumentReader reader;
    Xml::ReadAllowance allowance(ReadAllowanceFor(text.size()));
    Detail::RequestReader received(allowance);
    if (!reader.parse(in, received, &allowance)) {
        if (reader.limitReached()) {
            // At the server's default level: the request is answered 400 with no other trace.
            KelSys::DebugLog::Log(kCategory, KelSys::DebugLog::kLevelError, kUnit, __LINE__,
                                  "Request of %zu bytes refused: %s", text.size(),
                                  reader.getErrorMessage().c_str());
        }
        throw Exceptions::SOAPGenericEx(kUnit, __LINE__, reader.getErrorMessage());
    }
    std::unique_ptr<Xml::Element> root = received.takeRoot();
    if (!root) throw Exceptions::SOAPGenericEx(kUnit, __LINE__, "Cannot get root");
    const Xml::Element* method = received.method();
    body_.takeReceived(std::move(root), method, received.takeParameters());
}

}  // namespace KelSOAP
