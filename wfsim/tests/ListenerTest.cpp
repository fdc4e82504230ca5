/*
 * Tests the event-broker listener against the broker run by the fixture's sim. Each test builds a
 * listener, adds filter dictionaries and installs Recorder::Handler with a Recorder as context,
 * then publishes events and checks which events reach the recorder, in what order and when. The
 * Recorder is the state shared between the delivering side and the test thread: Handler appends
 * under a mutex, WaitFor blocks the test until enough events are in, and Hold can freeze delivery
 * at the handler. Other tests stop and start the broker, destroy listeners or let a handler delete
 * its own listener, then check that delivery ends as expected.
 */
#include "SimFixture.h"

#include <Cardo/EB_TListener.h>
#include <Slatewrap/TD_TTodoWrapper.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Lets filters and events be written inline as literal pairs: each key becomes an NQ_TString and
// each value goes through Text, added in the given order.
NQ_TDict Dict(std::initializer_list<std::pair<const char*, const char*>> entries) {
    NQ_TDict dict;
    for (const auto& [key, value] : entries) dict.Add(NQ_TString(key), Text(value));
    return dict;
}

// The job database's seven filters.
std::vector<NQ_TDict> DatabaseFilters() {
    // The order matters: index 3, the four-entry checkpoint filter, is reused alone by a later
    // test. A filter with several entries matches only when every entry is present with the same
    // text. The first test shows this: QueueSystem with Operation Hold is not delivered. Both
    // spellings of the container server type are listed because matching is case-sensitive, as the
    // undelivered "containerserver" case checks.
    return {
        Dict({{"Type", "TaskManager"}}),
        Dict({{"Type", "TicketServer"}}),
        Dict({{"Type", "QueueSystem"}, {"Operation", "ChangePriority"}}),
        Dict({{"Type", "ElemServer"},
              {"TodoType", "CheckPoint"},
              {"Operation", "Added"},
              {"ElemType", "todo"}}),
        Dict({{"Type", "Containerserver"}}),
        Dict({{"Type", "ContainerServer"}}),
        Dict({{"Type", "TemplateNames"}, {"Action", "UserTemplateNamesChanged"}}),
    };
}

// Collects delivered events so that the test thread can wait for them and read them while delivery
// goes on. Hold lets a test stall the handler before the event is stored.
class Recorder {
public:
    // Matches the listener's callback signature, with context being the Recorder passed to
    // SetHandler. While held, the call blocks inside the wait, so the event is recorded only after
    // release. The notify after the lock scope wakes WaitFor callers.
    static void Handler(const NQ_TDict& event, void* context) {
        auto* self = static_cast<Recorder*>(context);
        {
            std::unique_lock<std::mutex> lock(self->mMutex);
            // The predicate is checked again on every wakeup, so notifications sent for WaitFor
            // never release a held handler early.
            self->mChanged.wait(lock, [&] { return !self->mHeld; });
            self->mEvents.push_back(event);
        }
        self->mChanged.notify_all();
    }

    // Returns a copy taken under the lock, so callers can iterate over it while further events are
    // appended.
    std::vector<NQ_TDict> Events() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    size_t Count() const { return Events().size(); }
    // Returns false if fewer than n events arrived within ms milliseconds. Since it checks for at
    // least n, extra events still count as success, and tests check for extras separately.
    bool WaitFor(size_t n, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return mEvents.size() >= n; });
    }
    // Hold(true) makes every later Handler call wait. Hold(false) releases the waiting call and
    // all following ones, and the notify_all lets an already blocked handler recheck mHeld.
    void Hold(bool held) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mHeld = held;
        }
        mChanged.notify_all();
    }

private:
    // Mutable so that the const Events can lock it.
    mutable std::mutex mMutex;
    // One condition variable serves both waits, a held handler and WaitFor, which is why every
    // change uses notify_all.
    std::condition_variable mChanged;
    std::vector<NQ_TDict> mEvents;
    bool mHeld = false;
};

