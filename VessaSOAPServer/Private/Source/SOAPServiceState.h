// The job service's process-wide state, in one object so that its parts go in a fixed
// order at exit: the registry (whose contexts log out) before the rights.
#pragma once

#include <VessaSOAPServer/SOAPAccessRights.h>
#include <VessaSOAPServer/SOAPClientRegistry.h>

#include <KelSys/Mutex.h>

#include <memory>
#include <string>

class KelTrackParametersAccessor;

namespace Vessa {

class Database;
class SOAPServer;
class SOAPInvalidateListener;

struct SOAPServiceState {
    static SOAPServiceState& Instance();

    SOAPServiceState();
    ~SOAPServiceState();

    std::unique_ptr<SOAPAccessRights> rights;
    SOAPClientRegistry registry;
    Database* database = nullptr;
    KelTrackParametersAccessor* accessor = nullptr;
    std::shared_ptr<SOAPInvalidateListener> listener;
    SOAPServer* installedServer = nullptr;
    mutable KelSys::Mutex superUserMutex;
    std::string superUserClientID;
};

}  // namespace Vessa
