/*
 * Submits a job to a Dovel queue. ExecuteSelf takes the client's parameter set, or the queue's own
 * set when none is given, and fills its ticket. The fills are the user, job-record data, ink
 * selections, the product part and the outputs folder. LaunchTask then has the TaskManager create
 * the task and records the job in the database. Job-record data comes from ElemServer records
 * found by MIS job ID or inserted from the main files, through J_TProxy requests that all carry
 * the method name and element type "job". Warnings found before launch wait in mPendingMessages
 * until a task ID exists. DeleteBaseFolderSelf either hands the upload folder to the TaskManager
 * or deletes it.
 */
#include <database/DV_TSubmit.h>

#include <core/DV_TAccessRights.h>
#include <core/DV_TProxies.h>
#include <database/DV_TDatabase.h>
#include <database/DV_TJob.h>
#include <database/DV_TQueue.h>
#include <dbfilter/DB_TFilter.h>
#include <core/FS_TProxy.h>
#include <tickets/DV_TInkSelectionParameter.h>
#include <tickets/DV_TParameters.h>

#include <KelSys/DebugLog.h>
#include <KelSys/FileEnumeration.h>
#include <KelSys/FileSpecFunctions.h>
#include <NQLocalization/Loc.h>
#include <Varrow/TK_TTicket.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTime.h>

#include <cerrno>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tsubmit";

// Logs with the fixed category and unit, and with the line number of the call site, since __LINE__
// expands where the macro is used.
#define DV_LOG(level, ...) KelSys::DebugLog::Log(kCategory, level, kUnit, __LINE__, __VA_ARGS__)

// The fields InitJobRecord gives an empty text when absent. CreationDate is the sixth name, index
// 5, which is the kSortColumn value.
constexpr const char* kJobRecordFields[] = {
    "JID",          "OrderId",   "SubOrderId",   "Name",        "Url",
    "CreationDate", "DueDate",   "Description",  "Category",    "Category2",
    "Category3",    "Category4", "Category5",    "Category6",   "Category7",
    "ScopeMode",    "Customer",  "ArchivedDate", "Actor",       "ActorDate",
    "CustomerRef",  "CSR",       "CSREMail",     "CreatedFrom", "ProjectId"};

// The sort column of job-record queries (the records' creation date).
constexpr int16_t kSortColumn = 5;
// A resource task never has job parameters.
constexpr const char* kResourceTaskName = "qmrt";

// Every job-record request names its method under "M" and the element type under "ElemType";
// callers add their arguments as P1, P2 and so on.
NQ_TDict JobRequest(const char* method) {
    NQ_TDict request;
    request["M"] = NQ_TAny(NQ_TString(method));
    request["ElemType"] = NQ_TAny(NQ_TString("job"));
    return request;
}

NQ_TAny Text(const NQ_TString& text) {
    return NQ_TAny(text);
}

// Walks every group and collects the parameters that are ink selections. The pointers stay valid
// only while the parameter set itself lives.
std::vector<DV_TInkSelectionParameter*> InkSelections(DV_TParameters& parameters) {
    std::vector<DV_TInkSelectionParameter*> inks;
    for (const Vessa::ParametersGroupPtr& group : parameters.GetGroupList()) {
        for (const Vessa::ParameterPtr& parameter : group->GetParameterList()) {
            if (auto* ink = dynamic_cast<DV_TInkSelectionParameter*>(parameter.get()))
                inks.push_back(ink);
        }
    }
    return inks;
}

// The database's access mutex for one scope.
class AccessGuard {
public:
    // Takes the database's access mutex for the guard's lifetime and releases it in the
    // destructor, so every return or exception path lets it go. Copying is deleted so the mutex is
    // released exactly once.
    explicit AccessGuard(Vessa::Database& database) : mDatabase(database) {
        mDatabase.AcquireAccessObjectMutex();
    }
    ~AccessGuard() { mDatabase.ReleaseAccessObjectMutex(); }
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;

private:
    Vessa::Database& mDatabase;
};

}  // namespace

// --- Job-record requests of the ElemServer ---

NQ_TArray J_TProxy::jqacpp(const DB_TFilterSet& filters, const NQ_TArray& sortList) {
    NQ_TDict request = JobRequest("jqacpp");
    request["P1"] = NQ_TAny(filters);
    request["P2"] = NQ_TAny(sortList);
    const NQ_TAny answer = RPC(request);
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}

