// The operations of this unit register here; see SOAPHandlerFrame.h for the handler form.
#include <VessaSOAPServer/SOAPOperation.h>

namespace Vessa {

bool LinkQueueFunctions() {
    return true;
}

}  // namespace Vessa
