/*
 * Drives the queue operations of the SOAP service end to end. Each test stores queues in the
 * fixture's test database through AddQueue, sends SOAP calls to the running service's port and
 * reads the parsed answers. Before every test the fixture logs in alice and bob, so their client
 * IDs are ready for Call, which puts the ClientID member before the operation's own members. The
 * tests cover visibility, the queue structure, the full parameter form and separation sorting,
 * each checked against exact answer members and error codes.
 */
#include <KelSOAP_Server/SOAPLogText.h>
#include "SOAPTestHelpers.h"
#include "TestParameters.h"

#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/TextFunctions.h>

#include <functional>
#include <string>
#include <vector>

namespace SOAPTest {
namespace {

// Collects the QueueID of every element of the answer's Queues array, in answer order. An empty
// array gives an empty vector, so a refused call compares equal to {}.
std::vector<std::string> QueueIDs(const SOAPAnswer& answer) {
    std::vector<std::string> out;
    const KelSOAP::SOAPArray& queues = answer.Answer().getArray("Queues");
    for (unsigned int i = 0; i < queues.getNumberOfElements(); ++i) {
        out.push_back(queues.getStruct(i).getString("QueueID"));
    }
    return out;
}

// Gives the same member text as StringArrayMember for the same name and values.
std::string UniArrayMember(const std::string& name, const std::vector<std::string>& values) {
    return StringArrayMember(name, values);
}

class QueueOperationsTest : public SOAPServiceTest {
protected:
    // The base SetUp must run first so the service and database exist before the logins. An empty
    // client ID from either login is a fatal failure here, so the test body is skipped.
    void SetUp() override {
        SOAPServiceTest::SetUp();
        alice_ = Login("alice", "alice-pw");
        bob_ = Login("bob", "bob-pw");
        ASSERT_FALSE(alice_.empty());
        ASSERT_FALSE(bob_.empty());
    }
    void TearDown() override {
        // Clears the super-user client ID before the base teardown, so an ID that a test made
        // super-user, as Visibility does, is not one in the next test.
        Vessa::SetSuperUserClientID(std::string());
        SOAPServiceTest::TearDown();
    }

    // The queue's name defaults to the UTF-16 form of its ID, and setup may change any field after
    // that. A failed add marks the test failed, but being an ASSERT inside a helper it returns
    // only from this helper.
    void AddQueue(const std::string& id, const std::function<void(TestQueueData&)>& setup = {}) {
        TestQueueData data;
        data.name = KelSys::FromUTF8(id);
        if (setup) setup(data);
        ASSERT_TRUE(Database().AddTestQueue(id, data));
    }

    SOAPAnswer Call(const std::string& operation, const std::string& members,
                    const std::string& clientID) {
        // ClientID is always written first, then members as given; an empty clientID still sends
        // an empty ClientID member.
        return CallSOAP(Port(), operation, StringMember("ClientID", clientID) + members);
    }