NQ_TArray J_TProxy::ij(const NQ_TURL& file, int32_t flag) {
    NQ_TDict request = JobRequest("ij");
    request["P1"] = NQ_TAny(file);
    request["P2"] = NQ_TAny(NQ_TInt32(flag));
    request["P3"] = NQ_TAny(NQ_TInt32(1));
    const NQ_TAny answer = RPC(request);
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}

NQ_TDict J_TProxy::jpdefs_cpp() {
    const NQ_TAny answer = RPC(JobRequest("jpdefs_cpp"));
    return NQ_DYNAMIC_CAST(NQ_TDict, answer);
}

NQ_TArray J_TProxy::apjp_cpp(const TK_TTicket& ticket, const NQ_TString& jid) {
    // The resource task is answered before HasJobParameters, so it never triggers the definitions
    // request.
    if (ticket.TaskName() == NQ_TString(kResourceTaskName)) return NQ_TArray();
    if (!HasJobParameters(ticket)) return NQ_TArray();
    NQ_TDict request = JobRequest("apjp_cpp");
    request["P1"] = NQ_TAny(ticket);
    request["P2"] = Text(jid);
    const NQ_TAny answer = RPC(request);
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}

void J_TProxy::jupd(const NQ_TString& jid, const NQ_TDict& update) {
    NQ_TDict request = JobRequest("jupd");
    request["P1"] = Text(jid);
    request["P2"] = NQ_TAny(update);
    RPC(request);
}

// Fields already present keep their values; only absent ones are added as empty text.
void J_TProxy::InitJobRecord(NQ_TDict& record) {
    for (const char* field : kJobRecordFields) {
        if (!record.Contains(NQ_TString(field))) record[field] = Text(NQ_TString());
    }
}

bool J_TProxy::HasJobParameters(const TK_TTicket& ticket) {
    // The definitions are fetched on first use and kept on the proxy. An empty answer leaves the
    // cache empty, so the next call asks again.
    if (mJobParameterDefinitions.Empty()) mJobParameterDefinitions = jpdefs_cpp();
    const TK_TTicket* current = &ticket;
    // Walks the ticket and its chained tickets until one task name has job parameters. For
    // example, ticket X without definitions whose chain starts with ticket Y that has them yields
    // true. The walk ends with false on an empty chain or when the first chain entry is not a
    // ticket.
    for (;;) {
        try {
            if (mJobParameterDefinitions.Contains(current->TaskName())) return true;
        } catch (const NQ_EException&) {
            // A task name that cannot be tested is no match; the chain may still have one.
        }
        const NQ_TDict& chain = current->TicketChain();
        if (chain.Empty()) return false;
        // Only the first entry of each chain is followed.
        const TK_TTicket* next = chain.begin()->second.TryCast<TK_TTicket>();
        if (next == nullptr) return false;
        current = next;
    }
}

// The update names the JID again alongside the actor and the current time as ActorDate.
void J_TProxy::SetJobActor(const NQ_TString& jid, const NQ_TString& actor) {
    NQ_TDict update;
    update["JID"] = Text(jid);
    update["Actor"] = Text(actor);
    update["ActorDate"] = NQ_TAny(NQ_TTime::Now());
    jupd(jid, update);
}

// --- Job records ---

uint32_t QueryJobRecords(J_TProxy& proxy, const DB_TFilterSet& filters, const NQ_TArray& sortList,
                         NQ_TDict& record) {
    // Returns the number of matching records and copies only the first into record. An exception
    // is logged and counted as 0, so a failed query looks like no match to callers.
    try {
        const NQ_TArray answer = proxy.jqacpp(filters, sortList);
        if (!answer.Empty()) record = NQ_DYNAMIC_CAST(NQ_TDict, answer[0]);
        return answer.Size();
    } catch (const NQ_EException& e) {
        DV_LOG(1, "Exception querying for job info: %s", e.NQ_Message().c_str());
        return 0;
    }
}

namespace {

// Filters Jobs.field equal to value. With a part ID, a second filter on SubOrderId is added and
// And() joins the two filters, so both must hold.
uint32_t QueryJobRecordsBy(J_TProxy& proxy, const char* field, int16_t sortColumn,
                           const NQ_TString& value, const NQ_TString& partID, NQ_TDict& record) {
    const NQ_TArray equal{NQ_TAny(NQ_TString(DB_kOperatorEqual))};
    DB_TFilterSet filters;
    filters.Add(DB_TFilter(NQ_TString("Jobs"), NQ_TString(field), equal, NQ_TArray{Text(value)}));
    if (!partID.Empty()) {
        filters.Add(DB_TFilter(NQ_TString("Jobs"), NQ_TString("SubOrderId"), equal,
                               NQ_TArray{Text(partID)}));
        filters.And();
    }
    return QueryJobRecords(proxy, filters, NQ_TArray{NQ_TAny(NQ_TInt16(sortColumn))}, record);
}

}  // namespace