// Yields "?" when Tag is missing or not text, so such an event compares unequal to any expected
// tag instead of throwing.
std::string Tag(const NQ_TDict& event) {
    const auto* tag = event["Tag"].TryCast<NQ_TString>();
    return tag ? tag->Utf8() : std::string("?");
}

}  // namespace

// Twelve cases are published, of which seven match a filter, and one more event goes through the
// control service, so exactly eight tags are expected: t1 to t7, then t8, in publishing order.
TEST_F(SimFixture, ListenerReceivesExactlyTheMatchingEventsOnceInOrder) {
    Recorder recorder;
    // Held through unique_ptr so that it can be destroyed partway through the test with reset.
    auto listener = std::make_unique<EB_TListener>(NQ_TString(""));
    for (const auto& filter : DatabaseFilters()) listener->AddFilter(filter);
    listener->SetHandler(&Recorder::Handler, &recorder);

    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> entries;
        bool delivered;
    } cases[] = {
        {{{"Type", "TaskManager"}, {"Operation", "Create"}, {"Tag", "t1"}}, true},
        {{{"Type", "TicketServer"}, {"Operation", "TicketCreated"}, {"Tag", "t2"}}, true},
        {{{"Type", "QueueSystem"}, {"Operation", "ChangePriority"}, {"Tag", "t3"}}, true},
        {{{"Type", "QueueSystem"}, {"Operation", "Hold"}, {"Tag", "no1"}}, false},
        {{{"Type", "ElemServer"},
          {"TodoType", "CheckPoint"},
          {"Operation", "Added"},
          {"ElemType", "todo"},
          {"Tag", "t4"}},
         true},
        {{{"Type", "ElemServer"},
          {"TodoType", "Approval"},
          {"Operation", "Added"},
          {"ElemType", "todo"},
          {"Tag", "no2"}},
         false},
        {{{"Type", "Containerserver"}, {"Tag", "t5"}}, true},
        {{{"Type", "ContainerServer"}, {"Tag", "t6"}}, true},
        {{{"Type", "containerserver"}, {"Tag", "no3"}}, false},
        {{{"Type", "TemplateNames"}, {"Action", "UserTemplateNamesChanged"}, {"Tag", "t7"}}, true},
        {{{"Type", "TemplateNames"}, {"Tag", "no4"}}, false},
        {{{"Type", "HistoryServer"}, {"Tag", "no5"}}, false},
    };
    // Built from the same dictionaries in publishing order, so a reordered, missing or repeated
    // delivery makes the later comparison fail.
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        sim->Publish(Dict(c.entries));
        if (c.delivered) expected.push_back(Tag(Dict(c.entries)));
    }
    // Also through the control service, as a test client would.
    auto control = Client("SimControl");
    control->RPC(NQ_TString("Publish"), NQ_TAny(Dict({{"Type", "TaskManager"}, {"Tag", "t8"}})));
    expected.push_back("t8");

    // WaitFor only proves that at least eight events arrived. The pause afterwards lets any
    // wrongly matched event show up before the full tag list is compared.
    ASSERT_TRUE(recorder.WaitFor(expected.size()));
    // Nothing beyond the expected ones turns up later.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> got;
    for (const auto& event : recorder.Events()) got.push_back(Tag(event));
    EXPECT_EQ(got, expected);

    // After destruction, the recorder count must stay fixed even when a matching event is
    // published.
    listener.reset();
    const size_t atDestruction = recorder.Count();
    sim->Publish(Dict({{"Type", "TaskManager"}, {"Tag", "late"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder.Count(), atDestruction);
    // Polled, because the broker's own listener count, read from its dump as Broker.Listeners, may
    // drop to zero only after the listener object is gone.
    EXPECT_TRUE(Eventually([&] {
        const NQ_TDict dump = sim->Dump();
        return NQ_DYNAMIC_CAST(NQ_TUInt32, NQ_DYNAMIC_CAST(NQ_TDict, dump["Broker"])["Listeners"])
                   .Value() == 0;
    }));
}

TEST_F(SimFixture, CheckpointEventCarriesTheTodoWrapper) {
    Recorder recorder;
    EB_TListener listener(NQ_TString(""));
    listener.AddFilter(DatabaseFilters()[3]);
    listener.SetHandler(&Recorder::Handler, &recorder);

    NQ_TDict event = Dict({{"Type", "ElemServer"},
                           {"TodoType", "CheckPoint"},
                           {"Operation", "Added"},
                           {"ElemType", "todo"},
                           {"TypeID", "T-1001"},
                           {"TodoID", "TD-7"}});
    // Added separately because Dict only produces text values.
    event.Add(NQ_TString("ID"),
              NQ_TAny(TD_TTodoWrapper(NQ_TString("CheckPoint"), NQ_TString("Plates OK to burn?"),
                                      NQ_TUserInfo(NQ_TString("petra"), NQ_TString("127.0.0.1")))));
    sim->Publish(event);
    ASSERT_TRUE(recorder.WaitFor(1));
    const NQ_TDict got = recorder.Events()[0];
    // NQ_DYNAMIC_CAST throws NQ_EException on a class mismatch, so the value has to arrive as a
    // TD_TTodoWrapper.
    const TD_TTodoWrapper& todo = NQ_DYNAMIC_CAST(TD_TTodoWrapper, got["ID"]);
    EXPECT_EQ(todo.getType(), NQ_TString("CheckPoint"));
    EXPECT_EQ(todo.getSubject(), NQ_TString("Plates OK to burn?"));
    EXPECT_TRUE(todo.getReceiver() == NQ_TUserInfo(NQ_TString("petra"), NQ_TString("127.0.0.1")));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, got["TodoID"]), NQ_TString("TD-7"));
}

