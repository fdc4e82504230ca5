#pragma once

#include <wfsim/RecordQuery.h>
#include <wfsim/SimService.h>

#include <Varrow/TK_TTicket.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace WorkflowSim {

// "HistoryServer": the records of tasks that left the TaskManager, with their tickets.
// "QS"/"Q"/"QC" page a query (a connection reads and closes only its own queries), "QA"
// answers all matches at once, "GetTicket" a record's ticket. Records are NQ_TArray rows in
// the column order of Columns(); an ID added again names its newest record.
class HistoryService : public SimService {
public:
    static constexpr size_t kMaxRecords = 100000;
    static constexpr int32_t kMaxPage = 1000;

    HistoryService();

    const char* Name() const override { return "HistoryServer"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;
    void ConnectionClosed(ConnectionId connection) override;
    void DumpState(NQ_TDict& state) const override;

    static const std::vector<std::string>& Columns();
    // Column number by name; throws std::out_of_range for an unknown one.
    static uint32_t Column(const std::string& name);
    // Adds a record (its ID in column 0); the oldest goes when the table is full.
    void Add(const NQ_TArray& record, const TK_TTicket& ticket);
    size_t Size() const;

private:
    struct Entry {
        NQ_TArray record;
        TK_TTicket ticket;
    };
    std::vector<NQ_TArray> Select(const NQ_TAny& filter, const NQ_TAny& sort) const;
    const Entry* Find(const std::string& id) const;

    mutable std::mutex mMutex;
    RecordQuery mQuery;
    // By arrival, oldest first; the index holds each ID's newest arrival.
    std::map<uint64_t, Entry> mEntries;
    std::unordered_map<std::string, uint64_t> mById;
    uint64_t mNextArrival = 0;
};

}  // namespace WorkflowSim