uint32_t QueryJobRecordsByOrderId(J_TProxy& proxy, const NQ_TString& orderID,
                                  const NQ_TString& partID, NQ_TDict& record) {
    // Passes -5 where the name query passes 5, so the two queries give the creation-date column
    // with opposite signs.
    return QueryJobRecordsBy(proxy, "OrderId", static_cast<int16_t>(-kSortColumn), orderID, partID,
                             record);
}

uint32_t QueryJobRecordsByName(J_TProxy& proxy, const NQ_TString& name, const NQ_TString& partID,
                               NQ_TDict& record) {
    return QueryJobRecordsBy(proxy, "Name", kSortColumn, name, partID, record);
}

// Tries the MIS job ID as an order ID first, then as a job name. The count is that of the last
// query run: an order-ID miss followed by two name matches returns 2, with record holding the
// first name match.
uint32_t MatchJobRecord(const NQ_TString& misJobID, const NQ_TString& misJobPartID,
                        NQ_TDict& record) {
    const boost::shared_ptr<J_TProxy> proxy = DV_TProxies::Instance().GetJobProxy();
    uint32_t count = QueryJobRecordsByOrderId(*proxy, misJobID, misJobPartID, record);
    if (count == 0) count = QueryJobRecordsByName(*proxy, misJobID, misJobPartID, record);
    return count;
}

// Tries the main files in order and stops at the first whose answer starts with true. That
// answer's entries 1 to 4 become Name, JID, OrderId and Url. With no files, or no accepted file,
// it returns false and record holds only the empty defaults.
bool InsertJobRecord(const std::vector<KelSys::FileSpec>& mainFiles, NQ_TDict& record) {
    const boost::shared_ptr<J_TProxy> proxy = DV_TProxies::Instance().GetJobProxy();
    J_TProxy::InitJobRecord(record);
    for (const KelSys::FileSpec& file : mainFiles) {
        const NQ_TArray answer = proxy->ij(FileSpecToURL(file), 1);
        if (!NQ_DYNAMIC_CAST(NQ_TBool, answer[0]).Value()) continue;
        record["JID"] = answer[2];
        record["Name"] = answer[1];
        record["OrderId"] = answer[3];
        record["Url"] = answer[4];
        return true;
    }
    return false;
}

// JID, Name and Url are cast unconditionally. OrderId is applied only when it is a legal value, so
// the ticket keeps any order ID it already has otherwise.
void ApplyJobRecord(DV_TTicket& ticket, const NQ_TDict& record) {
    ticket.SetJID(NQ_DYNAMIC_CAST(NQ_TString, record["JID"]));
    const NQ_TAny& orderID = record["OrderId"];
    if (!orderID.IsIllegal()) ticket.SetOrderId(NQ_DYNAMIC_CAST(NQ_TString, orderID));
    ticket.SetJobName(NQ_DYNAMIC_CAST(NQ_TString, record["Name"]));
    ticket.SetJobFolderURL(NQ_DYNAMIC_CAST(NQ_TURL, record["Url"]));
}

// Appends to the ticket's inputs rather than replacing them, logging each file's path.
void AddInputs(const std::vector<KelSys::FileSpec>& mainFiles, NQ_TArray& inputs) {
    for (const KelSys::FileSpec& file : mainFiles) {
        const std::string path = file.GetFullPathUTF8();
        DV_LOG(2, "File: %s", path.c_str());
        inputs.Append(NQ_TAny(FileSpecToURL(file)));
    }
}

// --- The submission ---

DV_TSubmit::DV_TSubmit(DV_TDatabase* database, Vessa::Queue* queue)
    : Vessa::SubmitJob(queue), mDatabase(database) {}

DV_TSubmit::~DV_TSubmit() = default;

