// Tickets with public parameters for the parameter-set tests, the fuzz target and the
// benchmark.
#pragma once

#include <tickets/DV_TTicket.h>

#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <Varrow/TK_TRestrictedValue.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>

#include <initializer_list>
#include <string>

namespace ParameterTest {

// Installs an empty dictionary as the ticket's parameters when it holds none, then returns a
// reference into that dictionary. Callers can assign keys directly, and later calls reuse the same
// dictionary.
inline NQ_TDict& Params(TK_TTicket& ticket) {
    if (!ticket.Parameters().HasObject()) ticket.Parameters() = NQ_TAny(NQ_TDict());
    return NQ_DYNAMIC_CAST(NQ_TDict, ticket.Parameters());
}

// Returns the index of the appended group, which is the value AddPublic takes as group. The first
// call on an empty ticket returns 0.
inline uint32_t AddGroup(TK_TTicket& ticket, const char* name) {
    ticket.PublicParameters().Append(NQ_TAny(TK_TPublicParameterGroup(NQ_TString(name))));
    return ticket.PublicParameters().Size() - 1;
}

// paths is a std::initializer_list, whose backing array lives only until the end of the full
// expression. A Public must therefore be used in the same expression that builds it, as every
// AddPublic call here does.
struct Public {
    std::string name;
    std::initializer_list<const char*> paths;
    NQ_TAny type{};  // empty: no declared type
    std::string caption{};
    NQ_TArray restricted{};  // TK_TRestrictedValue elements
};

inline void AddPublic(TK_TTicket& ticket, uint32_t group, const Public& p) {
    TK_TPublicParameter parameter;
    parameter.SetName(NQ_TString(p.name));
    parameter.SetCaption(NQ_TString(p.caption));
    for (const char* path : p.paths) parameter.Paths().Append(NQ_TAny(path));
    // An empty type appends nothing, which leaves the parameter with no declared type.
    if (!p.type.IsEmpty()) parameter.Types().Append(p.type);
    parameter.RestrictedValues() = p.restricted;
    // group must index a group that is already in the ticket, normally the value AddGroup
    // returned.
    auto& g = NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, ticket.PublicParameters()[group]);
    g.PublicParameters().Append(NQ_TAny(parameter));
}

inline NQ_TAny Restricted(const char* name, std::initializer_list<NQ_TAny> values) {
    NQ_TArray array;
    for (const NQ_TAny& v : values) array.Append(v);
    return NQ_TAny(TK_TRestrictedValue(NQ_TString(name), array));
}

// A ticket with one public parameter of `type` at "V" holding `value`.
inline DV_TTicket OneParameter(const NQ_TAny& value, const NQ_TAny& type) {
    // The group is added first so its index can be passed on. The path "V" names the key that
    // Params set just above.
    DV_TTicket ticket;
    Params(ticket)["V"] = value;
    AddPublic(ticket, AddGroup(ticket, "G"), {"P", {"V"}, type});
    return ticket;
}

}  // namespace ParameterTest
