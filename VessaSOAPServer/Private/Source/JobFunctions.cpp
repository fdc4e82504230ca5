// The operations of this unit register here; see SOAPHandlerFrame.h for the handler form.
#include <VessaSOAPServer/SOAPOperation.h>

namespace Vessa {

bool LinkJobFunctions() {
    return true;
}

}  // namespace Vessa