VessaError DV_TSubmit::ExecuteSelf(Vessa::Job** newJob) {
    auto* queue = dynamic_cast<DV_TQueue*>(GetQueue());
    if (queue == nullptr) {
        DV_LOG(0, "No queue to submit to, aborting submit...");
        return kNotSupported;
    }

    // The set (and its ticket) that this run changes and launches.
    Vessa::ParametersPtr parameters = parameters_;
    auto* set = dynamic_cast<DV_TParameters*>(parameters.get());
    if (set == nullptr) {
        // The ticket is checked first so that an unreachable ticket server is reported before
        // asking for the queue's parameters.
        if (!queue->GetTicket()) {
            DV_LOG(0, "Could not get ticket from TicketServer, aborting submit...");
            return kWorkflowSystemUnreachable;
        }
        const VessaError made = queue->GetParameters(parameters);
        set = dynamic_cast<DV_TParameters*>(parameters.get());
        if (made != kNoError || set == nullptr) {
            DV_LOG(0, "Could not get the queue's parameters (error %d), aborting submit...",
                   static_cast<int>(made));
            return kWorkflowSystemUnreachable;
        }
    }
    DV_TTicket& ticket = set->GetTicket();

    // The user name is set before PrepareJobRecord because that step reads it to set the job's
    // actor.
    const NQ_TString owner(jobOwner_);
    DV_LOG(2, "User name: %s", owner.c_str());
    ticket.SetUserName(MakeUserInfo(owner, true));
    ticket.SetSourceType(NQ_TString("Dovel"));

    // Set when job matching queued a warning; it is passed to the TaskManager when the task is
    // created.
    bool warning = false;
    try {
        // An NQ exception counts as an unreachable workflow system and anything else as unknown.
        // Either way nothing is launched, though the ticket may already be partly changed.
        PrepareJobRecord(ticket, warning);
    } catch (const NQ_EException& e) {
        DV_LOG(0, "Submit failed, exception handling inputs: %s", e.NQ_Message().c_str());
        return kWorkflowSystemUnreachable;
    } catch (...) {
        DV_LOG(0, "Submit failed, unknown exception handling input files");
        return kUnknownError;
    }

    // Only tickets with an ink selection parameter query the file server. UpdateInks fails the
    // submission only when a selection's rows cannot be read.
    if (HasInkSelectionParameter(ticket) && !UpdateInks(*set)) return kWorkflowSystemUnreachable;

    const Vessa::uni16string productPart = u"ProductPartID";
    if (HasProperty(productPart)) ticket.SetProductPartID(NQ_TString(GetProperty(productPart)));

    // An inaccessible outputs folder is only logged; the task is launched without an output
    // directory.
    if (outputsFolder_) {
        if (outputsFolder_->IsValid()) {
            const std::string path = outputsFolder_->GetFullPathUTF8();
            DV_LOG(2, "Outputs folder: %s", path.c_str());
            ticket.SetOutputDir(FileSpecToURL(*outputsFolder_));
        } else {
            DV_LOG(0, "Outputs folder inaccessible");
        }
    }

    return LaunchTask(ticket, warning, newJob);
}

// Handles three cases for a MIS job ID. No match stores the ID as the order ID with a warning; one
// match is applied; several matches are applied from the first with a warning naming it. Without a
// MIS job ID a record is inserted from the main files. The main files are added as inputs in every
// case, and job parameters and the actor follow only when the ticket ended up with a JID.
void DV_TSubmit::PrepareJobRecord(DV_TTicket& ticket, bool& warning) {
    NQ_TDict record;
    const NQ_TString misJobID(misJobID_);
    const NQ_TString misJobPartID(misJobPartID_);
    if (!misJobID.Empty()) {
        const uint32_t count = MatchJobRecord(misJobID, misJobPartID, record);
        if (count == 0) {
            ticket.SetOrderId(misJobID);
            QueueTaskMessage("dovel.message.NoJobMatched",
                             NQ_TArray{Text(ticket.OrderId()), Text(misJobPartID)});
            warning = true;
        } else if (count == 1) {
            ApplyJobRecord(ticket, record);
        } else {
            // TryCast leaves a missing or non-text Name as null, which the message then shows as
            // "null".
            const auto* name = record["Name"].TryCast<NQ_TString>();
            QueueTaskMessage("dovel.message.MoreThanOneJobMatched",
                             NQ_TArray{Text(misJobID), Text(misJobPartID),
                                       Text(name != nullptr ? *name : NQ_TString("null"))});
            warning = true;
            ApplyJobRecord(ticket, record);
        }
    } else if (InsertJobRecord(mainFiles_, record)) {
        ApplyJobRecord(ticket, record);
    }

    AddInputs(mainFiles_, ticket.Inputs());

    const NQ_TString jid = ticket.JID();
    // Without a JID there is no record to take job parameters from or to stamp with an actor.
    if (jid.Empty()) return;
    DV_LOG(2, "JID: %s", jid.c_str());
    const boost::shared_ptr<J_TProxy> proxy = DV_TProxies::Instance().GetJobProxy();
    const NQ_TArray applied = proxy->apjp_cpp(ticket, jid);
    if (!applied.Empty()) {
        DV_LOG(2, "Applying job parameters");
        // The ticket part only: the resource values stay as they were.
        static_cast<TK_TTicket&>(ticket) = NQ_DYNAMIC_CAST(TK_TTicket, applied[0]);
    }
    const NQ_TUserInfo& user = ticket.UserName();
    // The actor is written as "name@domain" from the ticket's user info.
    proxy->SetJobActor(jid, user.Name() + NQ_TString("@") + user.Domain());
}

