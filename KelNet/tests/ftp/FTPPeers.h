// Real FTP servers for the client tests, on 127.0.0.1 with their own configuration, started
// as child processes: pyftpdlib (a fixture script) and vsftpd (in the foreground).
#pragma once

#include "ChildProcess.h"
#include "FreePort.h"
#include "FTPTestSupport.h"

#include <KelNet/InternetAddress.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace ftptest {

// Derived constructors fill in mUser, mPassword and mPort and start mProcess, and they throw if
// the server does not come up. Members are destroyed in reverse order of declaration, so mProcess
// goes before mFolder.
class FTPPeer {
public:
    virtual ~FTPPeer() = default;
    virtual const char* Name() const = 0;
    // The folder the login starts in.
    const std::filesystem::path& Root() const { return mRoot; }
    KelNet::InternetAddress Address() const { return KelNet::InternetAddress("127.0.0.1", mPort); }
    std::uint16_t Port() const { return mPort; }
    const std::string& User() const { return mUser; }
    const std::string& Password() const { return mPassword; }
    // Ends the server (and whatever it forked) now.
    void Stop() { mProcess.Stop(); }

protected:
    TempDir mFolder;
    // The initializer uses mFolder, so mFolder must stay declared before mRoot.
    std::filesystem::path mRoot = mFolder / "root";
    // Zero means no listening port yet; VsftpdPeer's retry loop tests for it.
    std::uint16_t mPort = 0;
    std::string mUser;
    std::string mPassword;
    testsupport::ChildProcess mProcess;
};

class PyftpdlibPeer : public FTPPeer {
public:
    PyftpdlibPeer() {
        std::filesystem::create_directories(mRoot);
        mUser = "tester";
        mPassword = "secret";
        testsupport::ChildOptions options;
        // The script gets the root, user and password on its command line and reports the port it
        // chose on its output.
        options.argv = {"/usr/bin/python3", std::string(FTP_TEST_SOURCE_DIR) + "/ftp_peer.py",
                        "--root",           mRoot.string(),
                        "--user",           mUser,
                        "--password",       mPassword};
        options.stdinPipe = true;
        if (!mProcess.Start(options)) throw std::runtime_error("cannot start pyftpdlib");
        std::string line;
        // The script announces its port as "PORT n". substr(5) skips the five characters of "PORT
        // ", so "PORT 2121" gives 2121; stoi throws if no number follows.
        if (!mProcess.ReadLineStartingWith("PORT ", line))
            throw std::runtime_error("pyftpdlib did not start");
        mPort = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    }
    const char* Name() const override { return "pyftpdlib"; }
};

// A single connect attempt to the loopback port: true only if the connection completes, false on
// refusal or if the socket could not be made.
inline bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// vsftpd as the launching user: anonymous logins (USER anonymous, then PASS) with write
// rights in the root folder, passive and active data connections on loopback.
class VsftpdPeer : public FTPPeer {
public:
    VsftpdPeer() {
        std::filesystem::create_directories(mRoot);
        // The empty folder is named as secure_chroot_dir in the configuration.
        std::filesystem::create_directories(mFolder / "empty");
        mUser = "anonymous";
        // With no_anon_password=NO the server still expects a PASS, which then carries this empty
        // password.
        mPassword = "";
        // Up to five tries, each on a new port. The port FreePort returns can be taken before
        // vsftpd binds it, and vsftpd then exits.
        for (int attempt = 0; attempt < 5 && mPort == 0; ++attempt) {
            const std::uint16_t port = testsupport::FreePort();
            WriteConfig(port);
            testsupport::ChildOptions options;
            options.argv = {"/usr/sbin/vsftpd", (mFolder / "vsftpd.conf").string()};
            // Output goes to a file so the final exception can quote it.
            options.outputFile = (mFolder / "vsftpd.out").string();
            if (!mProcess.Start(options)) throw std::runtime_error("cannot start vsftpd");
            // vsftpd says nothing when it listens: try until it accepts or ends.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // The wait ends early when vsftpd exits, for example on a bind failure; otherwise it
            // polls every 10 ms for up to 20 s.
            while (std::chrono::steady_clock::now() < deadline && mProcess.Running()) {
                if (Accepts(port)) {
                    mPort = port;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Stops the failed instance before mProcess is started again on the next try.
            if (mPort == 0) mProcess.Stop();
        }
        if (mPort == 0)
            throw std::runtime_error("vsftpd did not start: " + ReadFile(mFolder / "vsftpd.out"));
    }
    const char* Name() const override { return "vsftpd"; }

private:
    // Rewrites the same file on every try; only listen_port changes. background=NO keeps vsftpd as
    // the child process itself, so mProcess can stop it.
    void WriteConfig(std::uint16_t port) {
        std::ofstream config(mFolder / "vsftpd.conf");
        config << "listen=YES\n"
               << "listen_address=127.0.0.1\n"
               << "listen_port=" << port << "\n"
               << "background=NO\n"
               << "run_as_launching_user=YES\n"
               << "anonymous_enable=YES\n"
               << "local_enable=NO\n"
               << "no_anon_password=NO\n"
               << "anon_root=" << mRoot.string() << "\n"
               << "write_enable=YES\n"
               << "anon_upload_enable=YES\n"
               << "anon_mkdir_write_enable=YES\n"
               << "anon_other_write_enable=YES\n"
               << "anon_world_readable_only=NO\n"
               << "anon_umask=022\n"
               << "seccomp_sandbox=NO\n"
               << "secure_chroot_dir=" << (mFolder / "empty").string() << "\n"
               << "pasv_enable=YES\n"
               << "pasv_address=127.0.0.1\n"
               << "port_enable=YES\n"
               << "connect_from_port_20=NO\n"
               << "xferlog_enable=NO\n"
               << "dirmessage_enable=NO\n"
               << "vsftpd_log_file=" << (mFolder / "vsftpd.log").string() << "\n";
    }
};

}  // namespace ftptest
