#pragma once

#include <wfsim/FilterEvaluator.h>
#include <wfsim/SimService.h>

#include <nqtypes/NQ_TArray.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace WorkflowSim {

// Record tables of the services (tasks, history): a named column list, filter evaluation
// by column name, sorting by column number, and the open query handles of the clients.
class RecordQuery {
public:
    static constexpr size_t kMaxOpenQueries = 256;
    static constexpr size_t kMaxSortKeys = 8;

    RecordQuery(std::set<std::string> tables, std::vector<std::string> columns);

    const std::vector<std::string>& Columns() const { return mColumns; }
    // The column names as an NQ_TArray of texts (the header row).
    NQ_TArray Header() const;
    const FilterEvaluator& Evaluator() const { return mEvaluator; }
    bool Matches(const DB_TFilterSet& set, const NQ_TArray& record) const;
    // Sort array: NQ_TArray of column numbers (any integer class), negative for descending.
    // Throws NQ_EException for a malformed one. Stable.
    void Sort(std::vector<NQ_TArray>& records, const NQ_TAny& sort) const;

    // Query handles: a snapshot of record IDs per handle, owned by a connection.
    int32_t Open(ConnectionId connection, std::vector<std::string> ids);
    // Throws NQ_EException for an unknown handle.
    const std::vector<std::string>& Ids(int32_t handle) const;
    // True when the handle names an open query of that connection.
    bool Owns(int32_t handle, ConnectionId connection) const;
    bool Close(int32_t handle);
    void CloseAll(ConnectionId connection);
    size_t OpenQueries() const { return mQueries.size(); }

private:
    struct Query {
        ConnectionId connection;
        std::vector<std::string> ids;
    };
    std::vector<std::string> mColumns;
    std::map<std::string, size_t> mIndex;
    FilterEvaluator mEvaluator;
    std::map<int32_t, Query> mQueries;
    int32_t mNextHandle = 1;
};

}  // namespace WorkflowSim
