/*
 * Handles requests for two element types, chosen by the request's "ElemType". To-dos are read from
 * and answered through the TaskManagerService. Jobs are NQ_TArray records held here, laid out in
 * the column order of JobFields(). They are loaded from the site's jobs.json at construction and
 * extended by "ij". "jqacpp" filters and sorts them through mJobQuery, "apjp_cpp" fits a ticket to
 * a job, and "jupd" edits any field but the JID. Every job request runs under mMutex; to-do
 * requests take no lock here.
 */
#include <wfsim/ElemServerService.h>

#include <wfsim/SiteValue.h>
#include <wfsim/Simulator.h>
#include <wfsim/TaskManagerService.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TTicket.h>
#include <nqtypes/nqtypes.h>

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/ElemServerService";

// Answers empty text for any value that is not an NQ_TString, including an empty one. This is why
// a missing JID or ElemType compares equal to "".
std::string TextOf(const NQ_TAny& value) {
    const auto* text = value.TryCast<NQ_TString>();
    return text != nullptr ? text->Utf8() : std::string();
}
}  // namespace

// This order is the record layout. CreateJobFromFile writes slots by number: 0 JID, 1 OrderId, 2
// SubOrderId, 3 Name, 4 Url, 5 CreationDate and 23 CreatedFrom. Reordering the list breaks those
// writes and mixes up the fields of existing rows.
const std::vector<std::string>& ElemServerService::JobFields() {
    static const std::vector<std::string> fields = {
        "JID",          "OrderId",   "SubOrderId",   "Name",        "Url",
        "CreationDate", "DueDate",   "Description",  "Category",    "Category2",
        "Category3",    "Category4", "Category5",    "Category6",   "Category7",
        "ScopeMode",    "Customer",  "ArchivedDate", "Actor",       "ActorDate",
        "CustomerRef",  "CSR",       "CSREMail",     "CreatedFrom", "ProjectId"};
    return fields;
}

ElemServerService::ElemServerService(Simulator& simulator, TaskManagerService& tasks)
    : mSimulator(simulator),
      mTasks(tasks),
      mTodoQuery({"", "TodoTable"}, {"ID", "TypeID", "Subject", "OpTo", "State", "TodoType"}),
      mJobQuery({"", "Jobs"}, JobFields()) {
    const Site& site = simulator.GetSite();
    const nlohmann::json file = site.ReadJsonFile("jobs.json", true);
    // A null read leaves the service with no jobs, no job parameters and no reject pattern.
    if (file.is_null()) return;
    if (!file.is_object()) throw SiteError("jobs.json: must be an object");
    for (const auto& [key, value] : file.items()) {
        if (key == "Jobs") {
            // More than kMaxJobs entries is refused with the same message as a non-array.
            if (!value.is_array() || value.size() > kMaxJobs)
                throw SiteError("jobs.json: Jobs must be an array");
            for (size_t i = 0; i < value.size(); ++i) {
                const std::string where = "jobs.json: Jobs[" + std::to_string(i) + "]";
                if (!value[i].is_object()) throw SiteError(where + ": must be an object");
                // Each record starts with all JobFields().size() slots empty. Fields absent from
                // the JSON stay empty, and JobDict leaves them out later.
                NQ_TArray record(static_cast<uint32_t>(JobFields().size()));
                for (const auto& [field, v] : value[i].items()) {
                    const auto it = std::find(JobFields().begin(), JobFields().end(), field);
                    if (it == JobFields().end())
                        throw SiteError(where + ": unknown field " + field);
                    // The slot is the field's position in JobFields, found by a linear search.
                    // JSON objects become NQ_TDict values.
                    record[static_cast<uint32_t>(it - JobFields().begin())] = SiteValue::FromJson(
                        v, site, SiteValue::Objects::AsDict, where + "." + field);
                }
                // The JID must be non-empty text. Duplicate JIDs are not refused here, and FindJob
                // then only ever reaches the first of them.
                if (TextOf(record[0]).empty()) throw SiteError(where + ": a job needs a JID");
                mJobs.push_back(std::move(record));
            }
        } else if (key == "JobParameters") {
            const NQ_TAny parameters = SiteValue::FromJson(value, site, SiteValue::Objects::AsDict,
                                                           "jobs.json: JobParameters");
            const auto* dict = parameters.TryCast<NQ_TDict>();
            if (dict == nullptr) throw SiteError("jobs.json: JobParameters must be an object");
            mJobParameters = *dict;
        } else if (key == "RejectPattern" && value.is_string()) {
            mRejectPattern = value.get<std::string>();
        } else {
            throw SiteError("jobs.json: unknown or malformed key " + key);
        }
    }
}

size_t ElemServerService::JobCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mJobs.size();
}

