// A client's display text stored into every wrapper class and value class: no crash, no
// undefined conversion; an accepted text shows again and stores again.
#include "ParameterFixture.h"

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TSimpleParameter.h>
#include <tickets/DV_TUnitParameter.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TPopupType.h>
#include <Varrow/TK_TSimpleType.h>
#include <Varrow/TK_TUnitType.h>
#include <nqtypes/NQ_TInterval.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTime.h>

#include <cstdlib>
#include <string>

using namespace ParameterTest;

namespace {

// Builds one group "G" with public parameters K0, K1, … in call order, each pairing a stored value
// with a type, so every wrapper and value class is present once.
DV_TTicket MakeTicket() {
    DV_TTicket t;
    const uint32_t g = AddGroup(t, "G");
    int n = 0;
    // The restricted list defaults to empty; only the last parameter passes one.
    auto add = [&](const NQ_TAny& value, const NQ_TAny& type, NQ_TArray restricted = {}) {
        const std::string key = "K" + std::to_string(n++);
        Params(t)[key.c_str()] = value;
        AddPublic(t, g, {key, {key.c_str()}, type, "", restricted});
    };
    add(NQ_TAny(int8_t{1}), NQ_TAny(TK_TSimpleType(2)));
    add(NQ_TAny(uint8_t{1}), NQ_TAny(TK_TSimpleType(6)));
    add(NQ_TAny(int16_t{1}), NQ_TAny(TK_TSimpleType(3)));
    add(NQ_TAny(uint16_t{1}), NQ_TAny(TK_TSimpleType(7)));
    add(NQ_TAny(int32_t{1}), NQ_TAny(TK_TSimpleType(4)));
    add(NQ_TAny(uint32_t{1}), NQ_TAny(TK_TSimpleType(8)));
    add(NQ_TAny(uint32_t{60}), NQ_TAny(TK_TSimpleType(15)));
    add(NQ_TAny(1.5), NQ_TAny(TK_TSimpleType(12)));
    add(NQ_TAny(true), NQ_TAny(TK_TSimpleType(13)));
    add(NQ_TAny(NQ_TTime(0)), NQ_TAny(TK_TSimpleType(16)));
    add(NQ_TAny(NQ_TInterval(5)), NQ_TAny());
    add(NQ_TAny("t"), NQ_TAny(TK_TSimpleType(14)));
    add(NQ_TAny("p"), NQ_TAny(TK_TSimpleType(1)));
    // For each of the six unit kinds: an int32, a uint32, a double, and a text value whose unit
    // type is built with a true second argument.
    for (uint32_t kind : {0u, 3u, 8u, 12u, 18u, 20u}) {
        add(NQ_TAny(int32_t{1}), NQ_TAny(TK_TUnitType(kind)));
        add(NQ_TAny(uint32_t{1}), NQ_TAny(TK_TUnitType(kind)));
        add(NQ_TAny(1.0), NQ_TAny(TK_TUnitType(kind)));
        add(NQ_TAny("1"), NQ_TAny(TK_TUnitType(kind, true)));
    }
    // Popup with labels "A" and "B" mapped to values 1 and 2, while the stored value is 1.
    add(NQ_TAny(int32_t{1}),
        NQ_TAny(TK_TPopupType(NQ_TArray{NQ_TAny("A"), NQ_TAny("B")},
                              NQ_TAny(NQ_TArray{NQ_TAny(int32_t{1}), NQ_TAny(int32_t{2})}))));
    // A parameter with no type but a restriction "R" holding 3.
    NQ_TArray restricted;
    restricted.Append(Restricted("R", {NQ_TAny(int32_t{3})}));
    add(NQ_TAny(int32_t{1}), NQ_TAny(), restricted);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
        InitializeParameterUnits();
        return true;
    }();
    (void)quiet;
    // Built once. Each input gets a fresh DV_TParameters over it, so stores from one input never
    // reach the next.
    static const DV_TTicket ticket = MakeTicket();
    const std::u16string text =
        NQ_TString(std::string(reinterpret_cast<const char*>(data), size)).U16();
    DV_TParameters set(ticket);
    for (auto& group : set.GetGroupList()) {
        for (auto& parameter : group->GetParameterList()) {
            (void)ParameterFromText(*parameter, text);
            // Any text the parameter accepts must, once shown, be accepted again. A shown form
            // that it then refuses aborts.
            if (parameter->SetStringValue(text)) {
                const std::u16string shown = parameter->GetStringValue();
                // What is shown after an accepted store is accepted again.
                if (!parameter->SetStringValue(shown)) std::abort();
            }
            (void)ParameterToText(*parameter);
            (void)parameter->GetIntegerValue();
        }
    }
    return 0;
}
