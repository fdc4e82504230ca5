// Scripted sibling services on a locator of the test program's own: a TaskManager with a
// task table and message lists, a configuration service, a ticket server, a container
// server and a to-do server. Each records the requests it received. NQ_SERVER names the
// loopback address before anything reads it.
#pragma once

#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TLocator.h>
#include <NQMWare/NQM_TServer.h>
#include <dbfilter/DB_TFilterSet.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DatabaseTest {

inline constexpr const char* kServerHost = "127.0.0.1";

// One named service whose answers come from a handler the test sets.
class FakeService {
public:
    using Handler = std::function<NQ_TAny(const NQ_TString& method, const NQ_TDict& request)>;

    // The service starts serving at construction.
    explicit FakeService(const char* name) : mName(name) { Start(); }
    ~FakeService() { Stop(); }

    // A stopped service leaves the locator and drops its connections: calls find it not
    // available until it starts again, on another port, with the same handler.
    void Stop() {
        // Stopping twice does nothing.
        if (!mServer) return;
        mServer->Shutdown();
        // Waiting for the event loop to return before the server is freed keeps the loop thread
        // from touching a destroyed server.
        mLoop.wait();
        mServer.reset();
    }
    void Start() {
        // Starting a running service does nothing, which lets Reset call it on every service.
        if (mServer) return;
        mServer = std::make_unique<NQM_TServer>(NQ_TString(mName));
        // The server calls Process with this as its user pointer, so the service must outlive its
        // server; Stop in the destructor ensures that.
        mServer->SetProcessor(&FakeService::Process, this);
        mLoop = std::async(std::launch::async, [server = mServer.get()] { server->EventLoop(); });
    }

    // Setting a handler also clears the recorded requests, so Requests() shows only calls made
    // since.
    void SetHandler(Handler handler) {
        std::lock_guard<std::mutex> lock(mMutex);
        mHandler = std::move(handler);
        mRequests.clear();
    }
    // Returns a copy, taken under the lock, because requests arrive on the event loop's thread.
    std::vector<NQ_TDict> Requests() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRequests;
    }
    // Requests of one method, in order.
    std::vector<NQ_TDict> Requests(const char* method) const {
        std::vector<NQ_TDict> result;
        for (const auto& request : Requests()) {
            // The method name travels in the request's "M" field.
            if (NQ_DYNAMIC_CAST(NQ_TString, request["M"]) == method) result.push_back(request);
        }
        return result;
    }

private:
    // The request is recorded and the handler copied under the lock, and the handler then runs
    // without it. A slow handler therefore does not hold up recording, and a handler may call
    // SetHandler or Requests.
    static void Process(NQM_TServer&, const NQ_TDict& request, NQ_TAny& answer, void* user) {
        auto& self = *static_cast<FakeService*>(user);
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(self.mMutex);
            self.mRequests.push_back(request);
            handler = self.mHandler;
        }
        const NQ_TString& method = NQ_DYNAMIC_CAST(NQ_TString, request["M"]);
        // With no handler set, every call fails with "No such method" and the method's name.
        if (!handler) NQ_THROW(NQ_EException(NQ_TString("No such method"), NQ_TAny(method)));
        answer = handler(method, request);
    }

    std::string mName;
    std::unique_ptr<NQM_TServer> mServer;
    mutable std::mutex mMutex;
    Handler mHandler;
    std::vector<NQ_TDict> mRequests;
    std::future<void> mLoop;
};

// A task record with the columns the server reads.
struct TaskSpec {
    std::string id;
    int64_t created = 0;
    std::string taskName = "Preflight";
    std::string user = "anna";
    int16_t execState = 127;
    int8_t priority = 0;
    std::string parent{};  // parent task ID, empty for none
    uint8_t progress = 0;
    std::string name = "job.pdf";
};

