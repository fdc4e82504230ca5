// One public workflow ticket of one task type, as a queue of the job database. Owned by the
// database; the ticket is loaded from the TicketServer on first use and cached.
#pragma once

#include <Vessa/Queue.h>

#include <tickets/DV_TTicket.h>

#include <Varrow/TK_TTicket.h>
#include <nqtypes/NQ_TString.h>

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <optional>

class DV_TDatabase;

// GetQueueParameters' answer when the ticket cannot be had.
inline constexpr VessaError kParametersUnavailable = static_cast<VessaError>(800);

class DV_TQueue : public Vessa::Queue {
public:
    using uni16string = Vessa::uni16string;

    // `ticketPath` is "/TaskType/TicketName"; it is also the queue ID.
    DV_TQueue(DV_TDatabase* database, const NQ_TString& ticketPath);
    ~DV_TQueue() override;

    // The cached ticket (shared, not copied), loaded on first use; empty when the load
    // failed (the next call tries again). Concurrent first callers cause one load.
    boost::shared_ptr<DV_TTicket> GetTicket();
    void InvalidateTicket();

    void SetType(const uni16string& type) { mType = type; }
    const NQ_TString& GetTaskType() const { return mTaskType; }
    const NQ_TString& GetTicketName() const { return mTicketName; }
    // "TaskType/TicketName", as the TicketServer names the ticket.
    NQ_TString GetTicketPath() const;
    DV_TDatabase* GetDatabaseObject() const { return mDatabase; }

protected:
    uni16string GetNameSelf() override;
    std::vector<uni16string> GetEnabledUsersSelf() override;
    uni16string GetTypeSelf() override;
    std::vector<std::string> GetAuxQueuesSelf() override;
    SubmitMode GetSubmitModeSelf() override;
    uni16string GetMainFileFilterSelf() override;
    Vessa::SubmitJobPtr CreateSubmitJobSelf() override;
    VessaError GetParametersSelf(const std::vector<std::string>& languages,
                                 Vessa::ParametersPtr& parameters) override;

private:
    boost::shared_ptr<DV_TTicket> LoadTicket(const NQ_TString& path);

    DV_TDatabase* mDatabase;
    NQ_TString mTicketName;
    NQ_TString mTaskType;
    uni16string mType;
    std::mutex mTicketMutex;
    std::optional<boost::shared_ptr<DV_TTicket>> mTicket;
};
