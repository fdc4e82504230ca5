/*
 * Checks SelectLoop, which is given pairs of a DNS-SD service reference and its socket. On each
 * timer tick it selects over the watched sockets and processes one reply for the ready reference
 * with the lowest socket number. A fake library supplies the replies, which are posted by hand and
 * counted as pending or delivered. ManualLoop runs a tick on the test thread, while Start ticks on
 * another thread that must cope with the loop being deleted from inside a reply callback.
 */
#include <KelNet/SelectLoop.h>

#include "DNSSDTestSupport.h"

#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace {

using dnssdtest::Fake;
using KelNet::DNSSDLibrary;
using KelNet::DNSServiceRef;

// Ticks on the test thread, without the timer.
class ManualLoop : public KelNet::SelectLoop {
public:
    using KelNet::SelectLoop::OnTimer;
};

// Browse references of the fake, each with its own socket, deallocated at the end.
class SelectLoopTest : public dnssdtest::FakeLibraryTest {
protected:
    // Deallocates every browse reference before the fake library's own teardown runs.
    void TearDown() override {
        for (DNSServiceRef ref : mRefs) mLibrary.DNSSDLibServiceRefDeallocate(ref);
        mRefs.clear();
        dnssdtest::FakeLibraryTest::TearDown();
    }

    // Matches the browse reply callback. A non-null context is a std::function owned by the test,
    // so each test can react when a reply is delivered.
    static void OnReply(DNSServiceRef, KelNet::DNSServiceFlags, uint32_t,
                        KelNet::DNSServiceErrorType, const char*, const char*, const char*,
                        void* context) {
        if (context != nullptr) (*static_cast<std::function<void()>*>(context))();
    }

    // Each reference is recorded so TearDown can deallocate it.
    DNSServiceRef MakeRef(std::function<void()>* onReply = nullptr) {
        DNSServiceRef ref = nullptr;
        EXPECT_EQ(mLibrary.DNSSDLibServiceBrowse(&ref, 0, 0, "_dv._tcp", nullptr, OnReply, onReply),
                  0);
        mRefs.push_back(ref);
        return ref;
    }
    int Socket(DNSServiceRef ref) { return mLibrary.DNSSDLibServiceRefSockFD(ref); }
    void Post(DNSServiceRef ref) {
        // ASSERT inside a void helper ends only this helper, not the calling test.
        ASSERT_TRUE(Fake().PostBrowseReply(ref, 2, 1, 0, "a", "_dv._tcp.", "local."));
    }

    DNSSDLibrary mLibrary;
    std::vector<DNSServiceRef> mRefs;
};

TEST_F(SelectLoopTest, EmptyLoopTouchesNoReference) {
    const DNSServiceRef ref = MakeRef();
    Post(ref);
    ManualLoop loop;
    loop.OnTimer();
    // No reference was added to the loop, so the tick delivers nothing and the posted reply stays
    // pending.
    EXPECT_EQ(Fake().Delivered(nullptr), 0u);
    EXPECT_EQ(Fake().Pending(ref), 1u);
}

TEST_F(SelectLoopTest, OneReadyReferencePerTickLowestSocketFirst) {
    const DNSServiceRef a = MakeRef();
    const DNSServiceRef b = MakeRef();
    // The system decides which reference gets the lower descriptor, so the test sorts them itself.
    // Adding high first shows the order comes from socket numbers, not from AddRef order.
    const DNSServiceRef low = Socket(a) < Socket(b) ? a : b;
    const DNSServiceRef high = low == a ? b : a;
    ManualLoop loop;
    loop.AddRef(high, Socket(high));
    loop.AddRef(low, Socket(low));
    Post(high);
    Post(low);
    loop.OnTimer();
    EXPECT_EQ(Fake().Delivered(low), 1u);
    EXPECT_EQ(Fake().Delivered(high), 0u);
    loop.OnTimer();
    EXPECT_EQ(Fake().Delivered(high), 1u);
    // Delivered(nullptr) counts over all references: two replies after two ticks, and the third
    // tick finds nothing ready.
    loop.OnTimer();  // nothing ready
    EXPECT_EQ(Fake().Delivered(nullptr), 2u);
}

