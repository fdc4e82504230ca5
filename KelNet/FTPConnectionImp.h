#pragma once

#include <KelNet/FTPConnectionImpInterface.h>
#include <KelNet/FTPNotifier.h>
#include <KelNet/TCPSocket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace KelNet {

class FTPConnection;

// Limits of the control connection.
struct FTPLimits {
    // Longest command line without CR LF.
    static constexpr std::size_t kMaxCommandLine = 511;
    // Pieces of replies and of the drain before a command.
    static constexpr std::size_t kReplyPiece = 256;
    // Longest reply; a server that sends more fails the command.
    static constexpr std::size_t kMaxReply = 64 * 1024;
    // Longest listing text.
    static constexpr std::size_t kMaxListing = 64 * 1024 * 1024;
    // Least time between two delivered progress events of data chunks.
    static constexpr std::uint32_t kNotificationIntervalMs = 500;
    // Time slice handed to KelNet::Thread::YieldIfTimeUp after each notification.
    static constexpr std::uint32_t kYieldSliceMs = 1000;
};

// The control connection: connecting, logging in, commands and their replies. Data transfers
// (FTPDataOpImp) use the Start... and mode operations below.
class FTPConnectionImp : public FTPConnectionImpInterface {
public:
    // Milliseconds of a monotonic clock; the notification throttle reads it.
    using Clock = std::function<std::uint32_t()>;

    FTPConnectionImp(FTPConnection* owner, FTPNotifier* notifier, std::uint32_t timeout);
    ~FTPConnectionImp() override;

    void Connect(const InternetAddress& server, const std::string& user,
                 const std::string& password, const std::string& account,
                 std::uint32_t connectTimeout) override;
    void Disconnect() override;
    void SetTransferType(EFTPTransferType type) override { mTransferType = type; }
    void SetPassiveMode(bool passive) override { mPassive = passive; }
    void PutFile(const KelSys::FileSpec& local, std::string& remote, bool unique) override;
    void GetFile(const std::string& remote, const KelSys::FileSpec& local) override;
    std::vector<FTPFileInfo> GetList(const std::string& path) override;
    bool FileExists(const std::string& path) override;
    void RenameRemoteFile(const std::string& from, const std::string& to) override;
    void DeleteRemoteFile(const std::string& path) override;
    void ChangeRemoteDirectory(const std::string& path) override;
    void ChangeRemoteDirectoryUp() override;
    void MakeRemoteDirectory(const std::string& path) override;
    void GetRemoteDirectory(std::string& dir) override;
    void RemoveRemoteDirectory(const std::string& path) override;
    void SetTimeout(std::uint32_t ms) override { mTimeout = ms; }
    std::uint32_t GetTimeout() const override { return mTimeout; }
    std::uint32_t GetConnectionTimeout() const override { return mConnectionTimeout; }
    const FTPResponse& GetLastResponse() const override { return mLastReply; }

    // Used by the data transfers.
    void SendType();
    // The data address the PASV reply announces (its name is the dotted text, not looked up).
    void EnterPassiveMode(InternetAddress& address);
    void SendPort(const InternetAddress& address);
    void StartStore(const std::string& path, bool unique);
    // Both give the size announced in the reply ("(1234 bytes)"), or 0.
    std::uint64_t StartRetrieve(const std::string& path);
    std::uint64_t StartList(const std::string& path);
    void ReadResponse(FTPResponse& reply);
    // Reads a reply into the last reply (closing replies of transfers).
    void ReadLastResponse() { ReadResponse(mLastReply); }
    void Notify(int event, const std::string& text, std::uint64_t total, std::uint64_t done,
                bool force);
    void Notify(int event, const ProgressInfo& info, bool force);

    int GetState() const { return mState; }
    EFTPTransferType GetTransferType() const { return mTransferType; }
    bool IsPassive() const { return mPassive; }
    TCPSocket& ControlSocket() { return *mControl; }

    // Replaces the throttle's clock (tests); the default reads KelSys::Clock.
    void SetClock(Clock clock);

private:
    void Login(const std::string& user, const std::string& password, const std::string& account);
    void Quit();
    void SendCommandLine(const std::string& line, const std::string& shown);
    void ExecuteCommand(const std::string& command, FTPResponse& reply);
    void ExecuteCommand(const std::string& command, const std::string& argument,
                        FTPResponse& reply);
    // Sends the command (with its argument) into the last reply; a code other than the
    // accepted ones fails with `failure`.
    void Expect(const std::string& command, const std::string* argument,
                std::initializer_list<long> accepted, const char* failure);

    FTPConnection* mOwner;
    FTPNotifier* mNotifier;
    Clock mClock;
    std::uint32_t mLastNotification;
    std::uint32_t mTimeout;
    std::uint32_t mConnectionTimeout;
    EFTPTransferType mTransferType = kFTPTransferImage;
    bool mPassive = true;
    int mState = 0;
    std::unique_ptr<TCPSocket> mControl;
    FTPResponse mLastReply;
};

// Parsers of reply texts, shared with the tests and the fuzz target.
// The data address of a 227 reply's text; false when it holds no readable address.
bool ParsePassiveReply(const std::string& text, std::string& dotted, std::uint16_t& port);
// The size after the first '(' of a reply text (base as strtoull with base 0), or 0.
std::uint64_t ParseAnnouncedSize(const std::string& text);
// The text between the first two '"', or empty.
std::string ParseDirectoryReply(const std::string& text);

}  // namespace KelNet