void ElemServerService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    // A missing or non-text ElemType reads as "" and ends in the unknown-type throw. The debug log
    // below only runs when the handler returned normally.
    const std::string type = TextOf(request["ElemType"]);
    if (type == "todo")
        HandleTodo(method, request, answer);
    else if (type == "job")
        HandleJob(method, request, answer);
    else
        Throw("Unknown element type: " + type);
    KelSys::DebugLog::Log(kCategory, 4, kUnit, __LINE__, "ElemServer %s %s", type.c_str(),
                          method.c_str());
}

void ElemServerService::HandleTodo(const std::string& method, const NQ_TDict& request,
                                   NQ_TAny& answer) {
    if (method == "qa_cpp") {
        const DB_TFilterSet& set = mTodoQuery.Evaluator().CheckAny(Argument(request, 1));
        NQ_TArray result;
        for (const TodoItem& todo : mTasks.PendingTodos()) {
            NQ_TArray row{Text(todo.id),          Text(todo.taskId),     Text(todo.subject),
                          NQ_TAny(todo.receiver), NQ_TAny(NQ_TInt32(0)), Text("CheckPoint")};
            if (!mTodoQuery.Matches(set, row)) continue;
            NQ_TDict item;
            item.Add(NQ_TString("ID"), row[0]);
            item.Add(NQ_TString("TypeID"), row[1]);
            item.Add(NQ_TString("Subject"), row[2]);
            item.Add(NQ_TString("OpTo"), row[3]);
            result.Append(NQ_TAny(std::move(item)));
        }
        answer = NQ_TAny(std::move(result));
    } else if (method == "upd_cpp") {
        // State must be an NQ_TInt32. A missing or non-text TypeID is passed on as "". Failures
        // inside AnswerTodo reach the caller before the true answer is set.
        const std::string id = TextArgument(request, 1).Utf8();
        const NQ_TDict& update = DictArgument(request, 2);
        const auto* state = update["State"].TryCast<NQ_TInt32>();
        if (state == nullptr) Throw("the update's State must be a 32-bit integer");
        const std::string user = TextArgument(request, 3).Utf8();
        mTasks.AnswerTodo(id, TextOf(update["TypeID"]), state->Value(), user);
        answer = NQ_TAny(NQ_TBool(true));
    } else {
        ThrowNoSuchMethod(method);
    }
}

// Empty or illegal slots are skipped. For example, a record loaded with only JID and Name gives a
// dict with two keys.
NQ_TDict ElemServerService::JobDict(const NQ_TArray& record) const {
    NQ_TDict job;
    for (uint32_t i = 0; i < record.Size(); ++i) {
        if (record[i].IsEmpty() || record[i].IsIllegal()) continue;
        job.Add(NQ_TString(JobFields()[i]), record[i]);
    }
    return job;
}

// The caller must hold mMutex. The pointer goes into mJobs and stays valid only until the vector
// grows, since push_back may reallocate.
NQ_TArray* ElemServerService::FindJob(const std::string& jid) {
    for (auto& record : mJobs) {
        if (TextOf(record[0]) == jid) return &record;
    }
    return nullptr;
}

// Runs with mMutex held from HandleJob. The argument must be a local URL naming an existing
// regular file. A file whose name matches the reject pattern is answered [false, stem, "", "",
// empty URL] without using a job number.
NQ_TAny ElemServerService::CreateJobFromFile(const NQ_TAny& file) {
    const auto* url = file.TryCast<NQ_TURL>();
    if (url == nullptr || !url->IsLocal()) Throw("a local file URL is needed");
    const std::filesystem::path path(url->LocalName().Utf8());
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) Throw("No such file: " + path.string());
    const std::string name = path.stem().string();
    // fnmatch with flags 0 compares the file name, extension included. For example, the pattern
    // "*.tmp" rejects "scan.tmp". The reject check comes before the count limit, so rejections are
    // still answered when the table is full.
    if (!mRejectPattern.empty() &&
        ::fnmatch(mRejectPattern.c_str(), path.filename().c_str(), 0) == 0)
        return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TBool(false)), Text(name), Text(""), Text(""),
                                 NQ_TAny(NQ_TURL())});
    if (mJobs.size() >= kMaxJobs) Throw("Too many job records");
    // Example: with mNextJob at 7, the job gets "J-sim-7" and "SIM-7". The counter advances before
    // the folder is made, so a failed folder still uses up the number.
    const std::string jid = "J-sim-" + std::to_string(mNextJob);
    const std::string order = "SIM-" + std::to_string(mNextJob);
    ++mNextJob;
    const std::filesystem::path folder = mSimulator.GetSite().DataFolder() / "jobs" / jid;
    std::filesystem::create_directories(folder, error);
    if (error) Throw("Cannot make the job folder: " + error.message());
    const NQ_TURL folderUrl = NQ_TURL::LocalToURL(NQ_TString(folder.string()));
    NQ_TArray record(static_cast<uint32_t>(JobFields().size()));
    record[0] = Text(jid);
    record[1] = Text(order);
    record[2] = Text("");
    record[3] = Text(name);
    record[4] = NQ_TAny(folderUrl);
    const int64_t now = mSimulator.Clock().NowMicros();
    // Splits the microsecond clock into seconds and a remainder. For example, 1500000 becomes (1,
    // 500000).
    record[5] = NQ_TAny(NQ_TTime(now / 1000000, now % 1000000));
    record[23] = Text("ij");
    // The record is copied into mJobs, because the answer below still reads folderUrl and name.
    mJobs.push_back(record);
    return NQ_TAny(
        NQ_TArray{NQ_TAny(NQ_TBool(true)), Text(name), Text(jid), Text(order), NQ_TAny(folderUrl)});
}