    std::string alice_;
    std::string bob_;
};

TEST_F(QueueOperationsTest, Visibility) {
    AddQueue("Open");
    // enabledUsers limits a queue to the listed user names; a queue without them, like Open, is
    // listed for every logged-in client.
    AddQueue("Pair", [](TestQueueData& d) { d.enabledUsers = {u"carol", u"bob"}; });
    AddQueue("AliceOnly", [](TestQueueData& d) { d.enabledUsers = {u"Alice"}; });
    struct Case {
        std::string clientID;
        std::vector<std::string> expected;
    };
    // Expected lists follow queue ID order. Bob sees Open and Pair, and the name match is exact in
    // letter case, so alice does not see AliceOnly.
    const std::vector<Case> cases = {
        {alice_, {"Open"}},  // "Alice" differs in letter case
        {bob_, {"Open", "Pair"}},
        {"super-user-id", {"Open"}},  // not the super-user while the setting is unset
    };
    for (const Case& c : cases) {
        const SOAPAnswer answer = Call("GetQueueList", "", c.clientID);
        // While no super-user ID is set, this unissued ID is refused with 100 and its answer
        // carries no queues, so it skips the MessageType check the other cases make.
        if (c.clientID == "super-user-id") {
            EXPECT_EQ(answer.Error(), 100);
            EXPECT_TRUE(QueueIDs(answer).empty());
            continue;
        }
        EXPECT_EQ(answer.Answer().getString("MessageType"), "QueueListAnswer");
        EXPECT_EQ(answer.Error(), -1);
        EXPECT_EQ(QueueIDs(answer), c.expected) << c.clientID;
    }
    // Once set, the same ID sees every queue, including ones whose enabled users leave it out; an
    // empty ClientID is still refused, with 600.
    Vessa::SetSuperUserClientID("super-user-id");
    EXPECT_EQ(QueueIDs(Call("GetQueueList", "", "super-user-id")),
              (std::vector<std::string>{"AliceOnly", "Open", "Pair"}));
    EXPECT_EQ(Call("GetQueueList", "", "").Error(), 600);
}

TEST_F(QueueOperationsTest, QueueStructAndSubmitModes) {
    // Mode 7 is outside the three named modes and is expected to be reported as
    // AcceptMultipleFiles, the same as mode 1.
    const std::vector<std::pair<int, std::string>> modes = {{0, "NoSupportForMultipleFiles"},
                                                            {1, "AcceptMultipleFiles"},
                                                            {2, "RunListAndAuxiliaryFiles"},
                                                            {7, "AcceptMultipleFiles"}};
    for (const auto& [mode, name] : modes) {
        // The mode is copied under a new name because a structured binding cannot be captured by a
        // lambda in C++17. The queue IDs become Q0, Q1, Q2 and Q7.
        AddQueue("Q" + std::to_string(mode), [&, mode = mode](TestQueueData& d) {
            d.submitMode = static_cast<Vessa::Queue::SubmitMode>(mode);
            d.type = u"Proof";
            d.mainFileFilter = u"*.pdf";
            if (mode == 2) d.auxQueues = {"Q0", "Q1"};
        });
    }
    const SOAPAnswer answer = Call("GetQueueList", "", alice_);
    const KelSOAP::SOAPArray& queues = answer.Answer().getArray("Queues");
    ASSERT_EQ(queues.getNumberOfElements(), modes.size());
    // Index i lines up with modes[i] only because the list comes back in queue ID order, Q0 < Q1 <
    // Q2 < Q7. QueueName equals the UTF-16 QueueID because AddQueue derived the name from the ID.
    for (unsigned int i = 0; i < modes.size(); ++i) {
        const KelSOAP::SOAPStruct& queue = queues.getStruct(i);
        EXPECT_EQ(queue.getString("SubmitMode"), modes[i].second);
        EXPECT_EQ(queue.getUni16String("QueueType"), u"Proof");
        EXPECT_EQ(queue.getUni16String("MainFileFilter"), u"*.pdf");
        EXPECT_EQ(queue.getUni16String("QueueName"), KelSys::FromUTF8(queue.getString("QueueID")));
    }
    // Q0 sends an empty AuxiliaryQueues array rather than leaving it out. Index 2 is Q2, the one
    // mode-2 queue, whose second auxiliary queue is Q1.
    EXPECT_EQ(queues.getStruct(0).getArray("AuxiliaryQueues").getNumberOfElements(), 0u);
    EXPECT_EQ(queues.getStruct(2).getArray("AuxiliaryQueues").getString(1), "Q1");
}

TEST_F(QueueOperationsTest, GetQueueParametersFullForm) {
    AddQueue("Params", [](TestQueueData& d) {
        d.parameters = ParametersFromJson(EveryEditTypeParametersJson());
    });
    AddQueue("Hidden", [](TestQueueData& d) {
        d.enabledUsers = {u"bob"};
        d.parameters = ParametersFromJson(EveryEditTypeParametersJson());
    });
    AddQueue("Failing", [](TestQueueData& d) { d.parametersResult = kWorkflowSystemUnreachable; });
    AddQueue("Empty");

    // This Params answer is kept for the log-masking check at the end of the test.
    const SOAPAnswer answer = Call("GetQueueParameters", StringMember("QueueID", "Params"), alice_);
    ASSERT_TRUE(answer.HasAnswer());
    EXPECT_EQ(answer.Answer().getString("MessageType"), "QueueParametersAnswer");
    EXPECT_EQ(answer.Error(), -1);
    const KelSOAP::SOAPArray& groups =
        answer.Answer().getStruct("QueueParameters").getArray("Groups");
    // The first group holds six parameters. The first checks that markup characters in a value
    // come back intact and that its no-trimming flag is sent. The fifth carries two predefined
    // values, and the sixth is a password whose value is sent as it is.
    ASSERT_EQ(groups.getNumberOfElements(), 2u);
    EXPECT_EQ(groups.getStruct(0).getString("GroupID"), "General");
    EXPECT_EQ(groups.getStruct(0).getUni16String("GroupName"), u"General settings");
    const KelSOAP::SOAPArray& general = groups.getStruct(0).getArray("GroupParameters");
    ASSERT_EQ(general.getNumberOfElements(), 6u);
    EXPECT_EQ(general.getStruct(0).getUni16String("ParameterValue"), u"A <b>&");
    EXPECT_TRUE(general.getStruct(0).hasParameter("ParameterNoTrimmingFlag"));
    EXPECT_EQ(general.getStruct(4).getArray("ParameterPredefinedValues").getNumberOfElements(), 2u);
    EXPECT_EQ(general.getStruct(5).getString("ParameterType"), "Password");
    EXPECT_EQ(general.getStruct(5).getUni16String("ParameterValue"), u"pw-1");
    // The second group's third parameter is an array, checked by its ArrayID and its two member
    // parameters.
    const KelSOAP::SOAPStruct& screens =
        groups.getStruct(1).getArray("GroupParameters").getStruct(2).getStruct("ParameterArray");
    EXPECT_EQ(screens.getString("ArrayID"), "ScreenRows");
    EXPECT_EQ(screens.getArray("ArrayParameters").getNumberOfElements(), 2u);

    struct Case {
        std::string queueID;
        std::string clientID;
        int error;
        bool parameters;
    };
    // Hidden is answered for alice exactly as the unknown Nowhere is. A queue whose parameter
    // lookup fails gives 100, one without parameters gives no QueueParameters and no error, and a
    // call without a ClientID gives 600.
    const std::vector<Case> cases = {
        {"Hidden", alice_, -1, false},  // not visible: as unknown
        {"Hidden", bob_, -1, true},      {"Nowhere", alice_, -1, false},
        {"Failing", alice_, 100, false}, {"Empty", alice_, -1, false},
        {"Params", "", 600, false},
    };
    for (const Case& c : cases) {
        const SOAPAnswer result =
            Call("GetQueueParameters", StringMember("QueueID", c.queueID), c.clientID);
        ASSERT_TRUE(result.HasAnswer());
        EXPECT_EQ(result.Error(), c.error) << c.queueID;
        EXPECT_EQ(result.Answer().hasParameter("QueueParameters"), c.parameters) << c.queueID;
    }
    // Leaving out QueueID altogether gives error 1 rather than the empty unknown-queue answer.
    EXPECT_EQ(Call("GetQueueParameters", "", alice_).Error(), 1);

    // The password value travels as it is; only the logged form of the answer hides it.
    const std::string& body = answer.http.body;
    ASSERT_NE(body.find("pw-1"), std::string::npos);
    // The 210mm check shows that the masking leaves the other parameter values readable.
    const std::string logged = KelSOAP::MaskSOAPTextForLog(body);
    EXPECT_EQ(logged.find("pw-1"), std::string::npos);
    EXPECT_NE(logged.find("210mm"), std::string::npos);
}

TEST_F(QueueOperationsTest, SortSeparationList) {
    AddQueue("Plain");
    AddQueue("Sorted", [](TestQueueData& d) { d.sortSeparations = true; });
    // Yellow, Black, Cyan is out of alphabetical order, so the sorted queue's answer must differ
    // from the plain one.
    const std::string list = UniArrayMember("JobSeparationList", {"Yellow", "Black", "Cyan"});
    // Calls SortSeparationList with no ClientID member; this operation answers without a client.
    auto sorted = [&](const std::string& queueID) {
        return CallSOAP(Port(), "SortSeparationList", StringMember("QueueID", queueID) + list);
    };
    auto texts = [](const SOAPAnswer& answer) {
        std::vector<std::u16string> out;
        const KelSOAP::SOAPArray& array = answer.Answer().getArray("SortedSeparationList");
        for (unsigned int i = 0; i < array.getNumberOfElements(); ++i) {
            out.push_back(array.getUni16String(i));
        }
        return out;
    };
    // Plain returns the list in the order sent, while Sorted, with sortSeparations set, returns it
    // in alphabetical order.
    const SOAPAnswer plain = sorted("Plain");
    ASSERT_TRUE(plain.HasAnswer());
    EXPECT_EQ(plain.Answer().getString("MessageType"), "SortSeparationListAnswer");
    EXPECT_EQ(texts(plain), (std::vector<std::u16string>{u"Yellow", u"Black", u"Cyan"}));
    EXPECT_EQ(texts(sorted("Sorted")), (std::vector<std::u16string>{u"Black", u"Cyan", u"Yellow"}));

    // An unknown queue or a missing JobSeparationList still gets HTTP 200, but the response holds
    // no Answer at all.
    const SOAPAnswer unknown = sorted("Nowhere");
    EXPECT_EQ(unknown.http.status, 200);
    EXPECT_FALSE(unknown.HasAnswer());
    const SOAPAnswer noList =
        CallSOAP(Port(), "SortSeparationList", StringMember("QueueID", "Plain"));
    EXPECT_EQ(noList.http.status, 200);
    EXPECT_FALSE(noList.HasAnswer());
}

}  // namespace
}  // namespace SOAPTest
