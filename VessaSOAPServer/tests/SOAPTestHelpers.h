// Helpers shared by the job service's unit tests.
#pragma once

#include "SOAPTestClient.h"
#include "TestService.h"

#include <VessaSOAPServer/SOAPOperation.h>

#include <KelSOAP/SOAPBody.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSys/DateTime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace SOAPTest {

// Moves the clock behind KelSys::DateTime::Now while it lives.
class ClockShift {
public:
    ClockShift() {
        KelSys::DateTime::SetClockForTesting([this] { return Base() + offsetMs_.load(); });
    }
    ~ClockShift() { KelSys::DateTime::SetClockForTesting({}); }
    ClockShift(const ClockShift&) = delete;
    ClockShift& operator=(const ClockShift&) = delete;

    void AdvanceSeconds(std::int64_t seconds) { offsetMs_ += seconds * 1000; }

private:
    // A fixed start, so that second boundaries do not move under the test.
    std::int64_t Base() const { return base_; }

    const std::int64_t base_ = (std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count() /
                                1000) *
                               1000;
    std::atomic<std::int64_t> offsetMs_{0};
};

// A parsed request body, as the registry hands it to a handler.
inline std::unique_ptr<KelSOAP::SOAPRequest> ParseCall(const std::string& operation,
                                                       const std::string& members) {
    return std::make_unique<KelSOAP::SOAPRequest>(MakeEnvelope(operation, members));
}

// The answer a handler left in a response body, read back from its XML text.
inline std::shared_ptr<KelSOAP::SOAPRequest> ReadBack(const KelSOAP::SOAPBody& response) {
    return std::make_shared<KelSOAP::SOAPRequest>(response.toString());
}

// The service with two users and one login helper.
class SOAPServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::make_unique<TestService>();
        TestUser alice;
        alice.password = u"alice-pw";
        service_->Rights().AddUser(u"alice", alice);
        TestUser bob;
        bob.password = u"bob-pw";
        service_->Rights().AddUser(u"bob", bob);
        TestUser locked;
        locked.password = u"locked-pw";
        locked.loginCode = 100;
        service_->Rights().AddUser(u"locked", locked);
    }
    void TearDown() override { service_.reset(); }

    std::uint16_t Port() const { return service_->Port(); }
    TestDatabase& Database() { return service_->Database(); }

    // Logs in and answers the ClientID (empty on failure).
    std::string Login(const std::string& user, const std::string& password,
                      const std::string& extra = std::string()) {
        const SOAPAnswer answer =
            CallSOAP(Port(), "CreateClientContext",
                     StringMember("Application", "unit-test") + extra, user, password);
        if (!answer.HasAnswer() || answer.Error() != -1) return std::string();
        return answer.Answer().getStruct("ClientContext").getString("ClientID");
    }

    SOAPAnswer Check(const std::string& clientID) {
        return CallSOAP(Port(), "CheckClientContext", StringMember("ClientID", clientID));
    }

    // The changed job IDs of one CheckClientContext (empty when none; fails the test when
    // the answer has no "Changes").
    std::vector<std::string> ChangedJobs(const std::string& clientID,
                                         bool* queuesChanged = nullptr) {
        const SOAPAnswer answer = Check(clientID);
        std::vector<std::string> ids;
        if (!answer.HasAnswer() || !answer.Answer().hasParameter("Changes")) {
            ADD_FAILURE() << "no Changes: " << answer.http.statusLine << " " << answer.http.body;
            return ids;
        }
        const KelSOAP::SOAPStruct& changes = answer.Answer().getStruct("Changes");
        if (queuesChanged != nullptr) *queuesChanged = changes.getBoolean("QueuesHaveChanged");
        if (changes.hasParameter("JobIDList")) {
            const KelSOAP::SOAPArray& list = changes.getArray("JobIDList");
            for (unsigned int i = 0; i < list.getNumberOfElements(); ++i) {
                ids.push_back(list.getString(i));
            }
        }
        return ids;
    }

    std::unique_ptr<TestService> service_;
};

}  // namespace SOAPTest
