/*
 * Serves job history from two servers. GetPreviousJobs pages through the history server's records
 * that match a client filter and turns each one into a JobEntryFetchResult. GetJobParameters looks
 * up the ticket behind one such entry. Filters come from TranslateHistoryFilter and
 * AddNameFilters, and ConvertHistoryRecord or ConvertTaskRecord turns records into entries. Both
 * public lookups do nothing unless the object was built with parameterAssistant set. The ticket
 * search asks the task manager first and the history server second, and each search rewrites the
 * entry from the record it found, so the second search can use the ID the first one filled in.
 */
#include <database/DV_THistory.h>

#include <database/DV_THistoryFilter.h>

#include <core/DV_TProxies.h>
#include <tickets/DV_TParameters.h>

#include <KelSys/DateTime.h>
#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TTime.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using KelTrackParameters::JobEntryFetchResult;

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_thistory";

// History record elements.
constexpr uint32_t kHistoryID = 0;
constexpr uint32_t kHistoryStep = 3;
constexpr uint32_t kHistoryWorkflow = 4;
constexpr uint32_t kHistoryFileName = 7;
constexpr uint32_t kHistoryDate = 8;
constexpr uint32_t kHistoryOperator = 10;
constexpr uint32_t kHistoryOrderID = 16;
// Task record columns.
constexpr uint32_t kTaskID = 0;
constexpr uint32_t kTaskStep = 6;
constexpr uint32_t kTaskWorkflow = 7;
constexpr uint32_t kTaskFileName = 8;
constexpr uint32_t kTaskUser = 9;
constexpr uint32_t kTaskCreated = 10;
constexpr uint32_t kTaskOrderID = 29;
// Sort keys: newest first.
constexpr int16_t kHistoryNewestFirst = -8;
// The magnitudes 8 and 10 equal kHistoryDate and kTaskCreated, so each list is ordered by its
// record's date column.
constexpr int16_t kTaskNewestFirst = -10;
constexpr int32_t kKindNumber = 1;

// The macro expands at the call site, so __LINE__ is the line of each log call, not of this
// definition.
#define HISTORY_LOG(level, ...) \
    KelSys::DebugLog::Log(kCategory, level, kUnit, __LINE__, __VA_ARGS__)

std::u16string Text(const NQ_TArray& record, uint32_t element) {
    return NQ_DYNAMIC_CAST(NQ_TString, record[element]).U16();
}

// The operator text before its last "@"; a text without "@" is the user name as a whole.
std::u16string UserOf(const std::u16string& operatorText) {
    // Splitting at the last "@" keeps any earlier "@" in the user part: "a@b@host" gives "a@b",
    // and "user@server" gives "user".
    const size_t at = operatorText.rfind(u'@');
    return at == std::u16string::npos ? operatorText : operatorText.substr(0, at);
}

// The record's instant, read in local time (to the second).
KelSys::DateTime DateTimeOf(const NQ_TArray& record, uint32_t element) {
    const NQ_TTime& time = NQ_DYNAMIC_CAST(NQ_TTime, record[element]);
    return KelSys::DateTime::FromEpochTime(time.Seconds(), KelSys::kTimeZoneLocal);
}

NQ_TArray SortBy(int16_t column) {
    return NQ_TArray{NQ_TAny(NQ_TInt16(column))};
}

// Builds a single equality test with an empty table name, the same shape Comparison builds in the
// filter translator.
DB_TFilter Equals(const char* field, const NQ_TString& value) {
    return DB_TFilter(NQ_TString(""), NQ_TString(field),
                      NQ_TArray{NQ_TAny(NQ_TString(DB_kOperatorEqual))}, NQ_TArray{NQ_TAny(value)});
}

// File name, workflow (after the queue name's last "@") and step (before it); a queue name
// without "@" is compared whole with both.
void AddNameFilters(DB_TFilterSet& set, const JobEntryFetchResult& entry) {
    // Example: "Proof@Print" gives workflow "Print" and step "Proof". This reverses the
    // step@workflow join made by the Convert functions, as long as the workflow name holds no "@".
    const size_t at = entry.queueName.rfind(u'@');
    const std::u16string workflow =
        at == std::u16string::npos ? entry.queueName : entry.queueName.substr(at + 1);
    const std::u16string step =
        at == std::u16string::npos ? entry.queueName : entry.queueName.substr(0, at);
    // Each test is followed by And(), the Add-then-And pattern that the other filter builders
    // follow.
    set.Add(Equals("FileName", NQ_TString(entry.fileName)));
    set.And();
    set.Add(Equals("TicketName", NQ_TString(workflow)));
    set.And();
    set.Add(Equals("TaskNameLoc", NQ_TString(step)));
    set.And();
}

std::u16string ServerNameFromEnvironment() {
    const char* server = std::getenv("NQ_SERVER");
    // An unset variable gives an empty server name rather than a failure.
    return server == nullptr ? std::u16string() : NQ_TString(server).U16();
}

}  // namespace

