// One queue of the job database: a destination to which clients submit files.
#pragma once

#include <Vessa/VessaError.h>
#include <Vessa/VessaExport.h>
#include <Vessa/VessaMessaging.h>
#include <Vessa/VessaTypes.h>

#include <string>
#include <vector>

namespace Vessa {

// Owned by the database. No lock of its own: callers hold the database's
// access lock while they use a queue.
class VESSA_EXPORT Queue : public Sender {
public:
    // What a queue accepts as main files.
    enum SubmitMode : int {
        kSubmitSingleFile = 0,     // one main file per submission
        kSubmitMultipleFiles = 1,  // several main files per submission
        kSubmitRunList = 2         // a run list and auxiliary files
    };

    Queue(const std::string& queueID, DatabaseID databaseID);
    ~Queue() override;

    // The ID given to the constructor.
    virtual DatabaseID GetDatabaseID() const;
    // Sorts a separation list in place; the base leaves it as it is.
    virtual void SortSeparations(std::vector<uni16string>& separations) const;

    const std::string& GetQueueID() const { return queueID_; }
    uni16string GetName() { return GetNameSelf(); }
    std::vector<uni16string> GetEnabledUsers() { return GetEnabledUsersSelf(); }
    uni16string GetType() { return GetTypeSelf(); }
    std::vector<std::string> GetAuxQueues() { return GetAuxQueuesSelf(); }
    SubmitMode GetSubmitMode() { return GetSubmitModeSelf(); }
    uni16string GetMainFileFilter() { return GetMainFileFilterSelf(); }
    VessaError GetParameters(const std::vector<std::string>& languages, ParametersPtr& parameters) {
        return GetParametersSelf(languages, parameters);
    }
    // With the user's languages.
    VessaError GetParameters(ParametersPtr& parameters);

    // A new submission to this queue, already subscribed to it.
    SubmitJobPtr CreateSubmitJob();

    // Sends "Vzqc" at once.
    void BroadcastModified() const;

protected:
    virtual uni16string GetNameSelf() = 0;
    virtual std::vector<uni16string> GetEnabledUsersSelf();
    virtual uni16string GetTypeSelf() = 0;
    virtual std::vector<std::string> GetAuxQueuesSelf() = 0;
    virtual SubmitMode GetSubmitModeSelf() = 0;
    virtual uni16string GetMainFileFilterSelf() = 0;
    virtual SubmitJobPtr CreateSubmitJobSelf() = 0;
    virtual VessaError GetParametersSelf(const std::vector<std::string>& languages,
                                         ParametersPtr& parameters);

private:
    std::string queueID_;
    DatabaseID databaseID_;
};

}  // namespace Vessa
