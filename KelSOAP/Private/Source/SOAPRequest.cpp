#include <KelSOAP/SOAPRequest.h>

#include <KelNet/Mutex.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/XmlFromBufferStream.h>
#include <KelXml/DocumentReader.h>

#include "SOAPLocks.h"

namespace KelSOAP {

namespace {
constexpr const char kUnit[] = "KelSOAP/Private/Source/SOAPRequest";
}

SOAPRequest::SOAPRequest(const std::string& text) {
    KelNet::MutexLock lock(Detail::RequestParseLock());
    XmlFromBufferStream in(text);
    Xml::DocumentReader reader;
    if (!reader.parse(in))
        throw Exceptions::SOAPGenericEx(kUnit, __LINE__, reader.getErrorMessage());
    std::unique_ptr<Xml::Document> document = reader.extractDocument();
    std::unique_ptr<Xml::Element> root = document ? document->extractRoot() : nullptr;
    if (!root) throw Exceptions::SOAPGenericEx(kUnit, __LINE__, "Cannot get root");
    body_.readFromXml(std::move(root));
}

}  // namespace KelSOAP
