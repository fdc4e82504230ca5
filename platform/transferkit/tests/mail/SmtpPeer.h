// A real SMTP server on loopback for the mail tests: smtp_peer.py (aiosmtpd) started by the
// shared child-process helper, storing every message it accepts in a folder of its own, where
// the tests read the envelope and what Python's email package makes of the message.
#pragma once

#include "ChildProcess.h"
#include "TestFiles.h"
#include "TestPeer.h"

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace mailtest {

// Folder of smtp_peer.py (set by the build).
inline std::string MailPeerFolder() {
    return MAIL_TEST_PEER_DIR;
}

// Longest wait for a message the server said it accepted to show up in its folder.
constexpr std::chrono::milliseconds kMessageWaitLimit{20000};

struct SmtpPeerOptions {
    std::vector<std::string> users;  // "name:password"; with any, mail needs a login
    std::string cert;                // with key: STARTTLS offered, logins only after it
    std::string key;
    std::vector<std::string> refuse;       // recipients answered with 550
    std::vector<std::string> excludeAuth;  // login mechanisms not offered
};

class SmtpPeer {
public:
    explicit SmtpPeer(const SmtpPeerOptions& options = {}) {
        testsupport::ChildOptions child;
        // Debian's interpreter: aiosmtpd comes from Debian's package.
        child.argv = {"/usr/bin/python3", MailPeerFolder() + "/smtp_peer.py", "--folder", mFolder};
        for (const auto& user : options.users)
            child.argv.insert(child.argv.end(), {"--user", user});
        if (!options.cert.empty())
            child.argv.insert(child.argv.end(), {"--cert", options.cert, "--key", options.key});
        for (const auto& address : options.refuse)
            child.argv.insert(child.argv.end(), {"--refuse", address});
        for (const auto& mechanism : options.excludeAuth)
            child.argv.insert(child.argv.end(), {"--exclude-auth", mechanism});
        // The peer ends when its standard input closes.
        child.stdinPipe = true;
        if (!mProcess.Start(child)) throw std::runtime_error("cannot start /usr/bin/python3");
        std::string line;
        if (mProcess.ReadLineStartingWith("PORT ", line))
            mPort = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
        if (mPort == 0) throw std::runtime_error("SMTP peer did not start");
    }
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;
    ~SmtpPeer() { mProcess.Stop(); }

    std::uint16_t Port() const { return mPort; }

    // Messages stored so far.
    int MessageCount() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(mFolder))
            if (entry.path().extension() == ".json") ++count;
        return count;
    }

    // The record of message n (from 1): mail_from, rcpt_tos, connection, tls, login and
    // message (headers, raw_headers, subject, parts, ...). Waits for it within
    // kMessageWaitLimit; null when it does not come.
    nlohmann::json Message(int n) const {
        const std::string path = mFolder + "/" + std::to_string(n) + ".json";
        const auto deadline = std::chrono::steady_clock::now() + kMessageWaitLimit;
        while (!std::filesystem::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline) return nullptr;
            // The server writes the record before it answers, so this wait is only a guard.
            poll(nullptr, 0, 10);
        }
        std::ifstream in(path);
        return nlohmann::json::parse(in);
    }

    // The bytes of message n as received.
    std::string Raw(int n) const {
        std::ifstream in(mFolder + "/" + std::to_string(n) + ".eml", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

private:
    // Before the process: the folder goes after the peer stopped, also when the start fails.
    testsupport::TempDir mTemp{"smtp-peer"};
    const std::string mFolder = mTemp.Path().string();
    testsupport::ChildProcess mProcess;
    std::uint16_t mPort = 0;
};

// The value of the first header `name` in a list of [name, value] pairs, or "<missing>".
inline std::string Header(const nlohmann::json& headers, const std::string& name) {
    for (const auto& pair : headers)
        if (pair[0] == name) return pair[1];
    return "<missing>";
}

// A suite with one peer, started by the suite's SetUpTestSuite through StartPeer.
class SmtpPeerSuite : public ::testing::Test {
protected:
    static void StartPeer(const SmtpPeerOptions& options) { sPeer = new SmtpPeer(options); }
    static void TearDownTestSuite() {
        delete sPeer;
        sPeer = nullptr;
    }
    static inline SmtpPeer* sPeer = nullptr;
};

// A suite with two peers offering STARTTLS and logins for `user` ("name:password"): sPeer with
// a certificate of the kit's test CA (trusted through the tests' own setting), sRogue with one
// no one signed.
class SecureSmtpPeerSuite : public ::testing::Test {
protected:
    static void StartPeers(const std::string& user) {
        sCerts = new clienttest::Certificates();
        SmtpPeerOptions options;
        options.users = {user};
        options.cert = sCerts->File("server.pem");
        options.key = sCerts->File("server.key");
        sPeer = new SmtpPeer(options);
        options.cert = sCerts->File("rogue.pem");
        options.key = sCerts->File("rogue.key");
        sRogue = new SmtpPeer(options);
    }
    static void TearDownTestSuite() {
        delete sRogue;
        delete sPeer;
        delete sCerts;
        sRogue = sPeer = nullptr;
        sCerts = nullptr;
    }
    void SetUp() override { transferkit::testing::SetExtraCAFile(sCerts->File("ca.pem")); }
    void TearDown() override { transferkit::testing::SetExtraCAFile(""); }

    static inline clienttest::Certificates* sCerts = nullptr;
    static inline SmtpPeer* sPeer = nullptr;
    static inline SmtpPeer* sRogue = nullptr;
};

}  // namespace mailtest