void ElemServerService::HandleJob(const std::string& method, const NQ_TDict& request,
                                  NQ_TAny& answer) {
    // The lock covers every job method, including the filesystem work of "ij".
    std::lock_guard<std::mutex> lock(mMutex);
    if (method == "jqacpp") {
        const DB_TFilterSet& set = mJobQuery.Evaluator().CheckAny(Argument(request, 1));
        std::vector<NQ_TArray> rows;
        for (const auto& record : mJobs) {
            if (mJobQuery.Matches(set, record)) rows.push_back(record);
        }
        // P2 is optional. Rows are sorted while still arrays, then turned into dicts in that
        // order.
        mJobQuery.Sort(rows, HasArgument(request, 2) ? request["P2"] : NQ_TAny());
        NQ_TArray result;
        for (const auto& row : rows) result.Append(NQ_TAny(JobDict(row)));
        answer = NQ_TAny(std::move(result));
    } else if (method == "ij") {
        answer = CreateJobFromFile(Argument(request, 1));
    } else if (method == "jpdefs_cpp") {
        answer = NQ_TAny(mJobParameters);
    } else if (method == "apjp_cpp") {
        // Copies the ticket and sets the job's JID on the copy. Then each key of the JobParameters
        // entry named by the ticket's task name is laid over the copy's parameter dict. The
        // overlay is skipped unless both are dicts. The answer is a one-element array.
        const auto* ticket = Argument(request, 1).TryCast<TK_TTicket>();
        if (ticket == nullptr) Throw("argument P1 must be a ticket");
        const std::string jid = TextArgument(request, 2).Utf8();
        if (FindJob(jid) == nullptr) Throw("No such job: " + jid);
        TK_TTicket result(*ticket);
        result.SetJID(NQ_TString(jid));
        const auto* overrides =
            std::as_const(mJobParameters)[ticket->TaskName()].TryCast<NQ_TDict>();
        auto* parameters = result.Parameters().TryCast<NQ_TDict>();
        if (overrides != nullptr && parameters != nullptr) {
            for (NQ_TDict::NQ_TConstIterator it(*overrides); !it.IsDone(); ++it)
                (*parameters)[it.Key()] = it.Value();
        }
        answer = NQ_TAny(NQ_TArray{NQ_TAny(result)});
    } else if (method == "jupd") {
        const std::string jid = TextArgument(request, 1).Utf8();
        NQ_TArray* record = FindJob(jid);
        if (record == nullptr) Throw("No such job: " + jid);
        const NQ_TDict& update = DictArgument(request, 2);
        // Changes go to a copy that replaces the record only after every key passed. So an unknown
        // field, or a JID differing from the job's own, leaves the record untouched. A JID equal
        // to the job's own is accepted and skipped.
        NQ_TArray changed(*record);
        for (NQ_TDict::NQ_TConstIterator it(update); !it.IsDone(); ++it) {
            const std::string field = it.Key().Utf8();
            const auto at = std::find(JobFields().begin(), JobFields().end(), field);
            if (at == JobFields().end()) Throw("Unknown job field: " + field);
            if (field == "JID") {
                if (TextOf(it.Value()) != jid) Throw("The JID of a job cannot change");
                continue;
            }
            changed[static_cast<uint32_t>(at - JobFields().begin())] = it.Value();
        }
        *record = std::move(changed);
        answer = NQ_TAny(NQ_TBool(true));
    } else {
        ThrowNoSuchMethod(method);
    }
}

// Reports only the number of job records.
void ElemServerService::DumpState(NQ_TDict& state) const {
    std::lock_guard<std::mutex> lock(mMutex);
    NQ_TDict mine;
    mine.Add(NQ_TString("Jobs"), NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(mJobs.size()))));
    state.Add(NQ_TString(Name()), NQ_TAny(std::move(mine)));
}

}  // namespace WorkflowSim
