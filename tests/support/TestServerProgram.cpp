/*
 * Runs a test SOAP server as a program: it reads the command line, builds a TestService from the
 * program's hooks, seeds it, and can open a UNIX control socket that takes one JSON command per
 * line. A purger thread drops stale clients on a timer, and the control thread starts one thread
 * per connection. The main thread then waits for SIGINT or SIGTERM and shuts down in order. The
 * threads share gStopping, which ends every loop, and gClockOffsetMs, which the "advance-clock"
 * command adds to the clock that DateTime reads.
 */
#include "TestServerProgram.h"

#include "TestSeed.h"
#include "TestService.h"
#include "TestSubmission.h"

#include <VessaSOAPServer/SOAPClientRegistry.h>
#include <VessaSOAPServer/SOAPOperation.h>

#include <KelSys/DateTime.h>
#include <KelSys/DebugLog.h>
#include <KelSys/TextFunctions.h>

#include <nlohmann/json.hpp>

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SOAPTest {

namespace {

using nlohmann::json;

// The purger thread wakes this often to call PurgeStaleClients when no stop is pending.
constexpr std::uint32_t kPurgeIntervalSeconds = 60;
// Each poll waits at most this long, so the control loops notice gStopping within about 200 ms.
constexpr int kControlPollMs = 200;
// The check is made on the whole unparsed buffer right after a read, before complete lines are
// split off.
constexpr std::size_t kMaxControlLine = 1024 * 1024;
constexpr int kMaxControlConnections = 16;

// Set once, under purgeMutex, after a stop signal arrives; every loop ends when it sees it.
std::atomic<bool> gStopping{false};
// In milliseconds; "advance-clock" adds to it, and a negative number of seconds moves the clock
// back.
std::atomic<std::int64_t> gClockOffsetMs{0};

std::int64_t SystemMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json Ok() {
    return json{{"ok", true}};
}

json Failed(const std::string& text) {
    return json{{"ok", false}, {"error", text}};
}

// Collects client and access counters plus the front's HTTP statistics; login and logout counts
// are added only when the rights are the test ones.
json Stats(SOAPTest::TestService& service) {
    json answer{{"ok", true},
                {"clients", Vessa::SOAPClientRegistry::Instance().GetNumberOfClients()},
                {"accessCounter", Vessa::gSOAPAccessCounter.load()}};
    const KelNet::HTTPServerStatistics front = service.Server().GetFrontStatistics();
    answer["front"] = json{{"accepted", front.accepted},
                           {"answered", front.answered},
                           {"badRequests", front.badRequests},
                           {"timeOuts", front.timeOuts},
                           {"refused", front.refused},
                           {"openConnections", front.openConnections},
                           {"queuedRequests", front.queuedRequests},
                           {"busyWorkers", front.busyWorkers},
                           {"peakQueue", front.peakQueue}};
    if (service.HasTestRights()) {
        answer["logins"] = service.Rights().GetLoginCount();
        answer["logouts"] = service.Rights().GetLogoutCount();
        answer["repeatedLogouts"] = service.Rights().GetRepeatedLogouts();
    }
    return answer;
}

// Files of a test job are named relative to the server's own folder and stay inside it;
// a trailing "/" names a folder.
bool FileJobFromJson(SOAPTest::TestService& service, const json& command,
                     SOAPTest::FileJobData& files, std::string& error) {
    // For example, with files {"main": "in/a.pdf", "dir": "out/"}, "main" maps to root/in/a.pdf as
    // a file and "dir" maps to root/out/ as a folder. "/tmp/x" and "a/../b" are refused.
    const std::filesystem::path root = service.Server().GetRoot();
    const json named = command.value("files", json::object());
    if (!named.is_object()) {
        error = "\"files\" must be an object";
        return false;
    }
    for (const auto& [key, value] : named.items()) {
        // A value that is not a string throws here; the exception reaches the catch in
        // ServeControlConnection.
        const std::string relative = value.get<std::string>();
        const std::filesystem::path path(relative);
        if (relative.empty() || path.is_absolute()) {
            error = "file \"" + relative + "\" must be relative to the server folder";
            return false;
        }
        // Any ".." component is refused, even one that would stay inside the folder once resolved.
        for (const std::filesystem::path& part : path) {
            if (part == "..") {
                error = "file \"" + relative + "\" climbs out of the server folder";
                return false;
            }
        }
        const bool folder = relative.back() == '/';
        files.files[key] = KelSys::FileSpec(root / path, folder);
    }
    // Missing results default to 0.
    files.resubmitResult = static_cast<VessaError>(command.value("resubmitResult", 0));
    files.setParametersResult = static_cast<VessaError>(command.value("setParametersResult", 0));
    files.holdResult = static_cast<VessaError>(command.value("holdResult", 0));
    return true;
}

json FileJobState(const SOAPTest::FileTestJob& job) {
    json resubmits = json::array();
    for (const SOAPTest::ResubmitCall& call : job.GetResubmitCalls()) {
        json paths = json::array();
        for (const KelSys::FileSpec& file : call.files) paths.push_back(file.GetFullPathUTF8());
        resubmits.push_back(json{{"keywords", call.keywords},
                                 {"files", paths},
                                 {"useSuppliedFiles", call.useSuppliedFiles}});
    }
    return json{{"resubmits", resubmits},
                {"holdCalls", job.GetHoldCalls()},
                {"setParametersCount", job.GetSetParametersCount()}};
}

// Reads only the accessor made for --assistant; one supplied by the program's makeAccessor is
// never seen here.
json StoredParameters(const SOAPTest::TestParametersAccessor* accessor) {
    if (accessor == nullptr) return Failed("no parameter assistant (start with --assistant)");
    json records = json::array();
    for (const SOAPTest::TestParametersAccessor::Stored& stored : accessor->GetStored()) {
        const KelTrackParameters::JobEntryFetchResult& entry = stored.entry;
        records.push_back(json{{"jobID", entry.jobID},
                               {"fileName", KelSys::ToUTF8(entry.fileName)},
                               {"userName", KelSys::ToUTF8(entry.userName)},
                               {"queueName", KelSys::ToUTF8(entry.queueName)},
                               {"workflowName", KelSys::ToUTF8(entry.workflowName)},
                               {"serverName", KelSys::ToUTF8(entry.serverName)},
                               {"queueKind", entry.queueKind},
                               {"kindNumber", entry.kindNumber},
                               {"MISJobID", KelSys::ToUTF8(entry.misJobID)},
                               {"groupCount", stored.groupCount}});
    }
    json answer = Ok();
    answer["records"] = records;
    return answer;
}

// The program's own control hook is asked first and can answer any command, including a built-in
// one; when it returns no value, the built-in commands are tried.
json Execute(const TestServerProgram& program, SOAPTest::TestService& service, const json& command,
             const SOAPTest::TestParametersAccessor* accessor) {
    const std::string name = command.value("cmd", std::string());
    if (program.control) {
        if (std::optional<json> answer = program.control(service, command)) return *answer;
    }
    SOAPTest::TestDatabase& database = service.Database();
    std::string error;
    if (name == "ping") return Ok();
    if (name == "stats") return Stats(service);
    if (name == "stored-parameters") return StoredParameters(accessor);
    if (name == "folders") {
        json answer = Ok();
        answer["root"] = service.Server().GetRoot().string();
        answer["data"] = service.Server().GetDataFolder().GetFullPathUTF8();
        answer["spool"] = service.Server().GetSpoolFolder().GetFullPathUTF8();
        return answer;
    }
    if (name == "add-file-job") {
        SOAPTest::TestJobData data;
        SOAPTest::FileJobData files;
        const json& fields = command.at("job");
        const std::string id = fields.value("id", std::string());
        // A file job needs an id from the caller, while add-job lets the database pick one.
        if (id.empty()) return Failed("a file job needs an \"id\"");
        if (!SOAPTest::ApplyJobFields(data, fields, error)) return Failed(error);
        if (!FileJobFromJson(service, command, files, error)) return Failed(error);
        if (SOAPTest::AddFileTestJob(database, id, data, files).empty()) {
            return Failed("the event thread did not answer");
        }
        json answer = Ok();
        answer["id"] = id;
        return answer;
    }
    if (name == "purge") {
        service.Server().PurgeStaleClients();
        return Ok();
    }
    if (name == "advance-clock") {
        // The seconds are a fraction and are truncated to milliseconds: 1.5 adds 1500.
        gClockOffsetMs += static_cast<std::int64_t>(command.at("seconds").get<double>() * 1000);
        return Ok();
    }
    if (name == "add-user") {
        if (!service.HasTestRights()) return Failed("this server's rights have no test users");
        if (!SOAPTest::ApplyUser(service.Rights(), command.at("user"), error)) return Failed(error);
        return Ok();
    }
    if (name == "add-job") {
        SOAPTest::TestJobData data;
        const json& fields = command.at("job");
        if (!SOAPTest::ApplyJobFields(data, fields, error)) return Failed(error);
        const std::string id = database.AddTestJob(data, fields.value("id", std::string()));
        if (id.empty()) return Failed("the event thread did not answer");
        json answer = Ok();
        answer["id"] = id;
        return answer;
    }
    if (name == "change-job") {
        // The fields are first applied to a scratch copy, so a bad field is reported without
        // touching the live job; only then are they applied to the real data, with the error text
        // ignored because the same fields already passed.
        SOAPTest::TestJobData probe;
        if (!SOAPTest::ApplyJobFields(probe, command.at("job"), error)) return Failed(error);
        const json fields = command.at("job");
        const bool found = database.ChangeTestJob(
            command.at("id").get<std::string>(), [&](SOAPTest::TestJobData& data) {
                std::string ignored;
                SOAPTest::ApplyJobFields(data, fields, ignored);
            });
        return found ? Ok() : Failed("no such job");
    }
    if (name == "job-state") {
        json answer = Ok();
        // The model is read on the event thread. The lambda fills `answer` by reference and leaves
        // it without "controlCalls" when no job has the id; that key's presence then tells found
        // from not found.
        const bool done = database.RunOnEventThread([&](SOAPTest::TestDatabase& model) {
            auto* job =
                dynamic_cast<SOAPTest::TestJob*>(model.GetJob(command.at("id").get<std::string>()));
            if (job == nullptr) return;
            const SOAPTest::TestJobData& data = job->Data();
            json executed = json::array();
            for (const auto& [option, user] : data.executedOptions) {
                executed.push_back(
                    json{{"option", KelSys::ToUTF8(option)}, {"user", KelSys::ToUTF8(user)}});
            }
            answer["controlCalls"] = data.controlCalls;
            answer["executedOptions"] = executed;
            answer["runStatus"] = static_cast<int>(data.runStatus);
            // A file job also reports its resubmit calls, hold calls and set-parameter count,
            // merged into the same answer.
            if (auto* fileJob = dynamic_cast<SOAPTest::FileTestJob*>(job)) {
                answer.update(FileJobState(*fileJob));
            }
        });
        if (!done) return Failed("the event thread did not answer");
        return answer.contains("controlCalls") ? answer : Failed("no such job");
    }
    if (name == "delete-job") {
        return database.DeleteTestJob(command.at("id").get<std::string>()) ? Ok()
                                                                           : Failed("no such job");
    }
    if (name == "add-queue") {
        SOAPTest::TestQueueData data;
        const json& fields = command.at("queue");
        if (!SOAPTest::ApplyQueueFields(data, fields, error)) return Failed(error);
        return database.AddTestQueue(fields.at("id").get<std::string>(), data)
                   ? Ok()
                   : Failed("the event thread did not answer");
    }
    if (name == "change-queue") {
        // Same two-step validation as change-job.
        SOAPTest::TestQueueData probe;
        if (!SOAPTest::ApplyQueueFields(probe, command.at("queue"), error)) return Failed(error);
        const json fields = command.at("queue");
        const bool found = database.ChangeTestQueue(
            command.at("id").get<std::string>(), [&](SOAPTest::TestQueueData& data) {
                std::string ignored;
                SOAPTest::ApplyQueueFields(data, fields, ignored);
            });
        return found ? Ok() : Failed("no such queue");
    }
    if (name == "delete-queue") {
        return database.DeleteTestQueue(command.at("id").get<std::string>())
                   ? Ok()
                   : Failed("no such queue");
    }
    return Failed("unknown command \"" + name + "\"");
}

// One connection: JSON commands, one a line; one JSON answer a line.
void ServeControlConnection(const TestServerProgram& program, SOAPTest::TestService& service,
                            const SOAPTest::TestParametersAccessor* accessor, int fd) {
    // Holds the bytes received but not yet ended by a newline; a command may arrive split over
    // several reads.
    std::string pending;
    char buffer[4096];
    while (!gStopping) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kControlPollMs) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // Zero means the peer closed and negative means a receive error; either ends the
        // connection.
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        if (pending.size() > kMaxControlLine) return;
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            json answer;
            const json command = json::parse(line, nullptr, false);
            if (command.is_discarded() || !command.is_object()) {
                answer = Failed("not a JSON object");
            } else {
                try {
                    answer = Execute(program, service, command, accessor);
                } catch (const std::exception& e) {
                    answer = Failed(e.what());
                }
            }
            const std::string text = answer.dump() + "\n";
            // MSG_NOSIGNAL turns a closed peer into a send error instead of SIGPIPE. A short send
            // is treated like an error and drops the connection.
            if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(text.size())) {
                return;
            }
        }
    }
}