inline NQ_TArray TaskRow(const TaskSpec& spec) {
    // All 31 columns start as empty strings, so columns this spec does not set still hold a value.
    NQ_TArray row(31);
    for (uint32_t i = 0; i < 31; ++i) row[i] = NQ_TAny(NQ_TString(""));
    row[0] = NQ_TAny(NQ_TString(spec.id));
    row[5] = NQ_TAny(NQ_TString(spec.taskName));
    row[6] = NQ_TAny(NQ_TString(""));
    row[7] = NQ_TAny(NQ_TString("Standard PDF"));
    row[8] = NQ_TAny(NQ_TString(spec.name));
    row[9] = NQ_TAny(NQ_TString(spec.user));
    row[10] = NQ_TAny(NQ_TTime(spec.created));
    // Columns 11 and 13 hold NQ_TAny::Illegal instead of a string.
    row[11] = NQ_TAny::Illegal;
    row[13] = NQ_TAny::Illegal;
    row[14] = NQ_TAny(NQ_TUInt8(spec.progress));
    row[17] = NQ_TAny(NQ_TInt16(spec.execState));
    row[21] = NQ_TAny(NQ_TInt8(spec.priority));
    row[29] = NQ_TAny(NQ_TString("LH-1"));
    row[30] =
        NQ_TAny(NQ_TString("WF-0000000000000-" + (spec.parent.empty() ? spec.id : spec.parent)));
    return row;
}

inline int32_t IntArgument(const NQ_TDict& request, const char* key) {
    return NQ_DYNAMIC_CAST(NQ_TInt32, request[key]).Value();
}

// The TaskManager's behaviour: a task table newest first and each task's messages.
struct TaskManagerScript {
    std::vector<NQ_TArray> rows;
    // Keyed by task ID; a task missing from the map has no messages.
    std::map<std::string, std::vector<NQ_TDict>> messages;
    // Answers of "GetMessages" that the test wants to replace.
    std::function<NQ_TAny(const NQ_TDict&)> messageOverride;
};

