/*
 * Queue is a base class for a submission target identified by queue ID and database ID.
 * CreateSubmitJob gets a submission from the hook and starts it, and BroadcastModified always
 * sends kQueueChangedMessage with no parameter.
 */
#include <Vessa/Queue.h>

#include <Vessa/SubmitJob.h>

#include <KelSys/LocalizationSupport.h>

namespace Vessa {

Queue::Queue(const std::string& queueID, DatabaseID databaseID)
    : queueID_(queueID), databaseID_(databaseID) {}

Queue::~Queue() = default;

DatabaseID Queue::GetDatabaseID() const {
    return databaseID_;
}

// The fallback leaves the order of the separations unchanged.
void Queue::SortSeparations(std::vector<uni16string>&) const {}

VessaError Queue::GetParameters(ParametersPtr& parameters) {
    return GetParametersSelf(KelSys::LocalizationSupport::GetUserLanguagesVector(), parameters);
}

// Start subscribes the submission to this queue's messages, so it learns when the queue is
// deleted. A null result from the hook is returned without being started.
SubmitJobPtr Queue::CreateSubmitJob() {
    SubmitJobPtr submission = CreateSubmitJobSelf();
    if (submission) {
        submission->Start();
    }
    return submission;
}

void Queue::BroadcastModified() const {
    DoSendMessage(kQueueChangedMessage, nullptr);
}

std::vector<uni16string> Queue::GetEnabledUsersSelf() {
    return {};
}

// Returns a null pointer with kNoError to mean there are no parameters.
VessaError Queue::GetParametersSelf(const std::vector<std::string>&, ParametersPtr& parameters) {
    parameters.reset();
    return kNoError;
}

}  // namespace Vessa
