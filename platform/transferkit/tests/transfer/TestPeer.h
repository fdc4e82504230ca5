// Real loopback peers for the client tests: Python's http.server (plain or HTTPS) started as a
// child process, certificates made by openssl, and a socket that refuses connections; readers of
// the peer's echo and the test suites that share one peer.
#pragma once

#include <transferkit/Private/Source/TestTrust.h>

#include "ChildProcess.h"
#include "TestFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace clienttest {

// Folder of the peer script and the certificate script (set by the build).
inline std::string PeerFolder() {
    return CLIENT_TEST_PEER_DIR;
}

// Longest wait for a peer to say which port it listens on.
constexpr std::chrono::milliseconds kPeerStartLimit{20000};

class TestPeer {
public:
    // Plain HTTP when cert is empty, else HTTPS with that certificate and key.
    explicit TestPeer(const std::string& cert = std::string(),
                      const std::string& key = std::string()) {
        testsupport::ChildOptions options;
        options.argv = {"python3", PeerFolder() + "/http_peer.py"};
        if (!cert.empty()) options.argv.insert(options.argv.end(), {"--cert", cert, "--key", key});
        // The peer ends when its standard input closes.
        options.stdinPipe = true;
        if (!mProcess.Start(options)) throw std::runtime_error("cannot start python3");
        std::string line;
        if (mProcess.ReadLineStartingWith("PORT ", line, kPeerStartLimit))
            mPort = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
        if (mPort == 0) throw std::runtime_error("peer did not start");
    }
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    std::uint16_t Port() const { return mPort; }
    std::string Url(const std::string& path, bool secure = false) const {
        return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(mPort) +
               path;
    }

private:
    testsupport::ChildProcess mProcess;
    std::uint16_t mPort = 0;
};

// A loopback port that is bound but not listening: connections to it are refused.
class RefusingPort {
public:
    RefusingPort() {
        mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mFd < 0 || bind(mFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a loopback port");
        mPort = ntohs(address.sin_port);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort() {
        if (mFd >= 0) close(mFd);
    }

    std::uint16_t Port() const { return mPort; }
    int Fd() const { return mFd; }

private:
    int mFd = -1;
    std::uint16_t mPort = 0;
};

// A fresh folder with the test CA, a server certificate it signed and an untrusted one.
class Certificates {
public:
    Certificates() {
        const std::string command = "sh '" + PeerFolder() + "/make_certs.sh' '" + mFolder + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
    }
    Certificates(const Certificates&) = delete;
    Certificates& operator=(const Certificates&) = delete;

    std::string File(const std::string& name) const { return mFolder + "/" + name; }
    const std::string& Folder() const { return mFolder; }

private:
    // Removed with the object, also when the constructor fails.
    testsupport::TempDir mTemp{"clienttest-certs"};
    const std::string mFolder = mTemp.Path().string();
};

// A suite with one plain HTTP peer.
class PlainPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sPeer = new TestPeer(); }
    static void TearDownTestSuite() {
        delete sPeer;
        sPeer = nullptr;
    }
    static inline TestPeer* sPeer = nullptr;
};

// A suite with an HTTPS peer whose certificate the test CA signed (trusted through the tests'
// own setting) and a rogue one whose certificate it did not.
class SecurePeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sCerts = new Certificates();
        sPeer = new TestPeer(sCerts->File("server.pem"), sCerts->File("server.key"));
        sRogue = new TestPeer(sCerts->File("rogue.pem"), sCerts->File("rogue.key"));
    }
    static void TearDownTestSuite() {
        delete sRogue;
        delete sPeer;
        delete sCerts;
    }
    void SetUp() override { transferkit::testing::SetExtraCAFile(sCerts->File("ca.pem")); }
    void TearDown() override { transferkit::testing::SetExtraCAFile(""); }

    static inline Certificates* sCerts = nullptr;
    static inline TestPeer* sPeer = nullptr;
    static inline TestPeer* sRogue = nullptr;
};

// The value of a request header in the peer's /echo answer, or "<missing>".
inline std::string HeaderValue(const nlohmann::json& echo, const std::string& name) {
    for (const auto& pair : echo["headers"])
        if (pair[0] == name) return pair[1];
    return "<missing>";
}

// Base64 text decoded (the peer echoes bodies so); it ends at the first '=' or other byte
// outside the alphabet.
inline std::string Base64Decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const auto pos = alphabet.find(c);
        if (pos == std::string::npos) break;
        value = (value << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

using testsupport::Pattern;
using testsupport::Sha256OfFile;

}  // namespace clienttest
