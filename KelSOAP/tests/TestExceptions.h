#pragma once

#include <KelSOAP/SOAPExceptions.h>

#include <functional>
#include <string>

namespace KelSOAPTest {

// The message of the SOAPGenericEx the call raises; any other exception escapes.
inline std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const KelSOAP::Exceptions::SOAPGenericEx& e) {
        return e.getMessage();
    }
    return "<no exception>";
}

}  // namespace KelSOAPTest
