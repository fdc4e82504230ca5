#include <KelSOAP/SOAPRequest.h>

#include <KelNet/Mutex.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/XmlFromBufferStream.h>
#include <KelXml/DocumentReader.h>

#include "RequestReader.h"
#include "SOAPLocks.h"

namespace KelSOAP {

namespace {
constexpr const char kUnit[] = "KelSOAP/Private/Source/SOAPRequest";
}

// The parameters are read into values while the text is parsed: the tree of a large call
// would take several times its text.
SOAPRequest::SOAPRequest(const std::string& text) {
    KelNet::MutexLock lock(Detail::RequestParseLock());
    XmlFromBufferStream in(text);
    Xml::DocumentReader reader;
    Detail::RequestReader received;
    if (!reader.parse(in, received))
        throw Exceptions::SOAPGenericEx(kUnit, __LINE__, reader.getErrorMessage());
    std::unique_ptr<Xml::Element> root = received.takeRoot();
    if (!root) throw Exceptions::SOAPGenericEx(kUnit, __LINE__, "Cannot get root");
    const Xml::Element* method = received.method();
    body_.takeReceived(std::move(root), method, received.takeParameters());
}

}  // namespace KelSOAP