// An event that matches before any handler is set is kept and handed over once SetHandler is
// called, not dropped.
TEST_F(SimFixture, EventsWaitForTheHandler) {
    Recorder recorder;
    EB_TListener listener(NQ_TString("late handler"));
    listener.AddFilter(Dict({{"Type", "TaskManager"}}));
    sim->Publish(Dict({{"Type", "TaskManager"}, {"Tag", "early"}}));
    // Gives the broker time to deliver. With no handler, nothing may reach the recorder.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.Count(), 0u);
    listener.SetHandler(&Recorder::Handler, &recorder);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(Tag(recorder.Events()[0]), "early");
}

// While the handler is blocked at the first event, the publisher must still finish 3000 publishes.
// After release, every event must arrive in order and the listener must still be connected.
TEST_F(SimFixture, StalledListenerDoesNotSlowThePublisher) {
    Recorder recorder;
    // Held before SetHandler, so even the very first delivery blocks.
    recorder.Hold(true);
    EB_TListener listener(NQ_TString("stalled"));
    listener.AddFilter(Dict({{"Type", "TaskManager"}}));
    listener.SetHandler(&Recorder::Handler, &recorder);

    constexpr int kEvents = 3000;
    auto publishing = std::async(std::launch::async, [&] {
        for (int i = 0; i < kEvents; ++i) {
            NQ_TDict event = Dict({{"Type", "TaskManager"}});
            // The tag is the decimal index, so the order check can compare against
            // std::to_string(i).
            event.Add(NQ_TString("Tag"), NQ_TAny(NQ_TString(std::to_string(i))));
            sim->Publish(event);
        }
    });
    // The publisher finishes while the handler still holds the first event.
    ASSERT_EQ(publishing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Zero because the first event is stuck in Handler before push_back.
    EXPECT_EQ(recorder.Count(), 0u);
    recorder.Hold(false);
    ASSERT_TRUE(recorder.WaitFor(kEvents, 60000));
    const auto events = recorder.Events();
    // WaitFor guarantees at least kEvents entries, so events[i] is in range. ASSERT stops at the
    // first mismatch rather than reporting thousands.
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(Tag(events[i]), std::to_string(i));
    EXPECT_TRUE(listener.IsConnected());
}

// The constructor contacts the broker immediately: it throws NQ_EException while the broker is
// stopped and succeeds after it is started again.
TEST_F(SimFixture, ListenerThrowsWhenTheBrokerIsUnreachable) {
    ASSERT_TRUE(sim->StopService("EventBroker"));
    EXPECT_THROW(EB_TListener(NQ_TString("")), NQ_EException);
    ASSERT_TRUE(sim->StartService("EventBroker"));
    EXPECT_NO_THROW(EB_TListener(NQ_TString("")));
}

TEST_F(SimFixture, StoppingTheBrokerEndsTheStreamsAndItsStartTakesListenersAgain) {
    Recorder before;
    EB_TListener listener(NQ_TString("probe"));
    listener.AddFilter(Dict({{"Type", "TaskManager"}}));
    listener.SetHandler(&Recorder::Handler, &before);
    std::atomic<int> lost{0};
    // A captureless lambda converts to the plain function pointer, with the atomic counter as its
    // context.
    listener.SetDisconnectHandler([](void* context) { ++*static_cast<std::atomic<int>*>(context); },
                                  &lost);
    ASSERT_TRUE(sim->StopService("EventBroker"));
    // Polled because the disconnect notice comes asynchronously after the stop.
    EXPECT_TRUE(Eventually([&] { return lost.load() == 1; }));
    EXPECT_FALSE(listener.IsConnected());
    // Published while stopped: for no one, also not for a listener of later.
    sim->Publish(Dict({{"Type", "TaskManager"}, {"Tag", "meanwhile"}}));
    ASSERT_TRUE(sim->StartService("EventBroker"));
    Recorder after;
    EB_TListener again(NQ_TString("probe"));
    again.AddFilter(Dict({{"Type", "TaskManager"}}));
    again.SetHandler(&Recorder::Handler, &after);
    sim->Publish(Dict({{"Type", "TaskManager"}, {"Tag", "after"}}));
    ASSERT_TRUE(after.WaitFor(1));
    EXPECT_EQ(Tag(after.Events()[0]), "after");
    // The old listener neither reconnects nor receives the events published while the broker was
    // stopped or after it was restarted.
    EXPECT_EQ(before.Count(), 0u);
    // The restart must not fire the disconnect handler a second time.
    EXPECT_EQ(lost.load(), 1);
}

TEST(Cardo, ModuleInitialiserIsRepeatable) {
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_Cardo__());
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_Cardo__());
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_Slatewrap__());
    EXPECT_NE(NQ_TClass::Find("TD_TTodoWrapper"), nullptr);
}