// Overwrites each entry field it sets, so an entry passed in describes this record afterwards. The
// server name comes from the NQ_SERVER environment variable, unlike in ConvertTaskRecord.
void ConvertHistoryRecord(const NQ_TArray& record, JobEntryFetchResult& entry) {
    entry.fileName = Text(record, kHistoryFileName);
    entry.userName = UserOf(Text(record, kHistoryOperator));
    entry.workflowName = Text(record, kHistoryWorkflow);
    // The step@workflow form is what AddNameFilters splits apart again.
    entry.queueName = Text(record, kHistoryStep) + u"@" + Text(record, kHistoryWorkflow);
    entry.serverName = ServerNameFromEnvironment();
    entry.queueKind = KelTrackParameters::kQueueKind;
    entry.kindNumber = kKindNumber;
    entry.dateTime = DateTimeOf(record, kHistoryDate);
    // jobID is kept as UTF-8 while the other texts stay UTF-16. The Find functions pass it back to
    // the servers to download the ticket.
    entry.jobID = NQ_DYNAMIC_CAST(NQ_TString, record[kHistoryID]).Utf8();
    entry.misJobID = Text(record, kHistoryOrderID);
}

// Same mapping as ConvertHistoryRecord, but for task-manager rows, with their own column numbers
// and the host taken from GetServerHost.
void ConvertTaskRecord(const NQ_TArray& record, JobEntryFetchResult& entry) {
    entry.fileName = Text(record, kTaskFileName);
    entry.userName = UserOf(Text(record, kTaskUser));
    entry.workflowName = Text(record, kTaskWorkflow);
    entry.queueName = Text(record, kTaskStep) + u"@" + Text(record, kTaskWorkflow);
    entry.serverName = GetServerHost().U16();
    entry.queueKind = KelTrackParameters::kQueueKind;
    entry.kindNumber = kKindNumber;
    entry.dateTime = DateTimeOf(record, kTaskCreated);
    entry.jobID = NQ_DYNAMIC_CAST(NQ_TString, record[kTaskID]).Utf8();
    entry.misJobID = Text(record, kTaskOrderID);
}

DV_THistory::DV_THistory(bool parameterAssistant, uint32_t maxHistoryResults)
    : mParameterAssistant(parameterAssistant), mMaxHistoryResults(maxHistoryResults) {}

DV_THistory::~DV_THistory() = default;

// Stores nothing and reports success.
bool DV_THistory::StoreSubmitParameters(const JobEntryFetchResult&, const KelSOAP::SOAPArray&) {
    return true;
}

// Leaves the string untouched and reports that no message is available.
bool DV_THistory::GetLastErrorMessage(std::string&) {
    return false;
}

bool DV_THistory::GetPreviousJobs(const KelSift::Filter& filter,
                                  std::vector<JobEntryFetchResult>& results, int32_t skip,
                                  int32_t max) {
    // Without the parameter assistant the call succeeds and results is left as it was, not
    // cleared.
    if (!mParameterAssistant) return true;
    // The configured maximum is compared as a signed number, as the request's is.
    const int32_t limit = std::min(static_cast<int32_t>(mMaxHistoryResults), max);
    // A negative limit fails the call before results is touched.
    if (limit < 0) return false;
    results.clear();
    HISTORY_LOG(1, "Querying history server");
    const DB_TFilterSet filters = TranslateHistoryFilter(filter);
    const NQ_TArray sort = SortBy(kHistoryNewestFirst);
    try {
        HIS_TProxy proxy("");
        // QS yields the number of matching records. The pages are then read with Q, and QC is
        // called once reading stops.
        const int32_t count = proxy.QS(true, filters, sort);
        try {
            int64_t last = count;
            // A limit of zero fetches every record; otherwise records are counted from 1 up to
            // limit. With count 250, limit 100 and skip 30, pages start at record 31 and the loop
            // stops before any page that would start past 100.
            if (limit > 0) {
                HISTORY_LOG(2, "History server reports %d records, %d of them will be fetched",
                            count, limit);
                last = std::min<int64_t>(limit, count);
            } else {
                HISTORY_LOG(2, "History server reports %d records, all of them will be fetched",
                            count);
            }
            // 64-bit: record numbers near the 32-bit end cannot wrap.
            for (int64_t first = std::max<int64_t>(skip, 0) + 1; first <= last;
                 first += kPageSize) {
                const int64_t end = first + kPageSize;
                HISTORY_LOG(3, "Querying records %d to %d from history server",
                            static_cast<int>(first), static_cast<int>(end));
                const NQ_TArray rows =
                    proxy.Q(static_cast<int32_t>(first),
                            static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX)));
                for (const NQ_TAny& row : rows) {
                    JobEntryFetchResult record;
                    ConvertHistoryRecord(NQ_DYNAMIC_CAST(NQ_TArray, row), record);
                    results.push_back(std::move(record));
                }
            }
        } catch (const NQ_EException& e) {
            HISTORY_LOG(0, "Exception while querying history server: %s", e.NQ_Message().c_str());
        } catch (...) {
        }
        proxy.QC();
    } catch (const NQ_EException& e) {
        HISTORY_LOG(0, "Exception while querying history server: %s", e.NQ_Message().c_str());
        HISTORY_LOG(1, "Done querying history server");
        return false;
    }
    return true;
}