class FakeInstallation : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("NQ_SERVER", kServerHost, 1);
        __NQ_INITIALIZATION_FUNCTION_NQMWare__();
        sLocator = std::make_unique<NQM_TLocator>(0);
        // The locator's port is published to NQMWare before any service is created.
        NQM_SetLocatorPort(sLocator->Port());
        sTaskManager = std::make_unique<FakeService>("TaskManager");
        sCfs = std::make_unique<FakeService>("CFS");
        sTickets = std::make_unique<FakeService>("TicketServer");
        sContainers = std::make_unique<FakeService>("Containerserver");
        sTodo = std::make_unique<FakeService>("ElemServer");
        sLogon = std::make_unique<FakeService>("LogonServer");
        Reset();
    }
    void TearDown() override {
        // Services are torn down in reverse order of creation, and the locator last.
        sLogon.reset();
        sTodo.reset();
        sContainers.reset();
        sTickets.reset();
        sCfs.reset();
        sTaskManager.reset();
        sLocator.reset();
    }

    // Every service running, with plain answers: an empty configuration, no task types, no
    // containers, no tasks.
    static void Reset() {
        // Only services that a test stopped actually restart here. LogonServer gets no handler, so
        // any call to it fails with "No such method".
        for (FakeService* service : {sTaskManager.get(), sCfs.get(), sTickets.get(),
                                     sContainers.get(), sTodo.get(), sLogon.get()})
            service->Start();
        // An empty script: no tasks and no messages.
        SetTaskManager(TaskManagerScript{});
        sCfs->SetHandler([](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
            // "[]" and "Retrieve" yield an empty configuration tree, and every other call yields
            // true.
            if (method == "[]" || method == "Retrieve") return NQ_TAny(NQ_TTree());
            return NQ_TAny(NQ_TBool(true));
        });
        sTickets->SetHandler(
            [](const NQ_TString&, const NQ_TDict&) -> NQ_TAny { return NQ_TAny(NQ_TList()); });
        sContainers->SetHandler(
            [](const NQ_TString&, const NQ_TDict&) -> NQ_TAny { return NQ_TAny(NQ_TDict()); });
        sTodo->SetHandler(
            [](const NQ_TString&, const NQ_TDict&) -> NQ_TAny { return NQ_TAny(NQ_TArray()); });
    }

    static void SetTaskManager(TaskManagerScript script) {
        sTaskManager->SetHandler(TaskManagerHandler(std::move(script)));
    }

    // The answers of a TaskManager that follows the script.
    static FakeService::Handler TaskManagerHandler(TaskManagerScript script) {
        // Shared, so every copy of the handler reads one script.
        auto shared = std::make_shared<TaskManagerScript>(std::move(script));
        return [shared](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
            const TaskManagerScript& s = *shared;
            if (method == "QTO") {
                // An empty table answers -1 and 0; any other table answers 7 and its row count.
                const int32_t count = static_cast<int32_t>(s.rows.size());
                return NQ_TAny(
                    NQ_TArray{NQ_TAny(NQ_TInt32(count == 0 ? -1 : 7)), NQ_TAny(NQ_TInt32(count))});
            }
            // Rows P2 to P3 are 1-based and inclusive, capped at the table size, and come after
            // one header row. Example: with 3 rows and P2 = 2, P3 = 5, the page holds the header,
            // rows[1] and rows[2].
            if (method == "QTG") {
                NQ_TArray page;
                page.Append(NQ_TAny(NQ_TArray{NQ_TAny(NQ_TString("header"))}));
                const int32_t first = IntArgument(request, "P2");
                const int32_t last = IntArgument(request, "P3");
                for (int32_t n = first; n <= last && n <= static_cast<int32_t>(s.rows.size()); ++n)
                    page.Append(NQ_TAny(s.rows[static_cast<size_t>(n - 1)]));
                return NQ_TAny(page);
            }
            // Always answers true.
            if (method == "QTC") return NQ_TAny(NQ_TBool(true));
            if (method == "GetMessages") {
                if (s.messageOverride) return s.messageOverride(request);
                // P1 names the task, P2 is the first message (1-based) and P3 the number wanted.
                const std::string id = NQ_DYNAMIC_CAST(NQ_TString, request["P1"]).Utf8();
                const auto it = s.messages.find(id);
                const std::vector<NQ_TDict> none;
                const auto& list = it == s.messages.end() ? none : it->second;
                NQ_TArray answer;
                // The answer starts with the task's total message count. Example: 5 messages with
                // P2 = 4, P3 = 10 give 5, list[3] and list[4].
                answer.Append(NQ_TAny(NQ_TInt32(static_cast<int32_t>(list.size()))));
                const int32_t first = IntArgument(request, "P2");
                const int32_t count = IntArgument(request, "P3");
                for (int32_t n = first; n < first + count && n <= static_cast<int32_t>(list.size());
                     ++n)
                    answer.Append(NQ_TAny(list[static_cast<size_t>(n - 1)]));
                return NQ_TAny(answer);
            }
            // Any other method fails the call, just as an unset handler does.
            NQ_THROW(NQ_EException(NQ_TString("No such method"), NQ_TAny(method)));
        };
    }

    // These are valid only between SetUp and TearDown of the registered environment.
    static FakeService& TaskManager() { return *sTaskManager; }
    static FakeService& Cfs() { return *sCfs; }
    static FakeService& Tickets() { return *sTickets; }
    static FakeService& Containers() { return *sContainers; }
    static FakeService& Todo() { return *sTodo; }
    static FakeService& Logon() { return *sLogon; }

private:
    static inline std::unique_ptr<NQM_TLocator> sLocator;
    static inline std::unique_ptr<FakeService> sTaskManager;
    static inline std::unique_ptr<FakeService> sCfs;
    static inline std::unique_ptr<FakeService> sTickets;
    static inline std::unique_ptr<FakeService> sContainers;
    static inline std::unique_ptr<FakeService> sTodo;
    static inline std::unique_ptr<FakeService> sLogon;
};

using Fakes = FakeInstallation;

}  // namespace DatabaseTest
