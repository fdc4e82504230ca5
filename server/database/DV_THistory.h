// The parameter assistant's earlier jobs: the HistoryServer's records of finished tasks and,
// for a job's parameters, the TaskManager's live tasks. Stores nothing of its own; every
// answer is asked of the services on the caller's thread. Both settings are fixed at
// construction, so any number of threads may call at once.
#pragma once

#include <VessaSOAPServer/KelTrackParametersAccessor.h>

#include <tickets/DV_TTicket.h>

#include <nqtypes/NQ_TArray.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>

class DV_THistory : public KelTrackParametersAccessor {
public:
    // Record numbers asked of the HistoryServer per page.
    static constexpr int64_t kPageSize = 200;

    DV_THistory(bool parameterAssistant, uint32_t maxHistoryResults);
    ~DV_THistory() override;

    bool StoreSubmitParameters(const KelTrackParameters::JobEntryFetchResult& entry,
                               const KelSOAP::SOAPArray& groups) override;
    // Newest first; a negative skip counts as 0. max 0 (or a configured maximum of 0) reads
    // every matching record.
    bool GetPreviousJobs(const KelSift::Filter& filter,
                         std::vector<KelTrackParameters::JobEntryFetchResult>& results,
                         int32_t skip, int32_t max) override;
    // The newest live task by file and queue name, else the newest history record by job ID
    // or by names.
    bool GetJobParameters(KelTrackParameters::JobEntryFetchResult& entry,
                          Vessa::ParametersPtr& parameters) override;
    bool GetLastErrorMessage(std::string& text) override;

    bool IsParameterAssistantOn() const { return mParameterAssistant; }
    uint32_t GetMaxHistoryResults() const { return mMaxHistoryResults; }

private:
    boost::shared_ptr<DV_TTicket> FindTaskManagerTicket(
        KelTrackParameters::JobEntryFetchResult& entry) const;
    boost::shared_ptr<DV_TTicket> FindHistoryTicket(
        KelTrackParameters::JobEntryFetchResult& entry) const;

    const bool mParameterAssistant;
    const uint32_t mMaxHistoryResults;
};

// Fills the entry from a HistoryServer record (ID 0, step 3, workflow 4, file 7, date 8,
// operator 10, MIS job ID 16). Throws NQ_EIllegalCast for an element of another class.
void ConvertHistoryRecord(const NQ_TArray& record, KelTrackParameters::JobEntryFetchResult& entry);
// Fills the entry from a TaskManager task record (ID 0, step 6, workflow 7, file 8, user 9,
// created 10, order ID 29).
void ConvertTaskRecord(const NQ_TArray& record, KelTrackParameters::JobEntryFetchResult& entry);
