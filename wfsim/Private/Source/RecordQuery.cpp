/*
 * Filters and sorts rows whose fields follow a fixed column list, and keeps the ID lists of open
 * queries under integer handles owned by connections. Column names map to their index, so filter
 * fields and sort keys address positions in a record. A query opened with Open is read through
 * Ids. It is ended with Close, or with CloseAll when its connection goes away.
 */
#include <wfsim/RecordQuery.h>

#include <nqtypes/nqtypes.h>

#include <algorithm>

namespace WorkflowSim {

namespace {
std::set<std::string> Names(const std::vector<std::string>& columns) {
    return std::set<std::string>(columns.begin(), columns.end());
}
}  // namespace

RecordQuery::RecordQuery(std::set<std::string> tables, std::vector<std::string> columns)
    : mColumns(std::move(columns)), mEvaluator(std::move(tables), Names(mColumns)) {
    for (size_t i = 0; i < mColumns.size(); ++i) mIndex[mColumns[i]] = i;
}

NQ_TArray RecordQuery::Header() const {
    NQ_TArray header;
    for (const auto& column : mColumns) header.Append(NQ_TAny(NQ_TString(column)));
    return header;
}

bool RecordQuery::Matches(const DB_TFilterSet& set, const NQ_TArray& record) const {
    return mEvaluator.Matches(set, [&](const std::string& field) -> NQ_TAny {
        const auto it = mIndex.find(field);
        // Unknown field names, and records too short for the column's index, yield
        // NQ_TAny::Illegal instead of failing.
        if (it == mIndex.end() || it->second >= record.Size()) return NQ_TAny::Illegal;
        return record[static_cast<uint32_t>(it->second)];
    });
}

void RecordQuery::Sort(std::vector<NQ_TArray>& records, const NQ_TAny& sort) const {
    std::vector<std::pair<uint32_t, bool>> keys;  // column, descending
    if (!sort.IsEmpty()) {
        const auto* array = sort.TryCast<NQ_TArray>();
        if (array == nullptr || array->Size() > kMaxSortKeys)
            SimService::Throw("malformed sort array");
        NQ_TDict probe;
        for (uint32_t i = 0; i < array->Size(); ++i) {
            // Each sort entry is wrapped as argument P1 of a probe dictionary so that
            // IntegerArgument can check its range.
            probe.Add(NQ_TString("P1"), (*array)[i]);
            const int64_t key =
                SimService::IntegerArgument(probe, 1, -int64_t(mColumns.size()), mColumns.size());
            if (key == 0) SimService::Throw("malformed sort array");
            // The sign picks the direction and the magnitude picks the column: -2 sorts column 2
            // descending, and 3 sorts column 3 ascending.
            keys.emplace_back(static_cast<uint32_t>(key < 0 ? -key : key), key < 0);
        }
    }
    std::stable_sort(records.begin(), records.end(), [&](const NQ_TArray& a, const NQ_TArray& b) {
        for (const auto& [column, descending] : keys) {
            // A key is passed over when a record lacks its column or its values don't compare or
            // are equal. With no key left, stable_sort keeps the rows' prior order.
            if (column >= a.Size() || column >= b.Size()) continue;
            const auto order = FilterEvaluator::Compare(a[column], b[column]);
            if (!order || *order == 0) continue;
            return descending ? *order > 0 : *order < 0;
        }
        return false;
    });
}

int32_t RecordQuery::Open(ConnectionId connection, std::vector<std::string> ids) {
    if (mQueries.size() >= kMaxOpenQueries) SimService::Throw("Too many open queries");
    // Wrapping back to 1 keeps handles positive; INT32_MAX itself is never handed out.
    if (mNextHandle == INT32_MAX) mNextHandle = 1;
    const int32_t handle = mNextHandle++;
    mQueries[handle] = Query{connection, std::move(ids)};
    return handle;
}

const std::vector<std::string>& RecordQuery::Ids(int32_t handle) const {
    const auto it = mQueries.find(handle);
    if (it == mQueries.end()) SimService::Throw("No such query: " + std::to_string(handle));
    return it->second.ids;
}

bool RecordQuery::Owns(int32_t handle, ConnectionId connection) const {
    const auto it = mQueries.find(handle);
    return it != mQueries.end() && it->second.connection == connection;
}

bool RecordQuery::Close(int32_t handle) {
    return mQueries.erase(handle) > 0;
}

void RecordQuery::CloseAll(ConnectionId connection) {
    std::erase_if(mQueries,
                  [&](const auto& entry) { return entry.second.connection == connection; });
}

}  // namespace WorkflowSim
