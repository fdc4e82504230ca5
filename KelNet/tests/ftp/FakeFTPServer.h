// A scriptable FTP server on 127.0.0.1 for fault injection: fixed or scripted replies per
// command, passive and active data connections, and a record of every command line.
#pragma once

#include <KelNet/InternetAddress.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ftptest {

// Longest wait of the server for the client (hang guard).
constexpr std::chrono::seconds kServerWaitLimit{30};

class FakeFTPServer;

// One control connection, handled on the server's thread.
class FakeSession {
public:
    FakeSession(FakeFTPServer& server, int control) : mServer(server), mControl(control) {}
    ~FakeSession();

    void Send(const std::string& raw);
    // Sends the bytes and waits until the client's system has them all (so that the next send
    // arrives as a piece of its own).
    void SendAndFlush(const std::string& raw);
    // The data connection: accepted (passive) or made to the PORT address (active), from
    // `source` (host order) in active mode.
    int OpenData(std::uint32_t source = 0x7F000001);
    // Connects from `source` to the PORT address and reports whether the client closed that
    // connection again.
    bool ClientClosesConnectionFrom(std::uint32_t source);
    // Waits until the client closes the data connection; reads and drops what it sends.
    void WaitForDataClose(int data);
    std::string ReadAll(int data);
    void SendAll(int fd, const std::string& bytes);
    // Next command line without CR LF; false when the client went away or the server stops.
    bool ReadLine(std::string& line);

    bool passive = true;
    int passiveListener = -1;
    sockaddr_in activeTarget{};
    bool closed = false;

private:
    bool WaitReadable(int fd);

    FakeFTPServer& mServer;
    int mControl;
    std::string mBuffer;
};

class FakeFTPServer {
public:
    using Handler = std::function<void(FakeSession&, const std::string& argument)>;

    FakeFTPServer();
    ~FakeFTPServer();

    std::uint16_t Port() const { return mPort; }
    KelNet::InternetAddress Address() const { return KelNet::InternetAddress("127.0.0.1", mPort); }

    // Raw bytes sent to every new connection (default "220 fake ready\r\n").
    void SetGreeting(const std::string& raw);
    // A fixed raw reply for a command word, replacing its default handling.
    void SetReply(const std::string& command, const std::string& raw);
    void SetHandler(const std::string& command, Handler handler);
    // What RETR and LIST send, and the comma form of the host a 227 reply names.
    void SetFileData(const std::string& data);
    void SetListing(const std::string& listing);
    void SetPassiveHost(const std::string& commaHost);

    std::vector<std::string> Lines() const;
    std::string Stored() const;
    std::size_t Connections() const { return mConnections.load(); }
    // Waits until a command line equal to `line` arrived.
    bool WaitForLine(const std::string& line);
    // A flag handlers raise and tests wait for.
    void Signal(const std::string& name);
    bool WaitForSignal(const std::string& name);

    // For sessions.
    int StopFd() const { return mStop; }
    void Record(const std::string& line);
    void Dispatch(FakeSession& session, const std::string& command, const std::string& argument);
    std::string FileData() const;
    std::string Listing() const;
    void SetStored(const std::string& data);

private:
    void Run();
    void Serve(int control);

    int mListener = -1;
    int mStop = -1;
    std::uint16_t mPort = 0;
    std::atomic<std::size_t> mConnections{0};
    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::string mGreeting = "220 fake ready\r\n";
    std::map<std::string, Handler> mHandlers;
    std::vector<std::string> mLines;
    std::vector<std::string> mSignals;
    std::string mFileData;
    std::string mListing;
    std::string mPassiveHost = "127,0,0,1";
    std::string mStored;
    std::thread mThread;
};

}  // namespace ftptest
