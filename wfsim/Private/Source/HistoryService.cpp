/*
 * Keeps a bounded in-memory history of records and serves queries over it. Each record is an array
 * whose first element is its text ID, and it is stored with the ticket it came with. Add appends
 * in arrival order and drops the oldest entry once kMaxRecords is reached, while mById maps each
 * ID to its newest arrival. Handle answers one-shot selects, paged queries held per connection by
 * mQuery, and ticket lookups. All of this runs under mMutex, which Add, Size, ConnectionClosed and
 * DumpState also take.
 */
#include <wfsim/HistoryService.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/nqtypes.h>

#include <algorithm>
#include <stdexcept>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/HistoryService";

// Assumes the record's first column, "ID", holds a text.
std::string IdOf(const NQ_TArray& record) {
    return NQ_DYNAMIC_CAST(NQ_TString, record[0]).Utf8();
}
}  // namespace

const std::vector<std::string>& HistoryService::Columns() {
    static const std::vector<std::string> columns = {
        "ID",       "TaskType", "Parents", "TaskNameLoc", "TicketName", "TaskName",
        "Status",   "FileName", "Started", "Ended",       "Operator",   "Created",
        "Priority", "Name",     "WFID",    "SubOrderId",  "OrderId"};
    return columns;
}

// Index of a name in Columns(); a name not listed throws std::out_of_range.
uint32_t HistoryService::Column(const std::string& name) {
    const auto& columns = Columns();
    const auto it = std::find(columns.begin(), columns.end(), name);
    if (it == columns.end()) throw std::out_of_range("no history column " + name);
    return static_cast<uint32_t>(it - columns.begin());
}

HistoryService::HistoryService() : mQuery({"", "History"}, Columns()) {}

void HistoryService::Add(const NQ_TArray& record, const TK_TTicket& ticket) {
    const std::string id = IdOf(record);
    std::lock_guard<std::mutex> lock(mMutex);
    // Evicts the entry with the smallest arrival number, the oldest. Its ID index is removed only
    // if it still points at that entry, since a newer record with the same ID may have taken the
    // ID over.
    if (mEntries.size() >= kMaxRecords) {
        const auto oldest = mEntries.begin();
        const auto indexed = mById.find(IdOf(oldest->second.record));
        if (indexed != mById.end() && indexed->second == oldest->first) mById.erase(indexed);
        mEntries.erase(oldest);
    }
    const uint64_t arrival = mNextArrival++;
    mEntries.emplace(arrival, Entry{record, ticket});
    // A repeated ID is remapped to the new arrival. The older entry stays in mEntries until
    // evicted, but Find no longer reaches it.
    mById[id] = arrival;
}

size_t HistoryService::Size() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries.size();
}

// Takes no lock itself; Handle calls it while holding mMutex. Returns null for an unknown ID or an
// evicted entry.
const HistoryService::Entry* HistoryService::Find(const std::string& id) const {
    const auto indexed = mById.find(id);
    if (indexed == mById.end()) return nullptr;
    const auto entry = mEntries.find(indexed->second);
    return entry == mEntries.end() ? nullptr : &entry->second;
}

// The filter is validated before any row is scanned, so a malformed filter throws. Matching rows
// keep arrival order until mQuery.Sort applies the optional sort.
std::vector<NQ_TArray> HistoryService::Select(const NQ_TAny& filter, const NQ_TAny& sort) const {
    const DB_TFilterSet& set = mQuery.Evaluator().CheckAny(filter);
    std::vector<NQ_TArray> rows;
    for (const auto& [arrival, entry] : mEntries) {
        if (mQuery.Matches(set, entry.record)) rows.push_back(entry.record);
    }
    mQuery.Sort(rows, sort);
    return rows;
}

void HistoryService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    std::lock_guard<std::mutex> lock(mMutex);
    if (method == "QS") {
        std::vector<NQ_TArray> rows =
            Select(Argument(request, 1), HasArgument(request, 2) ? request["P2"] : NQ_TAny());
        std::vector<std::string> ids;
        for (const auto& row : rows) ids.push_back(IdOf(row));
        const int32_t count = static_cast<int32_t>(ids.size());
        // The query keeps IDs, not rows, so a record evicted later simply drops out of its pages.
        const int32_t handle = mQuery.Open(connection, std::move(ids));
        answer = NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(handle)), NQ_TAny(NQ_TInt32(count))});
    } else if (method == "Q") {
        const auto handle = static_cast<int32_t>(IntegerArgument(request, 1, INT32_MIN, INT32_MAX));
        const auto first = IntegerArgument(request, 2, 1, INT32_MAX);
        const auto end = IntegerArgument(request, 3, 1, INT32_MAX);
        // Example: first 1 and end 11 asks for records 1 to 10. An end at or below first returns
        // an empty page.
        if (end - first > kMaxPage) Throw("page too large");
        if (!mQuery.Owns(handle, connection)) Throw("No such query: " + std::to_string(handle));
        const auto& ids = mQuery.Ids(handle);
        NQ_TArray rows;
        // Records are numbered from 1; the range is [first, end).
        for (int64_t n = first; n < end && n <= static_cast<int64_t>(ids.size()); ++n) {
            // IDs whose records were evicted since the query opened are skipped, so a page can be
            // shorter than asked.
            if (const Entry* entry = Find(ids[static_cast<size_t>(n - 1)]))
                rows.Append(NQ_TAny(entry->record));
        }
        answer = NQ_TAny(std::move(rows));
    } else if (method == "QC") {
        const auto handle = static_cast<int32_t>(IntegerArgument(request, 1, INT32_MIN, INT32_MAX));
        // Closing a handle the connection does not own is ignored and still answers true.
        if (mQuery.Owns(handle, connection)) mQuery.Close(handle);
        answer = NQ_TAny(NQ_TBool(true));
    } else if (method == "QA") {
        NQ_TArray rows;
        for (auto& row :
             Select(Argument(request, 1), HasArgument(request, 2) ? request["P2"] : NQ_TAny()))
            rows.Append(NQ_TAny(std::move(row)));
        answer = NQ_TAny(std::move(rows));
    } else if (method == "GetTicket") {
        const std::string id = TextArgument(request, 1).Utf8();
        const Entry* entry = Find(id);
        if (entry == nullptr) Throw("No such history record: " + id);
        answer = NQ_TAny(entry->ticket);
    } else {
        ThrowNoSuchMethod(method);
    }
    // Logged only when the method succeeded, since the throwing helpers leave Handle before this
    // line.
    KelSys::DebugLog::Log(kCategory, 4, kUnit, __LINE__, "HistoryServer %s", method.c_str());
}

// Releases every query handle this connection opened.
void HistoryService::ConnectionClosed(ConnectionId connection) {
    std::lock_guard<std::mutex> lock(mMutex);
    mQuery.CloseAll(connection);
}

void HistoryService::DumpState(NQ_TDict& state) const {
    std::lock_guard<std::mutex> lock(mMutex);
    NQ_TDict mine;
    mine.Add(NQ_TString("Records"), NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(mEntries.size()))));
    mine.Add(NQ_TString("OpenQueries"),
             NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(mQuery.OpenQueries()))));
    state.Add(NQ_TString(Name()), NQ_TAny(std::move(mine)));
}

}  // namespace WorkflowSim