int OpenControlSocket(const std::string& path) {
    sockaddr_un address{};
    // sun_path needs room for the terminating zero as well, so a path exactly as long as the field
    // is refused.
    if (path.size() >= sizeof(address.sun_path)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Each connection is served on a thread of its own, so that several test clients can hold
// one open at once; beyond kMaxControlConnections a connection is closed at once.
void RunControl(const TestServerProgram& program, SOAPTest::TestService& service,
                const SOAPTest::TestParametersAccessor* accessor, int listener) {
    // Each accepted connection adds a thread here; all are joined when the loop stops.
    std::vector<std::thread> connections;
    std::atomic<int> open{0};
    while (!gStopping) {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, kControlPollMs) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Only this thread increments `open`, so the check and the increment cannot be split by
        // another acceptor.
        if (open.load() >= kMaxControlConnections) {
            ::close(fd);
            continue;
        }
        ++open;
        connections.emplace_back([&program, &service, accessor, &open, fd] {
            ServeControlConnection(program, service, accessor, fd);
            ::close(fd);
            --open;
        });
    }
    // Connection threads end within one poll interval once gStopping is set, so this join returns
    // soon after the stop.
    for (std::thread& connection : connections) connection.join();
}

void Usage(const TestServerProgram& program) {
    std::cerr << "usage: " << program.name
              << " --port N [--seed FILE] [--control PATH] [--assistant] [--log-level L]";
    if (!program.usage.empty()) std::cerr << " " << program.usage;
    std::cerr << "\n";
}

}  // namespace

