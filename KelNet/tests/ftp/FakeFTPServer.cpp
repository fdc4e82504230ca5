/*
 * A scriptable loopback FTP server on one thread: Run accepts control connections and serves each
 * to its end before accepting the next. FakeSession buffers control lines, and Serve records each
 * one, splits it at its first blank into an uppercased command and its argument, and hands both to
 * Dispatch. Dispatch runs a registered handler if there is one, otherwise a built-in reply.
 * Settings and records shared with the test thread are guarded by mLock, and mChanged wakes
 * waiters on new lines or signals. The eventfd mStop, watched by every poll, ends pending waits
 * and the thread.
 */
#include "FakeFTPServer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace ftptest {

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

sockaddr_in LoopbackAddress(std::uint32_t host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    return address;
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads it back into `port`.
// Failure of any step throws.
int Listener(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(kLoopback, 0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("fake server: cannot listen");
    port = ntohs(address.sin_port);
    return fd;
}

// Makes command matching case-insensitive.
std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Closes a passive listener that no transfer used, and the control connection.
FakeSession::~FakeSession() {
    if (passiveListener >= 0) ::close(passiveListener);
    ::close(mControl);
}

// Waits up to kServerWaitLimit (30000 ms). Returns false on timeout, on poll error, or when the
// stop fd is readable, even if `fd` is ready too.
bool FakeSession::WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {mServer.StopFd(), POLLIN, 0}};
    const int limit = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kServerWaitLimit).count());
    const int ready = ::poll(fds, 2, limit);
    return ready > 0 && fds[1].revents == 0;
}

void FakeSession::Send(const std::string& raw) {
    SendAll(mControl, raw);
}

