// An in-memory FTP server for the hot-folder tests: a tree of folders and files with listing
// times, reached through FTPConnectionImpInterface, with failures injected per command and
// every command recorded. Safe to use from the processor's worker and the test at once.
#pragma once

#include "FTPConnectionFactory.h"

#include <KelNet/FTPConnectionImpInterface.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hftest {

// What an injected failure throws.
enum class Failure {
    kSocket,   // SocketException, as a refused or timed-out connection
    kAddress,  // AddressException, as a host name that cannot be looked up
    kFTP,      // FTPException with a 550 reply
    kOther,    // ErrorException "Injected failure"
};

// A listing time: month 0-11, day, hour, minute, seconds; year 0 as a listing of a recent
// entry gives it.
struct ListingTime {
    int month = 0;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int year = 0;
};

// The time as a listing entry carries it.
std::tm ToTm(const ListingTime& time);

class FakeFTPTree {
public:
    FakeFTPTree();

    // The tree. Paths are from the root, names joined by "/"; parents are made as needed.
    void AddFolder(const std::string& path, ListingTime time = {});
    void AddFile(const std::string& path, const std::string& content, ListingTime time = {});
    void SetTime(const std::string& path, ListingTime time);
    void Remove(const std::string& path);
    bool Exists(const std::string& path) const;
    std::string Content(const std::string& path) const;
    // Names in a folder, in name order.
    std::vector<std::string> Names(const std::string& path) const;
    // An entry that the listing of `folder` shows but that is not in the tree (hostile names);
    // a folder entry lists as empty.
    void AddListingEntry(const std::string& folder, const std::string& name, bool isFolder);

    // Failures: `command` is "CONNECT" (argument ignored), "LIST", "RETR", "DELE", "RMD" or
    // "CWD"; `argument` as sent; `times` how often (-1: always).
    void Fail(const std::string& command, const std::string& argument, Failure failure,
              int times = -1);
    void ClearFailures();

    // What was sent: "USER name", "CWD x", "LIST x", "RETR x", "DELE x", "RMD x", "QUIT".
    std::vector<std::string> Commands() const;
    std::vector<std::string> Commands(const std::string& command) const;
    int Logins() const;
    void ClearCommands();
    // The password of the last login (to check what the processor sent).
    std::string LastPassword() const;

    // Connection parts, called by the fake connections.
    void Connect(const std::string& user, const std::string& password);
    std::vector<KelNet::FTPFileInfo> List(const std::string& cwd, const std::string& path);
    std::string Retrieve(const std::string& cwd, const std::string& path);
    void Delete(const std::string& cwd, const std::string& path);
    void RemoveFolder(const std::string& cwd, const std::string& path);
    std::string ChangeFolder(const std::string& cwd, const std::string& path);
    void Quit();

private:
    struct Node {
        bool folder = false;
        std::string content;
        ListingTime time;
        std::map<std::string, Node> children;
        std::vector<std::pair<std::string, bool>> extraEntries;
    };
    struct Injection {
        std::string command;
        std::string argument;
        Failure failure;
        int times;
    };

    static std::vector<std::string> Split(const std::string& path);
    static std::string Resolve(const std::string& cwd, const std::string& path);
    Node* Find(const std::string& path);
    const Node* Find(const std::string& path) const;
    Node& MakeParents(const std::string& path, std::string& leaf);
    void EraseEntry(const std::string& path);
    void Record(const std::string& command, const std::string& argument);
    void MaybeFail(const std::string& command, const std::string& argument);

    mutable std::mutex mLock;
    Node mRoot;
    std::vector<std::string> mExtraFolders;  // listing paths of the extra folder entries
    std::vector<Injection> mInjections;
    std::vector<std::string> mCommands;
    int mLogins = 0;
    std::string mLastPassword;
};

// One connection to a FakeFTPTree, as FTPConnectionImp would behave: commands refused with
// FTPException while not connected, arguments holding CR, LF or NUL refused before sending.
class FakeConnectionImp : public KelNet::FTPConnectionImpInterface {
public:
    explicit FakeConnectionImp(std::shared_ptr<FakeFTPTree> tree) : mTree(std::move(tree)) {}

    void Connect(const KelNet::InternetAddress& server, const std::string& user,
                 const std::string& password, const std::string& account,
                 std::uint32_t connectTimeout) override;
    void Disconnect() override;
    void SetTransferType(KelNet::EFTPTransferType type) override { mType = type; }
    void SetPassiveMode(bool passive) override { mPassive = passive; }
    void PutFile(const KelSys::FileSpec& local, std::string& remote, bool unique) override;
    void GetFile(const std::string& remote, const KelSys::FileSpec& local) override;
    std::vector<KelNet::FTPFileInfo> GetList(const std::string& path) override;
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
    std::uint32_t GetConnectionTimeout() const override { return mTimeout; }
    const KelNet::FTPResponse& GetLastResponse() const override { return mLastResponse; }

    bool Passive() const { return mPassive; }
    KelNet::EFTPTransferType Type() const { return mType; }

private:
    void RequireConnected(const std::string& argument) const;

    std::shared_ptr<FakeFTPTree> mTree;
    bool mConnected = false;
    bool mPassive = false;
    KelNet::EFTPTransferType mType = KelNet::kFTPTransferASCII;
    std::string mCwd = "/";
    std::uint32_t mTimeout = 0;
    KelNet::FTPResponse mLastResponse;
};

// Makes connections to one tree and remembers what it was asked.
class FakeConnectionFactory : public KelNet::FTPConnectionFactory {
public:
    explicit FakeConnectionFactory(std::shared_ptr<FakeFTPTree> tree) : mTree(std::move(tree)) {}
    std::shared_ptr<KelNet::FTPConnection> CreateConnection(KelNet::FTPNotifier* notifier,
                                                            std::uint32_t timeout) override;

    int Created() const;
    std::uint32_t LastTimeout() const;
    KelNet::FTPNotifier* LastNotifier() const;
    // Every connection made so far.
    std::vector<std::shared_ptr<FakeConnectionImp>> Connections() const;

private:
    std::shared_ptr<FakeFTPTree> mTree;
    mutable std::mutex mLock;
    std::vector<std::shared_ptr<FakeConnectionImp>> mConnections;
    std::uint32_t mLastTimeout = 0;
    KelNet::FTPNotifier* mLastNotifier = nullptr;
};

}  // namespace hftest
