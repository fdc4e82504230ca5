#include <tickets/DV_TSimpleParameter.h>

// Until the smart-name table joins the library, values pass unchanged.
Vessa::uni16string TranslateSmartValue(const Vessa::uni16string& value, bool /*toDisplay*/) {
    return value;
}