int RunTestServerProgram(const TestServerProgram& program, int argc, char** argv) {
    // Large answers would otherwise hand their heap back to the system after each request and
    // fault it in again page by page for the next one.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    int port = -1;
    std::string seedPath;
    std::string controlPath;
    bool withAssistant = false;
    // An option that needs a value matches only when another argument follows. Anything unmatched
    // goes to the program's parseOption, and without it, or when it refuses, the program prints
    // usage and exits with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--port" && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (argument == "--seed" && hasValue) {
            seedPath = argv[++i];
        } else if (argument == "--control" && hasValue) {
            controlPath = argv[++i];
        } else if (argument == "--assistant") {
            withAssistant = true;
        } else if (argument == "--log-level" && hasValue) {
            if (!KelSys::DebugLog::SetLevelByName(argv[++i])) {
                Usage(program);
                return 2;
            }
        } else if (!program.parseOption || !program.parseOption(i, argc, argv)) {
            Usage(program);
            return 2;
        }
    }
    // -1 means that --port was never given.
    if (port < 0 || port > 65535) {
        Usage(program);
        return 2;
    }

    // The stop signals are taken by sigwait below; every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // From here on, DateTime reads the system time plus gClockOffsetMs, so "advance-clock" shifts
    // every time taken through it.
    KelSys::DateTime::SetClockForTesting(
        [] { return SystemMilliseconds() + gClockOffsetMs.load(); });

    // Declared before the service, which uses it until it is gone.
    std::unique_ptr<SOAPTest::TestParametersAccessor> accessor;
    // The accessor for --assistant; when the program's makeAccessor returns one, the service uses
    // that one instead.
    if (withAssistant) accessor = std::make_unique<SOAPTest::TestParametersAccessor>();
    std::unique_ptr<SOAPTest::TestService> service;
    try {
        SOAPTest::TestService::Options options;
        options.port = static_cast<std::uint16_t>(port);
        options.accessor = accessor.get();
        if (program.makeRights) options.rights = program.makeRights();
        if (program.makeDatabase) options.database = program.makeDatabase();
        if (program.makeAccessor) {
            if (KelTrackParametersAccessor* own = program.makeAccessor()) options.accessor = own;
        }
        // Data folders are passed only along with a database the program supplies itself.
        if (options.database != nullptr) options.dataFolders = program.dataFolders;
        service = std::make_unique<SOAPTest::TestService>(options);
    } catch (const std::exception& e) {
        std::cerr << program.name << ": " << e.what() << "\n";
        return 1;
    }
    if (!seedPath.empty()) {
        std::string error;
        if (!SOAPTest::LoadSeedFile(*service, seedPath, error)) {
            std::cerr << program.name << ": seed: " << error << "\n";
            return 1;
        }
    }
    if (program.prepare) {
        std::string error;
        if (!program.prepare(*service, error)) {
            std::cerr << program.name << ": " << error << "\n";
            return 1;
        }
    }
    int controlSocket = -1;
    if (!controlPath.empty()) {
        controlSocket = OpenControlSocket(controlPath);
        if (controlSocket < 0) {
            std::cerr << program.name << ": cannot open the control socket " << controlPath << "\n";
            return 1;
        }
    }

    std::mutex purgeMutex;
    std::condition_variable purgeWake;
    std::thread purger([&] {
        std::unique_lock<std::mutex> lock(purgeMutex);
        // The predicate makes wait_for return true once gStopping is set, ending the loop; a
        // timeout returns false and purges once more.
        while (!purgeWake.wait_for(lock, std::chrono::seconds(kPurgeIntervalSeconds),
                                   [] { return gStopping.load(); })) {
            service->Server().PurgeStaleClients();
        }
    });
    std::thread control;
    if (controlSocket >= 0)
        control =
            std::thread([&] { RunControl(program, *service, accessor.get(), controlSocket); });

    std::cout << program.name << ": listening on 127.0.0.1:" << service->Port() << std::endl;
    int received = 0;
    // Blocks until SIGINT or SIGTERM, which every thread has masked.
    sigwait(&signals, &received);

    {
        // Setting gStopping under the purger's mutex keeps the purger from checking the flag,
        // missing it, and then sleeping a full interval.
        std::lock_guard<std::mutex> guard(purgeMutex);
        gStopping = true;
    }
    purgeWake.notify_all();
    purger.join();
    if (control.joinable()) control.join();
    // The socket file is removed, so the path is free for the next bind.
    if (controlSocket >= 0) {
        ::close(controlSocket);
        ::unlink(controlPath.c_str());
    }
    // The front stops first; then every remaining context is dropped and logged out.
    service->Server().StopAccepting();
    Vessa::UninstallSOAPServer();
    std::string summary;
    // The summary is built before the service is reset, since it reads from the service.
    if (program.stopSummary) {
        summary = program.stopSummary(*service);
    } else if (service->HasTestRights()) {
        SOAPTest::TestAccessRights& rights = service->Rights();
        summary = "logins " + std::to_string(rights.GetLoginCount()) + ", logouts " +
                  std::to_string(rights.GetLogoutCount()) + ", repeated logouts " +
                  std::to_string(rights.GetRepeatedLogouts().size());
    }
    // The service is destroyed here, before `accessor`, which is declared earlier and must outlive
    // it.
    service.reset();
    std::cout << program.name << ": stopped";
    if (!summary.empty()) std::cout << " (" << summary << ")";
    std::cout << std::endl;
    return 0;
}

}  // namespace SOAPTest
