// The listener's stream against a broker scripted by the test: frames that hold no event, a
// broken stream, the end of the connection and who is told of it.
#include "FakeEventBroker.h"

#include <Cardo/EB_TListener.h>
#include <KelSys/DebugLog.h>
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TLocator.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace CardoTest {
namespace {

// Sets up once for all tests: NQ_SERVER points at loopback, and a locator on a free port (port 0)
// is made known to NQMWare, so each listener's lookup of "EventBroker" reaches the FakeEventBroker
// its test starts.
class Locator : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("NQ_SERVER", "127.0.0.1", 1);
        // The library's classes are registered before the locator is made.
        __NQ_INITIALIZATION_FUNCTION_Cardo__();
        mLocator = std::make_unique<NQM_TLocator>(0);
        NQM_SetLocatorPort(mLocator->Port());
    }
    void TearDown() override { mLocator.reset(); }

private:
    std::unique_ptr<NQM_TLocator> mLocator;
};

// What the listener's handlers were told, in order.
class Recorder {
public:
    // An event without a text "Tag" is recorded as "?", so an unexpected event still shows up in
    // the order.
    static void OnEvent(const NQ_TDict& event, void* context) {
        auto& self = *static_cast<Recorder*>(context);
        const auto* tag = event["Tag"].TryCast<NQ_TString>();
        self.Record(tag != nullptr ? tag->Utf8() : std::string("?"));
    }
    static void OnDisconnect(void* context) { static_cast<Recorder*>(context)->Record("lost"); }

    // False only when the hang guard runs out first.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, FakeEventBroker::kHangGuard,
                                 [&] { return mSeen.size() >= count; });
    }
    std::vector<std::string> Seen() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSeen;
    }

private:
    void Record(const std::string& what) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mSeen.push_back(what);
        }
        mChanged.notify_all();
    }

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mSeen;
};

NQ_TDict Tagged(const char* tag) {
    NQ_TDict event;
    event["Type"] = NQ_TAny(NQ_TString("TaskManager"));
    event["Tag"] = NQ_TAny(NQ_TString(tag));
    return event;
}

// The filter and both handlers are set before any test sends a frame, so no event or loss can come
// before the handlers are in place.
std::unique_ptr<EB_TListener> Listen(const char* name, Recorder& recorder) {
    auto listener = std::make_unique<EB_TListener>(NQ_TString(name));
    listener->AddFilter(Tagged("filter"));
    listener->SetHandler(&Recorder::OnEvent, &recorder);
    listener->SetDisconnectHandler(&Recorder::OnDisconnect, &recorder);
    return listener;
}

// Each bad frame is followed by a good event; seeing only the good events, in order, shows that
// the stream stays in step after a skipped frame.
TEST(ListenerStream, FramesWithoutAnEventAreSkippedAndTheStreamGoesOn) {
    struct Case {
        const char* what;
        std::string payload;
    };
    // Three ways a payload fails to become an event: not a packed value, a packed value cut short,
    // and a packed value that is no dictionary.
    const std::vector<Case> cases = {
        {"bytes that are no packed value", std::string("\x01\x02garbage", 9)},
        {"a packed value cut short", NQ_PackValue(NQ_TAny(Tagged("cut"))).substr(0, 12)},
        {"a packed value that is no dictionary", NQ_PackValue(NQ_TAny(NQ_TString("text")))},
    };
    FakeEventBroker broker;
    Recorder recorder;
    KelSys::DebugLogCapture capture(0);
    auto listener = Listen("probe", recorder);
    ASSERT_TRUE(broker.WaitForStreams(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        broker.Send(FakeEventBroker::Frame(c.payload));
        broker.SendEvent(Tagged(c.what));
    }
    // Frames are handled in order, so once all three good events are seen every bad frame has been
    // handled too, and the log count below is final.
    ASSERT_TRUE(recorder.WaitFor(cases.size()));
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.what);
    EXPECT_EQ(recorder.Seen(), expected);
    EXPECT_TRUE(listener->IsConnected());
    EXPECT_EQ(capture.Count("Unreadable event from the event broker"), cases.size());
}

TEST(ListenerStream, AnEndedStreamIsToldOnceAfterTheLastEventAndNamesTheListener) {
    struct Case {
        const char* what;
        const char* name;
        std::string ending;  // sent after the last event; empty: the broker closes the stream
        const char* named;   // how the lost-connection line names the listener
    };
    // The last case uses an empty name, so the log names the listener "#1", the ID the fake broker
    // gives its first subscription.
    const std::vector<Case> cases = {
        {"closed by the broker", "probe", "", "Event listener probe lost"},
        {"a frame of no bytes", "probe", FakeEventBroker::Frame(""), "Event listener probe lost"},
        {"a frame longer than any value", "", std::string("\x7f\xff\xff\xff", 4) + "rest",
         "Event listener #1 lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEventBroker broker;
        Recorder recorder;
        KelSys::DebugLogCapture capture(0);
        auto listener = Listen(c.name, recorder);
        ASSERT_TRUE(broker.WaitForStreams(1));
        broker.SendEvent(Tagged("last"));
        if (c.ending.empty())
            broker.CloseStream();
        else
            broker.Send(c.ending);
        ASSERT_TRUE(recorder.WaitFor(2));
        // "lost" must come after "last": the disconnect handler runs after the final event.
        EXPECT_EQ(recorder.Seen(), (std::vector<std::string>{"last", "lost"}));
        EXPECT_FALSE(listener->IsConnected());
        EXPECT_TRUE(capture.Contains(c.named));
        // Destroying the listener after the loss must not report it a second time.
        listener.reset();
        EXPECT_EQ(recorder.Seen().size(), 2u);
    }
}

// A listener destroyed while still connected must report no loss, neither to its handler nor in
// the log.
TEST(ListenerStream, DestroyingTheListenerTellsNoOne) {
    FakeEventBroker broker;
    Recorder recorder;
    KelSys::DebugLogCapture capture(0);
    auto listener = Listen("probe", recorder);
    ASSERT_TRUE(broker.WaitForStreams(1));
    broker.SendEvent(Tagged("one"));
    ASSERT_TRUE(recorder.WaitFor(1));
    listener.reset();
    EXPECT_EQ(recorder.Seen(), std::vector<std::string>{"one"});
    EXPECT_FALSE(capture.Contains("lost its event broker connection"));
}

}  // namespace
}  // namespace CardoTest

// The environment is registered before RUN_ALL_TESTS, so its SetUp runs once before the first test
// and its TearDown once after the last.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CardoTest::Locator());
    return RUN_ALL_TESTS();
}
