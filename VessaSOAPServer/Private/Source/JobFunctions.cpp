// The link hook of the operations whose log lines name the unit "JobFunctions". Their handlers
// live in JobQueryFunctions.cpp (job list and info), JobControlFunctions.cpp (hold, release,
// priority, delete, abort, attention), JobFileFunctions.cpp (file keywords, references and
// access points) and JobParameterFunctions.cpp (parameters, separations, layers,
// resubmission). Those units register as the shared library loads; this hook keeps no other
// unit in a static link.
#include <VessaSOAPServer/SOAPOperation.h>

namespace Vessa {

bool LinkJobFunctions() {
    return true;
}

}  // namespace Vessa
