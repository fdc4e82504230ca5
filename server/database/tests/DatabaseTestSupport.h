// Helpers shared by the database tests: a message counter and a database built against the
// scripted services.
#pragma once

#include "FakeInstallation.h"

#include <database/DV_TDatabase.h>

#include <Vessa/VessaMessaging.h>

#include <KelSys/BroadcastParameter.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace DatabaseTest {

class MessageCounter : public Vessa::Receiver {
public:
    // Returns zero for a code never received.
    uint32_t Count(Vessa::MessageCode code) const {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = mCounts.find(code);
        return it == mCounts.end() ? 0 : it->second;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCounts.clear();
    }

protected:
    // Each message is counted under the mutex, so Count and Clear see whole updates; the answer is
    // true for every message.
    bool ListenToMessageSelf(const Vessa::Sender*, Vessa::MessageCode code,
                             KelSys::BroadcastParameter*) override {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mCounts[code];
        return true;
    }

private:
    // Mutable so that the const Count can lock it.
    mutable std::mutex mMutex;
    std::map<Vessa::MessageCode, uint32_t> mCounts;
};

// Registers a fresh counter with the sender and returns it for the test to query.
inline std::shared_ptr<MessageCounter> Listen(Vessa::Sender& sender) {
    auto counter = std::make_shared<MessageCounter>();
    sender.AddReceiver(counter);
    return counter;
}

// Databases are reference counted objects; tests keep them in a unique_ptr.
inline std::unique_ptr<DV_TDatabase> MakeDatabase(uint32_t maximum = 0,
                                                  std::optional<NQ_TURL> spool = std::nullopt) {
    // The defaults are a maximum of 0 and no spool folder. Tests pass a spool URL only where spool
    // handling is checked.
    return std::make_unique<DV_TDatabase>(maximum, spool);
}

// Job IDs in arrival-list order, which the loading tests show runs from oldest to newest.
inline std::vector<std::string> ArrivalIDs(const DV_TDatabase& database) {
    std::vector<std::string> ids;
    for (Vessa::Job* job : database.GetArrivalList()) ids.push_back(job->GetJobID());
    return ids;
}

}  // namespace DatabaseTest