// SIOCOUTQ reports bytes still in the send queue. Starting `queued` at 1 forces at least one
// check, and an ioctl failure ends the wait.
void FakeSession::SendAndFlush(const std::string& raw) {
    Send(raw);
    const auto deadline = std::chrono::steady_clock::now() + kServerWaitLimit;
    int queued = 1;
    while (queued > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::ioctl(mControl, SIOCOUTQ, &queued) != 0) break;
        if (queued > 0) std::this_thread::yield();
    }
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, and
// on error the rest is dropped silently.
void FakeSession::SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Returns the first buffered line up to LF with one trailing CR removed and keeps the rest. For
// example, "USER a\r\nPASS" yields "USER a" and leaves "PASS". A partial line is lost when the
// wait fails or the peer closes.
bool FakeSession::ReadLine(std::string& line) {
    for (;;) {
        const auto lf = mBuffer.find('\n');
        if (lf != std::string::npos) {
            line = mBuffer.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            mBuffer.erase(0, lf + 1);
            return true;
        }
        if (!WaitReadable(mControl)) return false;
        char chunk[1024];
        const ssize_t n = ::recv(mControl, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        mBuffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Passive mode accepts one client connection and closes the listener, so each PASV serves a single
// transfer. Active mode binds to `source` on any port and connects to the PORT address. Returns -1
// on failure.
int FakeSession::OpenData(std::uint32_t source) {
    if (passive) {
        if (passiveListener < 0 || !WaitReadable(passiveListener)) return -1;
        const int fd = ::accept4(passiveListener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(passiveListener);
        passiveListener = -1;
        return fd;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = LoopbackAddress(source, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&activeTarget), sizeof activeTarget) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True only if the client ends the connection (EOF or error) before the wait ends. Data arriving
// first, or a timeout, gives false.
bool FakeSession::ClientClosesConnectionFrom(std::uint32_t source) {
    const int fd = OpenData(source);
    if (fd < 0) return false;
    bool closedByClient = false;
    if (WaitReadable(fd)) {
        char scratch[16];
        closedByClient = ::recv(fd, scratch, sizeof scratch, 0) <= 0;
    }
    ::close(fd);
    return closedByClient;
}

// Drains until EOF or error, a timeout, or stop.
void FakeSession::WaitForDataClose(int data) {
    char scratch[4096];
    while (WaitReadable(data))
        if (::recv(data, scratch, sizeof scratch, 0) <= 0) return;
}

// Collects until EOF. On a timeout or stop, it returns what has arrived so far.
std::string FakeSession::ReadAll(int data) {
    std::string bytes;
    char chunk[65536];
    while (WaitReadable(data)) {
        const ssize_t n = ::recv(data, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

FakeFTPServer::FakeFTPServer() {
    // The listener exists before the thread starts, so Port() is valid as soon as construction
    // ends.
    mListener = Listener(mPort);
    mStop = ::eventfd(0, EFD_CLOEXEC);
    mThread = std::thread([this] { Run(); });
}

FakeFTPServer::~FakeFTPServer() {
    const std::uint64_t one = 1;
    // Writing to the eventfd makes it readable, which wakes Run's poll and any WaitReadable. The
    // join comes before the fds are closed so that the thread never uses a closed descriptor.
    if (::write(mStop, &one, sizeof one) != sizeof one) std::perror("eventfd");
    mThread.join();
    ::close(mListener);
    ::close(mStop);
}

void FakeFTPServer::Run() {
    for (;;) {
        pollfd fds[2] = {{mListener, POLLIN, 0}, {mStop, POLLIN, 0}};
        // Blocks without a timeout until a client connects or stop is raised.
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
        const int control = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (control < 0) continue;
        // Counted before serving. A second client waits in the backlog until the current session
        // ends.
        ++mConnections;
        Serve(control);
    }
}

void FakeFTPServer::Serve(int control) {
    FakeSession session(*this, control);
    std::string greeting;
    {
        std::lock_guard<std::mutex> lock(mLock);
        greeting = mGreeting;
    }
    Handler greet;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mHandlers.find("<greeting>");
        if (it != mHandlers.end()) greet = it->second;
    }
    // A "<greeting>" handler replaces the fixed greeting bytes.
    if (greet)
        greet(session, std::string());
    else
        session.Send(greeting);
    std::string line;
    // Ends on QUIT (closed) or when ReadLine fails; the session destructor then closes its
    // sockets.
    while (!session.closed && session.ReadLine(line)) {
        Record(line);
        // "retr a b.txt" gives command "RETR" and argument "a b.txt"; "NOOP" has no blank, so the
        // whole line is the command and the argument is empty.
        const auto blank = line.find(' ');
        const std::string command = Upper(line.substr(0, blank));
        Dispatch(session, command, blank == std::string::npos ? "" : line.substr(blank + 1));
    }
}

void FakeFTPServer::Dispatch(FakeSession& session, const std::string& command,
                             const std::string& argument) {
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mHandlers.find(command);
        if (it != mHandlers.end()) handler = it->second;
    }
    // A registered handler takes priority over every built-in reply, QUIT included.
    if (handler) {
        handler(session, argument);
        return;
    }
    // Any user gets 331, and any PASS or ACCT is accepted.
    if (command == "USER") {
        session.Send("331 Password required\r\n");
    } else if (command == "PASS" || command == "ACCT") {
        session.Send("230 Logged in\r\n");
    } else if (command == "TYPE" || command == "PORT") {
        if (command == "PORT") {
            // The first four fields form the address and the last two the port, h5*256+h6.
            // "127,0,0,1,4,1" gives port 1025, and fields that fail to parse stay 0.
            unsigned h[6] = {};
            std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4],
                        &h[5]);
            session.activeTarget = LoopbackAddress((h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3],
                                                   static_cast<std::uint16_t>(h[4] * 256 + h[5]));
            session.passive = false;
        }
        session.Send("200 Ok\r\n");
    } else if (command == "PASV") {
        std::uint16_t port = 0;
        // A repeated PASV replaces the earlier listener. The port is split the same way: 40001
        // becomes "156,65".
        if (session.passiveListener >= 0) ::close(session.passiveListener);
        session.passiveListener = Listener(port);
        session.passive = true;
        std::string host;
        {
            std::lock_guard<std::mutex> lock(mLock);
            host = mPassiveHost;
        }
        session.Send("227 Entering Passive Mode (" + host + "," + std::to_string(port / 256) + "," +
                     std::to_string(port % 256) + ").\r\n");
    } else if (command == "RETR" || command == "LIST") {
        const std::string data = command == "RETR" ? FileData() : Listing();
        // The size in the 150 line has the "(n bytes)" form the client's size parser reads.
        // Closing the data socket marks the end of the data before the 226.
        session.Send("150 Opening data connection (" + std::to_string(data.size()) + " bytes)\r\n");
        const int fd = session.OpenData();
        if (fd < 0) {
            session.Send("425 No data connection\r\n");
            return;
        }
        session.SendAll(fd, data);
        ::close(fd);
        session.Send("226 Transfer complete\r\n");
    } else if (command == "STOR" || command == "STOU") {
        session.Send("150 Ok to send data\r\n");
        const int fd = session.OpenData();
        if (fd < 0) {
            session.Send("425 No data connection\r\n");
            return;
        }
        // Reads until the client closes the data connection. Each upload replaces the stored one.
        SetStored(session.ReadAll(fd));
        ::close(fd);
        session.Send("226 Stored\r\n");
    } else if (command == "QUIT") {
        session.Send("221 Bye\r\n");
        // Makes Serve stop reading after the 221.
        session.closed = true;
    } else if (command == "RNFR") {
        session.Send("350 Ready for RNTO\r\n");
    } else if (command == "MKD") {
        // Fixed replies that ignore the argument.
        session.Send("257 \"/new\" created\r\n");
    } else if (command == "PWD") {
        session.Send("257 \"/home/fake\" is the current directory\r\n");
    } else if (command == "CWD" || command == "CDUP" || command == "DELE" || command == "RMD" ||
               command == "RNTO") {
        session.Send("250 Done\r\n");
    } else {
        // Any other command gets 502.
        session.Send("502 Not implemented\r\n");
    }
}

void FakeFTPServer::SetGreeting(const std::string& raw) {
    std::lock_guard<std::mutex> lock(mLock);
    mGreeting = raw;
}

void FakeFTPServer::SetReply(const std::string& command, const std::string& raw) {
    // Captures `raw` by value in the handler.
    SetHandler(command, [raw](FakeSession& session, const std::string&) { session.Send(raw); });
}

void FakeFTPServer::SetHandler(const std::string& command, Handler handler) {
    std::lock_guard<std::mutex> lock(mLock);
    // Replaces any earlier handler for the same command word.
    mHandlers[command] = std::move(handler);
}

void FakeFTPServer::SetFileData(const std::string& data) {
    std::lock_guard<std::mutex> lock(mLock);
    mFileData = data;
}

void FakeFTPServer::SetListing(const std::string& listing) {
    std::lock_guard<std::mutex> lock(mLock);
    mListing = listing;
}

void FakeFTPServer::SetPassiveHost(const std::string& commaHost) {
    std::lock_guard<std::mutex> lock(mLock);
    mPassiveHost = commaHost;
}

std::string FakeFTPServer::FileData() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mFileData;
}

std::string FakeFTPServer::Listing() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mListing;
}

void FakeFTPServer::SetStored(const std::string& data) {
    std::lock_guard<std::mutex> lock(mLock);
    mStored = data;
}

std::string FakeFTPServer::Stored() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mStored;
}

std::vector<std::string> FakeFTPServer::Lines() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLines;
}

void FakeFTPServer::Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mLock);
    mLines.push_back(line);
    // Wakes WaitForLine so it can check again.
    mChanged.notify_all();
}

// Exact match against any recorded line, including lines recorded before the call. Returns false
// after kServerWaitLimit.
bool FakeFTPServer::WaitForLine(const std::string& line) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, kServerWaitLimit, [&] {
        return std::find(mLines.begin(), mLines.end(), line) != mLines.end();
    });
}

void FakeFTPServer::Signal(const std::string& name) {
    std::lock_guard<std::mutex> lock(mLock);
    // Signals are never cleared, so WaitForSignal also succeeds for a name raised before it was
    // called.
    mSignals.push_back(name);
    mChanged.notify_all();
}

bool FakeFTPServer::WaitForSignal(const std::string& name) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, kServerWaitLimit, [&] {
        return std::find(mSignals.begin(), mSignals.end(), name) != mSignals.end();
    });
}

}  // namespace ftptest
