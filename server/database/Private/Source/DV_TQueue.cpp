/*
 * Presents one ticket of the ticket server as a Vessa queue. The constructor splits a path of the
 * form /type/name into a task type and a ticket name. GetTicket loads the ticket through the
 * ticket proxy once and strips it to a template in LoadTicket. It then caches the ticket under
 * mTicketMutex until InvalidateTicket drops it. The submit mode and the public parameters are
 * derived from that cached ticket, and CreateSubmitJobSelf hands out DV_TSubmit jobs bound to this
 * queue and its database.
 */
#include <database/DV_TQueue.h>

#include <database/DV_TSubmit.h>

#include <core/DV_TProxies.h>
#include <tickets/DV_TParameters.h>

#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TDict.h>

#include <boost/make_shared.hpp>

#include <memory>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tqueue";

}  // namespace

DV_TQueue::DV_TQueue(DV_TDatabase* database, const NQ_TString& ticketPath)
    : Vessa::Queue(ticketPath.Utf8(), 0), mDatabase(database) {
    // For "/A/Q3", the last slash gives the ticket name "Q3". When the path has no slash, both the
    // ticket name and the task type keep their default values.
    const std::size_t last = ticketPath.RFind(L'/');
    if (last != NQ_TString::npos) mTicketName = ticketPath.Substring(last + 1);
    // The search starts at index 1 to skip the leading slash. The text between index 1 and the
    // second slash becomes the task type, "A" in the example when Substring's second argument is
    // read as a length.
    const std::size_t slash = ticketPath.Find(L'/', 1);
    if (slash != NQ_TString::npos) mTaskType = ticketPath.Substring(1, slash - 1);
}

DV_TQueue::~DV_TQueue() = default;

// Rebuilds the path without its leading slash, e.g. "A/Q3".
NQ_TString DV_TQueue::GetTicketPath() const {
    return mTaskType + NQ_TString("/") + mTicketName;
}

// The mutex is held across the load, so concurrent callers wait for one load instead of each
// loading the ticket.
boost::shared_ptr<DV_TTicket> DV_TQueue::GetTicket() {
    std::lock_guard<std::mutex> lock(mTicketMutex);
    if (mTicket) return *mTicket;
    const NQ_TString path = GetTicketPath();
    try {
        boost::shared_ptr<DV_TTicket> ticket = LoadTicket(path);
        mTicket = ticket;
        return ticket;
    } catch (const NQ_EException& e) {
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Failed to load ticket \"%s\": %s",
                              path.c_str(), e.NQ_Message().c_str());
        return {};
    }
}

// The proxy and the loaded ticket are scoped so that both are released before the copy is emptied.
boost::shared_ptr<DV_TTicket> DV_TQueue::LoadTicket(const NQ_TString& path) {
    boost::shared_ptr<DV_TTicket> ticket;
    {
        const boost::shared_ptr<TK_TProxy> proxy = DV_TProxies::Instance().GetTicketProxy();
        const TK_TTicket loaded = proxy->Load(path);
        // The resource values come from the full ticket, before its parts are emptied.
        ticket = boost::make_shared<DV_TTicket>(loaded);
    }
    // A queue's ticket is a template: nothing of a task that once ran with it.
    ticket->Inputs() = NQ_TArray();
    ticket->Outputs() = NQ_TArray();
    ticket->Results() = NQ_TDict();
    ticket->SetCanvasId(NQ_TString());
    ticket->SetQMRTID(NQ_TString());
    return ticket;
}

// Drops the cached ticket so that the next GetTicket reloads it from the ticket server.
void DV_TQueue::InvalidateTicket() {
    std::lock_guard<std::mutex> lock(mTicketMutex);
    mTicket.reset();
}

Vessa::uni16string DV_TQueue::GetNameSelf() {
    std::lock_guard<std::mutex> lock(mTicketMutex);
    // The displayed name is the translated "tasks.<type>" key, then "@", then the ticket name.
    const NQ_TString step = Loc::Instance().Translate(NQ_TString("tasks.") + mTaskType);
    return (step + NQ_TString("@") + mTicketName).U16();
}

std::vector<Vessa::uni16string> DV_TQueue::GetEnabledUsersSelf() {
    return {};
}

Vessa::uni16string DV_TQueue::GetTypeSelf() {
    return mType;
}

std::vector<std::string> DV_TQueue::GetAuxQueuesSelf() {
    return {};
}

Vessa::Queue::SubmitMode DV_TQueue::GetSubmitModeSelf() {
    const boost::shared_ptr<DV_TTicket> ticket = GetTicket();
    // Without a ticket the queue offers the multiple-file mode.
    if (!ticket || ticket->CanHandleMultipleInput()) return kSubmitMultipleFiles;
    return kSubmitSingleFile;
}

Vessa::uni16string DV_TQueue::GetMainFileFilterSelf() {
    return u"*";
}

Vessa::SubmitJobPtr DV_TQueue::CreateSubmitJobSelf() {
    return std::make_shared<DV_TSubmit>(mDatabase, this);
}

// The first argument is ignored; the parameters always describe the whole cached ticket.
VessaError DV_TQueue::GetParametersSelf(const std::vector<std::string>&,
                                        Vessa::ParametersPtr& parameters) {
    try {
        const boost::shared_ptr<DV_TTicket> ticket = GetTicket();
        // A missing ticket is thrown into this function's own catch, so it is logged and reported
        // as kParametersUnavailable like any other failure.
        if (!ticket) NQ_THROW(NQ_EException(NQ_TString("ticket unavailable")));
        parameters = boost::make_shared<DV_TParameters>(*ticket);
        return kNoError;
    } catch (const NQ_EException& e) {
        const NQ_TString name(GetName());
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                              "Exception while getting public parameters for queue %s: %s",
                              name.c_str(), e.NQ_Message().c_str());
        return kParametersUnavailable;
    }
}
