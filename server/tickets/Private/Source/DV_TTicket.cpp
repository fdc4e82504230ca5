/*
 * Extends the workflow ticket with resource-parameter values computed by the workflow manager, and
 * reads and writes ticket parameters by slash-separated paths. Building from a TK_TTicket calls
 * CalcPPValues only when some public parameter path carries the resource mark, and it keeps only
 * the answer entries whose keys carry that mark. Paths with the mark read and write that stored
 * dictionary; all other paths are walked by ParameterPath from the ticket's parameters. The
 * default and copy constructors, assignment, and every path read or write draw a new path
 * generation from the shared ticket counter.
 */
#include <tickets/DV_TTicket.h>

#include "ParameterPath.h"

#include <core/DV_TProxies.h>
#include <core/WM_TProxy.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TArray.h>

#include <atomic>
#include <string>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tticket";
constexpr int kPathLogLevel = 2;

[[noreturn]] void Fail(const char* message) {
    NQ_THROW(NQ_EException(NQ_TString(message)));
}

// "/X" (blanks before the "/" allowed) writes the key that a read of it reads.
bool OnlySlashIsFirstNonBlank(const std::string& path, std::size_t slash) {
    // Example: in " /x" the slash sits at index 1, which is also the first non-blank, so the
    // result is true. In "a/x" the first non-blank is at index 0, so the result is false.
    return path.find_first_not_of(ParameterPath::kBlanks) == slash;
}

// The printed form of a failure entry's value: an exception as exceptions print.
std::string PrintedFailure(const NQ_TAny& value) {
    if (const auto* exception = value.TryCast<NQ_EException>()) return exception->ToString();
    return value.ToString();
}

}  // namespace

NQ_DEFINE_CLASS(DV_TTicket, "DV_TTicket", TK_TTicket)

DV_TTicket::DV_TTicket() {
    NextPathGeneration();
}

DV_TTicket::DV_TTicket(const DV_TTicket& other)
    : TK_TTicket(other, true), mResourceValues(other.mResourceValues) {
    NextPathGeneration();
}

DV_TTicket& DV_TTicket::operator=(const DV_TTicket& other) {
    if (this != &other) {
        TK_TTicket::operator=(other);
        mResourceValues = other.mResourceValues;
    }
    NextPathGeneration();
    return *this;
}

// From the ticket's own counter, so that a replacement of the ticket part draws past it.
void DV_TTicket::NextPathGeneration() {
    mPathGeneration = TK_NextTicketGeneration();
}

DV_TTicket::~DV_TTicket() = default;

DV_TTicket::DV_TTicket(const TK_TTicket& ticket) : TK_TTicket(ticket, true) {
    NextPathGeneration();
    // Without any resource path no RPC is made, and mResourceValues stays empty.
    if (!HasResourceParameters(ticket)) return;
    try {
        // The proxy is taken inside the guard: an unreachable workflow manager only costs the
        // resource values.
        const auto proxy = DV_TProxies::Instance().GetWMProxy();
        const NQ_TArray answer = proxy->CalcPPValues(ticket);
        // The first answer element holds the computed values. The second holds failures keyed by
        // parameter and is only logged.
        mResourceValues = FilterResourceValues(NQ_DYNAMIC_CAST(NQ_TDict, answer[0]));
        const NQ_TDict& failures = NQ_DYNAMIC_CAST(NQ_TDict, answer[1]);
        for (NQ_TDict::NQ_TConstIterator it(failures); !it.IsDone(); ++it) {
            const std::string text = "Error with public parameter in workflow ticket \"" +
                                     ticket.Name().Utf8() + "\": " + it.KeyUtf8() + "\n" +
                                     PrintedFailure(it.Value()) + "\n";
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "%s", text.c_str());
        }
    } catch (const NQ_EException& e) {
        // An exception thrown before the filtered values are assigned leaves mResourceValues
        // empty. One thrown while logging failures keeps the values already assigned.
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                              "Error with public parameters in workflow ticket \"%s\": %s\n%s",
                              ticket.Name().c_str(), e.what(), e.ToString().c_str());
    }
}