// Returns false only when an ink selection cannot be read. A failure to query the file server is
// logged and the rows are still stored, unmatched, with true returned.
bool DV_TSubmit::UpdateInks(DV_TParameters& parameters) {
    std::vector<Vessa::uni16string> separations;
    GetSeparationList(separations);
    const std::vector<DV_TInkSelectionParameter*> inks = InkSelections(parameters);
    // A selection that cannot be read would be launched without its spot inks.
    for (DV_TInkSelectionParameter* ink : inks) {
        if (!ink->RowsLoaded()) {
            DV_LOG(0, "Submit failed, the ink selection %s cannot be read",
                   ink->GetParameterID().c_str());
            return false;
        }
    }
    try {
        NQ_TDict query;
        // An empty value under "Inks" names the key to request; Query fills it in place.
        query["Inks"] = NQ_TAny();
        // Only the first input file is asked for its inks.
        const NQ_TURL& file = NQ_DYNAMIC_CAST(NQ_TURL, parameters.GetTicket().Inputs()[0]);
        DV_LOG(3, "Query file server for inks of file");
        {
            // The file-server proxy lives just for this query, so it is gone before the completion
            // is logged.
            FS_TProxy fileServer("");
            fileServer.Query(file, query, false);
        }
        DV_LOG(3, "Query file server for inks of file done");
        const NQ_TArray& fileInks = NQ_DYNAMIC_CAST(NQ_TArray, query["Inks"]);
        // The ink list is turned into text only when level 4 logging is on.
        if (KelSys::DebugLog::IsEnabled(4)) {
            const std::string printed = NQ_TAny(fileInks).ToString();
            DV_LOG(4, "Ink info from File Server: %s", printed.c_str());
        }
        UpdateInkSelection(parameters, fileInks, separations);
    } catch (const NQ_EException& e) {
        DV_LOG(0, "Failed to update ink info: %s", e.NQ_Message().c_str());
        // The client's changes to the rows still reach the ticket: matched against no file
        // inks, which also turns the rows' display names back into ink names.
        try {
            UpdateInkSelection(parameters, NQ_TArray(), separations);
        } catch (const NQ_EException& stored) {
            DV_LOG(0, "Failed to store the ink selections: %s", stored.NQ_Message().c_str());
        }
        DV_LOG(1, "WARNING: inks stored without matching them to the file's");
    }
    return true;
}

// The message is translated now but only held; LaunchTask sends it once the task has an ID.
void DV_TSubmit::QueueTaskMessage(const char* key, const NQ_TArray& parameters) {
    NQ_TDict message;
    message["Severity"] = Text(NQ_TString("WARNING"));
    message["Message"] = Text(Loc::Instance().Translate(NQ_TString(key)));
    message["Parameters"] = NQ_TAny(parameters);
    mPendingMessages.push_back(std::move(message));
}