TEST_F(SelectLoopTest, OnlyTheLowestSixtyFourSocketsAreWatched) {
    ManualLoop loop;
    std::vector<std::pair<int, DNSServiceRef>> bySocket;
    for (int i = 0; i < 65; ++i) {
        const DNSServiceRef ref = MakeRef();
        bySocket.push_back({Socket(ref), ref});
        loop.AddRef(ref, Socket(ref));
    }
    // After sorting by socket, index 64 is the highest of the 65 and index 63 the 64th. Only the
    // 64 lowest are watched, so the reply on the highest is never seen.
    std::sort(bySocket.begin(), bySocket.end());
    const DNSServiceRef highest = bySocket[64].second;
    const DNSServiceRef sixtyFourth = bySocket[63].second;
    Post(highest);
    loop.OnTimer();
    EXPECT_EQ(Fake().Delivered(nullptr), 0u);
    Post(sixtyFourth);
    loop.OnTimer();
    EXPECT_EQ(Fake().Delivered(sixtyFourth), 1u);
    EXPECT_EQ(Fake().Delivered(highest), 0u);
}

TEST_F(SelectLoopTest, ASecondReferenceWithTheSameSocketIsIgnored) {
    const DNSServiceRef first = MakeRef();
    const DNSServiceRef second = MakeRef();
    ManualLoop loop;
    loop.AddRef(first, Socket(first));
    // The second reference is added under the first one's socket. Only the first entry for that
    // socket is used, so two ticks deliver one reply, to the first.
    loop.AddRef(second, Socket(first));
    Post(first);
    Post(second);
    loop.OnTimer();
    loop.OnTimer();
    EXPECT_EQ(Fake().Delivered(first), 1u);
    EXPECT_EQ(Fake().Delivered(second), 0u);
}

TEST_F(SelectLoopTest, SocketsOutsideTheSelectRangeAreSafe) {
    // Raises the open-file limit when needed so descriptor FD_SETSIZE + 500 can exist. A socket
    // that high cannot go in a select() set, yet its reply must still be delivered.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int high = FD_SETSIZE + 500;
    if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, high + 1);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const DNSServiceRef bad = MakeRef();
    const DNSServiceRef far = MakeRef();
    ManualLoop loop;
    loop.AddRef(bad, -1);  // what the socket query answers for a broken reference
    Post(bad);
    // A socket of -1 is skipped and the reference's pending reply is left untouched.
    loop.OnTimer();
    EXPECT_EQ(Fake().Delivered(nullptr), 0u);
    // dup2 puts a copy of far's socket at the high number. If the system refuses, the rest of the
    // test is skipped.
    if (dup2(Socket(far), high) != high) GTEST_SKIP() << "no descriptor " << high;
    loop.AddRef(far, high);
    Post(far);
    loop.OnTimer();
    EXPECT_EQ(Fake().Delivered(far), 1u);
    close(high);
}

TEST_F(SelectLoopTest, AReplyMayDeleteItsLoop) {
    std::mutex mutex;
    std::condition_variable done;
    bool deleted = false;
    // The loop is deleted from inside the reply callback, which runs on the loop's own thread. The
    // test only requires that this completes and signals within kWaitLimit.
    KelNet::SelectLoop* loop = new KelNet::SelectLoop;
    std::function<void()> onReply = [&] {
        delete loop;
        std::lock_guard<std::mutex> lock(mutex);
        deleted = true;
        done.notify_all();
    };
    const DNSServiceRef ref = MakeRef(&onReply);
    loop->AddRef(ref, Socket(ref));
    Post(ref);
    loop->Start();
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, dnssdtest::kWaitLimit, [&] { return deleted; }));
}

TEST_F(SelectLoopTest, StartedLoopDeliversRepliesOnTheTimerThread) {
    std::atomic<int> replies{0};
    std::atomic<bool> otherThread{false};
    const auto testThread = std::this_thread::get_id();
    std::function<void()> onReply = [&] {
        otherThread = std::this_thread::get_id() != testThread;
        ++replies;
    };
    const DNSServiceRef ref = MakeRef(&onReply);
    {
        KelNet::SelectLoop loop;
        loop.AddRef(ref, Socket(ref));
        // Once started, the loop ticks off the test thread, which the callback records.
        loop.Start();
        Post(ref);
        Post(ref);
        Post(ref);
        ASSERT_TRUE(dnssdtest::WaitUntil([&] { return replies.load() == 3; }));
    }
    EXPECT_TRUE(otherThread.load());
    Post(ref);  // the loop is gone: nothing delivers any more
    EXPECT_EQ(Fake().Pending(ref), 1u);
}

}  // namespace