NQ_TAny& DV_TTicket::GetParameterValue(const NQ_TString& path) {
    NextPathGeneration();
    if (path.Empty()) Fail("Empty option name is illegal");
    if (IsResourcePath(path)) {
        // The whole path text is the lookup key, exactly as given, with no parsing.
        NQ_TAny* value = mResourceValues.Find(path.Utf8());
        if (value == nullptr) Fail("Invalid workflow parameter");
        return *value;
    }
    KelSys::DebugLog::Log(kCategory, kPathLogLevel, kUnit, __LINE__,
                          "searching value of public parameter %s", path.c_str());
    ParameterPath evaluator(*this);
    const bool complete = evaluator.Parse(path.Utf8());
    NQ_TAny* value = evaluator.CurrentValue();
    // A parse that stops early and a final index out of range both end here. The latter leaves the
    // current value null.
    if (!complete || value == nullptr)
        NQ_THROW(NQ_EException(NQ_TString("Invalid parameter path: ") + path));
    // The class only: values may be passwords.
    if (KelSys::DebugLog::IsEnabled(kPathLogLevel)) {
        const std::string shown =
            std::string("the value of the public parameter is: ") + value->ClassName();
        KelSys::DebugLog::Log(kCategory, kPathLogLevel, kUnit, __LINE__, "%s : %s", path.c_str(),
                              shown.c_str());
    }
    // The reference points into the ticket's own parameter tree. SetParameterValue relies on this
    // to change a parent dictionary in place.
    return *value;
}

void DV_TTicket::SetParameterValue(const NQ_TString& path, const NQ_TAny& value) {
    NextPathGeneration();
    if (path.Empty()) Fail("Empty option name is illegal");
    if (IsResourcePath(path)) {
        mResourceValues.Add(path, value);
        return;
    }
    const std::string& text = path.Utf8();
    // The path is split at its last slash. Examples: "k" writes top-level "k"; " /k" writes
    // top-level "k"; "a/b/k" writes "k" into the value at "a/b".
    const std::size_t slash = text.rfind('/');
    NQ_TDict* parent = nullptr;
    std::string key;
    if (slash == std::string::npos) {
        parent = &NQ_DYNAMIC_CAST(NQ_TDict, Parameters());
        key = text;
    } else if (OnlySlashIsFirstNonBlank(text, slash)) {
        parent = &NQ_DYNAMIC_CAST(NQ_TDict, Parameters());
        key = text.substr(slash + 1);
    } else {
        // The parent is resolved with the full path grammar, so parents such as "A[0]" or
        // "TicketChain[0]/B" are reachable.
        parent = &NQ_DYNAMIC_CAST(NQ_TDict, GetParameterValue(NQ_TString(text.substr(0, slash))));
        key = text.substr(slash + 1);
    }
    // Assigning an illegal value deletes the key instead of storing it.
    if (value.IsIllegal())
        parent->Remove(NQ_TString(key));
    else
        (*parent)[NQ_TString(key)] = value;
}

const NQ_TString& ResourcePathMark() {
    static const NQ_TString mark("QMRTResource[");
    return mark;
}

bool IsResourcePath(const NQ_TString& path) {
    // The mark may appear anywhere in the path, not only at its start.
    return path.Utf8().find(ResourcePathMark().Utf8()) != std::string::npos;
}

bool HasResourceParameters(const TK_TTicket& ticket) {
    // Walks groups, then parameters, then paths, and stops at the first path that carries the
    // resource mark.
    for (const NQ_TAny& groupValue : ticket.PublicParameters()) {
        const auto& group = NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, groupValue);
        for (const NQ_TAny& parameterValue : group.PublicParameters()) {
            const auto& parameter = NQ_DYNAMIC_CAST(TK_TPublicParameter, parameterValue);
            for (const NQ_TAny& path : parameter.Paths())
                if (IsResourcePath(NQ_DYNAMIC_CAST(NQ_TString, path))) return true;
        }
    }
    return false;
}

NQ_TDict FilterResourceValues(const NQ_TDict& values) {
    NQ_TDict filtered;
    for (NQ_TDict::NQ_TConstIterator it(values); !it.IsDone(); ++it) {
        // Uses the same containment test as IsResourcePath, so a key is kept exactly when a path
        // with that text would be treated as a resource path.
        if (it.KeyUtf8().find(ResourcePathMark().Utf8()) != std::string::npos)
            filtered.Add(it.Key(), it.Value());
    }
    return filtered;
}

NQ_TArray WM_TProxy::CalcPPValues(const TK_TTicket& ticket) {
    // A copy into a value is a plain TK_TTicket: the resource values never travel.
    const NQ_TAny answer = RPC(NQ_TString("CalcPPValues"), NQ_TAny(ticket));
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}