// The handler deletes its own listener from inside the callback. Of two matching events, only the
// first may reach it, and the deletion must not stop the test.
TEST_F(SimFixture, HandlerMayDestroyItsOwnListener) {
    struct Self {
        EB_TListener* listener = nullptr;
        std::atomic<int> calls{0};
    } self;
    // A raw pointer because the handler deletes it and nothing else owns it.
    self.listener = new EB_TListener(NQ_TString(""));
    self.listener->AddFilter(Dict({{"Type", "TaskManager"}}));
    self.listener->SetHandler(
        [](const NQ_TDict&, void* context) {
            auto* s = static_cast<Self*>(context);
            ++s->calls;
            delete s->listener;
        },
        &self);
    sim->Publish(Dict({{"Type", "TaskManager"}}));
    sim->Publish(Dict({{"Type", "TaskManager"}}));
    EXPECT_TRUE(Eventually([&] { return self.calls.load() == 1; }));
    // Leaves time for a second, unwanted call to happen before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(self.calls.load(), 1);
}

// Filter values must be text. An Int8 value makes AddFilter throw NQ_EException.
TEST_F(SimFixture, BrokerRefusesFiltersThatAreNotTexts) {
    EB_TListener listener(NQ_TString(""));
    NQ_TDict filter;
    filter.Add(NQ_TString("Priority"), NQ_TAny(NQ_TInt8(3)));
    EXPECT_THROW(listener.AddFilter(filter), NQ_EException);
}