VessaError DV_TSubmit::LaunchTask(DV_TTicket& ticket, bool warning, Vessa::Job** newJob) {
    // Held from the launch until the job is recorded, so that the TaskManager's creation
    // event for the task cannot add the job first.
    AccessGuard access(*mDatabase);
    // Kept outside the try so that the same proxy also sends the pending messages after the job is
    // recorded.
    boost::shared_ptr<TM_TProxy> proxy;
    try {
        proxy = DV_TProxies::Instance().GetTMProxy();
        // The task ID is kept on the submission; DeleteBaseFolderSelf later uses it to decide the
        // upload folder's fate.
        mTaskID = proxy->CTPP(ticket, NQ_TList(), warning, ticket.GetResourceValues());
    } catch (const NQ_EException& e) {
        const std::string printed = e.ToString();
        DV_LOG(0, "Submit failed, exception launching task: %s\n%s", e.NQ_Message().c_str(),
               printed.c_str());
        return kWorkflowSystemUnreachable;
    } catch (...) {
        DV_LOG(0, "Submit failed, unknown exception launching task");
        return kUnknownError;
    }
    DV_LOG(2, "Launched task");
    // Runs only after a successful launch, since the tag marks a folder whose task does not exist
    // yet.
    RemoveNoTaskTag();

    // From here on the task runs: only a job that cannot be recorded fails the submission
    // (the client would otherwise submit again and the work be done twice).
    DV_TJob* job = nullptr;
    try {
        job = mDatabase->AddJob(mTaskID, NQ_TString());
    } catch (const NQ_EException& e) {
        DV_LOG(0, "Submit failed, launched task %s could not be recorded: %s", mTaskID.c_str(),
               e.NQ_Message().c_str());
        return kWorkflowSystemUnreachable;
    } catch (const std::exception& e) {
        DV_LOG(0, "Submit failed, launched task %s could not be recorded: %s", mTaskID.c_str(),
               e.what());
        return kWorkflowSystemUnreachable;
    }

    // Failures here are only logged; the job stays recorded and is still returned.
    try {
        if (!ticket.Inputs().Empty())
            job->SetName(NQ_DYNAMIC_CAST(NQ_TURL, ticket.Inputs()[0]).Name());
        job->SetOwner(ticket.UserName().Name());
        job->SetWorkflowStepName(ticket.TaskName(), NQ_TString());
        job->SetMISJobID(ticket.OrderId());
        job->SetCreationDate(NQ_TTime::Now());
    } catch (const NQ_EException& e) {
        DV_LOG(0, "Failed to set the fields of job %s: %s", mTaskID.c_str(),
               e.NQ_Message().c_str());
    } catch (const std::exception& e) {
        DV_LOG(0, "Failed to set the fields of job %s: %s", mTaskID.c_str(), e.what());
    }

    // Each message is tried separately so that one failure does not drop the rest. The list is
    // cleared afterwards, so messages are not sent again.
    for (const NQ_TDict& message : mPendingMessages) {
        try {
            proxy->AddMessage(mTaskID, message);
        } catch (const NQ_EException& e) {
            DV_LOG(0, "Failed to add a message to task %s: %s", mTaskID.c_str(),
                   e.NQ_Message().c_str());
        }
    }
    mPendingMessages.clear();

    // The caller may pass null when it does not need the job.
    if (newJob != nullptr) *newJob = job;
    return kNoError;
}

// Does nothing for an invalid base folder. A tag file that is already gone (ENOENT) is not an
// error; any other failure is logged.
void DV_TSubmit::RemoveNoTaskTag() const {
    if (!baseFolder_.IsValid()) return;
    if (KelSys::FileSpecFunctions::DeleteFile(GetNoTaskTagFile(baseFolder_), false)) return;
    const int code = KelSys::FileSpecFunctions::GetLastError();
    if (code == ENOENT) return;
    const std::string path = baseFolder_.GetFullPathUTF8();
    DV_LOG(0, "Failed to remove submit folder's tag: %s (error code = %d)", path.c_str(), code);
}

// A folder with at least one entry whose task was launched is registered as a temporary file of
// that task and kept. Any other folder is deleted, e.g. a failed launch leaves mTaskID empty, so
// its upload folder is deleted even with files in it.
void DV_TSubmit::DeleteBaseFolderSelf() {
    bool hasEntry = false;
    {
        // The enumeration is scoped so that it is closed before the folder is registered or
        // deleted.
        KelSys::FileEnumeration entries(baseFolder_);
        KelSys::FileSpec entry;
        hasEntry = entries.Next(entry);
    }
    if (!mTaskID.Empty() && hasEntry) {
        try {
            const boost::shared_ptr<TM_TProxy> proxy = DV_TProxies::Instance().GetTMProxy();
            proxy->RegisterTempFile(mTaskID, FileSpecToURL(baseFolder_), true);
            RemoveNoTaskTag();
        } catch (const NQ_EException& e) {
            DV_LOG(0, "Registering submit folder as temporary file failed: %s",
                   e.NQ_Message().c_str());
        }
        // Returns whether or not registration worked, so a launched task's folder is never deleted
        // here.
        return;
    }
    if (!KelSys::FileSpecFunctions::DeleteFolder(baseFolder_, false, false)) {
        DV_LOG(0, "Failed to delete temporary upload folder (error code = %d)",
               KelSys::FileSpecFunctions::GetLastError());
    }
}
