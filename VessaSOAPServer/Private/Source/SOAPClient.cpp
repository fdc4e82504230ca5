#include <VessaSOAPServer/SOAPClient.h>

#include <VessaSOAPServer/SOAPAccessRights.h>
#include <VessaSOAPServer/SOAPOperation.h>

#include <KelSys/DateTime.h>
#include <KelSys/DebugLog.h>
#include <Vessa/Job.h>
#include <Vessa/JobCollection.h>

#include <uuid/uuid.h>

namespace Vessa {

namespace {

constexpr char kUnit[] = "VessaSOAPServer/Private/Source/ClientFunctions";

Job* JobOf(KelSys::BroadcastParameter* parameter) {
    auto* payload = dynamic_cast<JobParameter*>(parameter);
    return payload != nullptr ? payload->GetValue() : nullptr;
}

}  // namespace

SOAPClient::SOAPClient() : clientID_(MakeClientID()), lastAccess_(0) {}

SOAPClient::SOAPClient(const KelNet::InternetAddress& peer, const uni16string& userName)
    : clientID_(MakeClientID()), peer_(peer), userName_(userName), lastAccess_(Now()) {}

SOAPClient::~SOAPClient() {
    try {
        jobFilter_.reset();
        jobCollection_.reset();
        if (loggedIn_) {
            loggedIn_ = false;
            GetAccessRights().Logout(clientID_, peer_, userName_);
        }
    } catch (...) {
        KelSys::DebugLog::Log(kSOAPLogCategory, 0, kUnit, __LINE__,
                              "ERROR: Logout of client %s failed",
                              ClientIDForLog(clientID_).c_str());
    }
}

std::string SOAPClient::MakeClientID() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37] = {};
    uuid_unparse_lower(uuid, text);
    return std::string(text);
}

std::uint32_t SOAPClient::Now() {
    return static_cast<std::uint32_t>(KelSys::DateTime::Now().GetEpochTime());
}

void SOAPClient::SetJobFilter(std::unique_ptr<SOAPJobFilter> filter) {
    // The collection is made and started before this context's mutex is taken: the
    // collection sends under its own lock and this context takes its mutex when it hears.
    JobCollectionPtr collection = filter ? filter->MakeJobCollection() : JobCollectionPtr();
    JobCollectionPtr previous;
    {
        KelSys::MutexGuard guard(mutex_);
        previous = std::move(jobCollection_);
        jobFilter_ = std::move(filter);
        jobCollection_ = collection;
    }
    if (previous) previous->RemoveReceiver(GetReceiver());
    // The collection relays the changes of every job it follows, so the context does not
    // subscribe to the jobs themselves: each change is heard once and lands in one answer.
    if (collection) collection->AddReceiver(GetReceiver());
}

SOAPClient::Changes SOAPClient::TakeChanges(std::uint32_t now) {
    Changes changes;
    KelSys::MutexGuard guard(mutex_);
    lastAccess_.store(now);
    changes.queuesHaveChanged = queuesChanged_;
    queuesChanged_ = false;
    changes.changedJobIDs.swap(changedJobIDs_);
    changedJobIDSet_.clear();
    return changes;
}

void SOAPClient::MarkQueuesChanged() {
    KelSys::MutexGuard guard(mutex_);
    queuesChanged_ = true;
}

void SOAPClient::RecordJob(Job* job) {
    if (job == nullptr) return;
    if (jobFilter_ && !jobFilter_->Matches(job)) return;
    if (changedJobIDSet_.insert(job->GetJobID()).second) {
        changedJobIDs_.push_back(job->GetJobID());
    }
}

bool SOAPClient::ListenToMessageSelf(const Sender* origin, MessageCode code,
                                     KelSys::BroadcastParameter* parameter) {
    if (code == kJobJoinedCollectionMessage || code == kJobLeftCollectionMessage) {
        Job* job = JobOf(parameter);
        KelSys::MutexGuard guard(mutex_);
        RecordJob(job);
    } else if (code == kJobChangedMessage) {
        // The job is the origin also when the collection relays the message.
        Job* job = dynamic_cast<Job*>(const_cast<Sender*>(origin));
        KelSys::MutexGuard guard(mutex_);
        RecordJob(job);
    }
    return true;
}

}  // namespace Vessa
