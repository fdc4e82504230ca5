// The link hook of the operations whose log lines name the unit "QueueFunctions". Their
// handlers live in QueueListFunctions.cpp (queue list, queue parameters, sorting of
// separations) and SubmitFunctions.cpp (submit place holder and submission). Those units
// register as the shared library loads; this hook keeps no other unit in a static link.
#include <VessaSOAPServer/SOAPOperation.h>

namespace Vessa {

bool LinkQueueFunctions() {
    return true;
}

}  // namespace Vessa