// The task manager is asked first when the entry names a file; the history server is asked
// otherwise, or when the task manager gives no ticket. Whichever search found a record rewrites
// entry, even if no ticket came back.
bool DV_THistory::GetJobParameters(JobEntryFetchResult& entry, Vessa::ParametersPtr& parameters) {
    if (!mParameterAssistant) return false;
    boost::shared_ptr<DV_TTicket> ticket;
    if (!entry.fileName.empty()) ticket = FindTaskManagerTicket(entry);
    // If the task search rewrote entry but could not fetch the ticket, entry.jobID now names that
    // task, so the history search filters by ID.
    if (!ticket) ticket = FindHistoryTicket(entry);
    if (!ticket) return false;
    parameters = boost::make_shared<DV_TParameters>(*ticket);
    return true;
}

// Looks for the newest task, excluding sub-tasks, that matches the entry's file, workflow and
// step.
boost::shared_ptr<DV_TTicket> DV_THistory::FindTaskManagerTicket(JobEntryFetchResult& entry) const {
    if (entry.fileName.empty()) return nullptr;
    boost::shared_ptr<DV_TTicket> ticket;
    try {
        DB_TFilterSet filters;
        AddNoSubTaskFilter(filters);
        AddNameFilters(filters, entry);
        HISTORY_LOG(1, "Checking task history #1");
        const boost::shared_ptr<TM_TProxy> proxy = DV_TProxies::Instance().GetTMProxy();
        const NQ_TArray tasks = proxy->QTA(filters, SortBy(kTaskNewestFirst));
        // Element 0 is not counted as a task (the log reports Size() - 1), so fewer than two
        // elements means no match. tasks[1] is the newest under the sort key.
        if (tasks.Size() <= 1) return nullptr;
        HISTORY_LOG(3, "Task manager reported %d relevant tasks",
                    static_cast<int>(tasks.Size() - 1));
        ConvertTaskRecord(NQ_DYNAMIC_CAST(NQ_TArray, tasks[1]), entry);
        HISTORY_LOG(2, "Querying task manager for ticket");
        // A failed ticket download is only logged. entry keeps the task's data and nullptr is
        // returned.
        try {
            const TK_TTicket found = proxy->GetTaskTicket(NQ_TString(entry.jobID));
            ticket = boost::make_shared<DV_TTicket>(found);
        } catch (const NQ_EException& e) {
            HISTORY_LOG(0,
                        "Exception while getting ticket / public parameters from task manager: %s",
                        e.NQ_Message().c_str());
        }
        HISTORY_LOG(2, "Done querying task manager");
    } catch (const NQ_EException& e) {
        HISTORY_LOG(0, "Exception while talking to task manager: %s", e.NQ_Message().c_str());
        return nullptr;
    }
    return ticket;
}

// Searches by jobID when one is present, otherwise by file, workflow and step. With neither an ID
// nor a file name there is nothing to match.
boost::shared_ptr<DV_TTicket> DV_THistory::FindHistoryTicket(JobEntryFetchResult& entry) const {
    boost::shared_ptr<DV_TTicket> ticket;
    try {
        DB_TFilterSet filters;
        AddNoSubTaskFilter(filters);
        if (!entry.jobID.empty()) {
            filters.Add(Equals("ID", NQ_TString(entry.jobID)));
            filters.And();
        } else if (entry.fileName.empty()) {
            return nullptr;
        } else {
            AddNameFilters(filters, entry);
        }
        HISTORY_LOG(1, "Checking task history #2");
        const boost::shared_ptr<HIS_TProxy> proxy = DV_TProxies::Instance().GetHistoryProxy();
        const NQ_TArray records = proxy->QA(filters, SortBy(kHistoryNewestFirst));
        HISTORY_LOG(3, "Task history #2 reported %d relevant records",
                    static_cast<int>(records.Size()));
        // Unlike the task list, element 0 here is already the newest record.
        if (records.Size() == 0) return nullptr;
        ConvertHistoryRecord(NQ_DYNAMIC_CAST(NQ_TArray, records[0]), entry);
        HISTORY_LOG(2, "About to download ticket from history server");
        try {
            const TK_TTicket found = proxy->GetTicket(NQ_TString(entry.jobID));
            ticket = boost::make_shared<DV_TTicket>(found);
        } catch (const NQ_EException& e) {
            HISTORY_LOG(0, "Exception while getting ticket / public parameters from history: %s",
                        e.NQ_Message().c_str());
        }
        HISTORY_LOG(2, "Done querying history server");
    } catch (const NQ_EException& e) {
        HISTORY_LOG(0, "Exception while talking to history server: %s", e.NQ_Message().c_str());
        return nullptr;
    }
    return ticket;
}
