/*
 * Simulates an FTP server in memory so the hot-folder tests can run without a network. Tests build
 * the tree with AddFile and AddFolder, plan failures with Fail, and read back the recorded command
 * lines and login count. Each FakeConnectionImp keeps its own working folder, checks its connected
 * state and argument, then hands the operation to the shared FakeFTPTree. The tree records the
 * command, applies any injected failure, resolves the path against that working folder, and either
 * answers or throws a 550 FTPException. All tree state sits behind one mutex, and the factory
 * wraps each fake in an FTPConnection and remembers what it was asked.
 */
#include "FakeFTPTree.h"

#include <KelNet/Exception.h>
#include <KelNet/FTPConnection.h>
#include <KelNet/FTPException.h>
#include <KelSys/FileSpecFunctions.h>

#include <fstream>
#include <stdexcept>

namespace hftest {

using KelNet::FTPException;
using KelNet::FTPResponse;

namespace {

// Turns an injected Failure into its exception, and puts the command name into the FTP message,
// for example "RETR command failed". kOther breaks out of the switch and reaches the
// ErrorException after it.
[[noreturn]] void Throw(Failure failure, const std::string& command) {
    switch (failure) {
        case Failure::kSocket:
            throw KelNet::SocketException(111, "connect");
        case Failure::kAddress:
            throw KelNet::AddressException(-2, "Host not found");
        case Failure::kFTP:
            FTPException::Throw(FTPResponse("550 Injected refusal.\r\n"),
                                (command + " command failed").c_str());
        case Failure::kOther:
            break;
    }
    throw KelNet::ErrorException(0, "Injected failure");
}

// Refusal used when a path is missing or names the wrong kind of entry: a 550 reply whose message
// names the command, such as "DELE command failed".
[[noreturn]] void Refuse(const std::string& command) {
    FTPException::Throw(FTPResponse("550 No such file or directory.\r\n"),
                        (command + " command failed").c_str());
}

}  // namespace

// Copies each field into std::tm with no offset, so tm_mon stays 0-11 and tm_year holds the
// listing year exactly as given (0 by default). Every other tm field stays zero.
std::tm ToTm(const ListingTime& time) {
    std::tm tm{};
    tm.tm_mon = time.month;
    tm.tm_mday = time.day;
    tm.tm_hour = time.hour;
    tm.tm_min = time.minute;
    tm.tm_sec = time.second;
    tm.tm_year = time.year;
    return tm;
}

// The root must be a folder: Find walks down from it, Find("") and Find("/") return it, and
// RemoveFolder refuses it.
FakeFTPTree::FakeFTPTree() {
    mRoot.folder = true;
}

// Normalises a path into its names. Empty names and "." are dropped, and ".." drops the previous
// name but never climbs above the root. Example: "a//b/./../c" gives {"a", "c"}, and "../x" gives
// {"x"}.
std::vector<std::string> FakeFTPTree::Split(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    // The appended "/" flushes the last name through the same branch as every other name.
    for (char c : path + "/") {
        if (c != '/') {
            part += c;
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    return parts;
}

// Absolute paths ignore cwd; relative ones are joined to it, then normalised. Example: cwd "/in"
// with "sub/../a.pdf" gives "/in/a.pdf". An empty path with cwd "/" gives "/".
std::string FakeFTPTree::Resolve(const std::string& cwd, const std::string& path) {
    const std::string full = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
    std::string resolved;
    for (const auto& part : Split(full)) resolved += "/" + part;
    return resolved.empty() ? "/" : resolved;
}

// Walks the normalised names down from the root, so leading slashes make no difference. It returns
// nullptr when a name is missing or when the walk would pass through a file.
FakeFTPTree::Node* FakeFTPTree::Find(const std::string& path) {
    Node* node = &mRoot;
    for (const auto& part : Split(path)) {
        // A file has no children to descend into, so "a.pdf/x" is not found even if the file
        // exists.
        if (!node->folder) return nullptr;
        auto it = node->children.find(part);
        if (it == node->children.end()) return nullptr;
        node = &it->second;
    }
    return node;
}

// Reuses the non-const walk. That walk only reads the tree, so the const_cast changes nothing.
const FakeFTPTree::Node* FakeFTPTree::Find(const std::string& path) const {
    return const_cast<FakeFTPTree*>(this)->Find(path);
}

// Creates every missing folder above the last name through map operator[] and forces each one on
// the way to be a folder. A file standing on the path is turned into a folder. The last name goes
// back through leaf and is not created here.
FakeFTPTree::Node& FakeFTPTree::MakeParents(const std::string& path, std::string& leaf) {
    auto parts = Split(path);
    // Paths that normalise to nothing, such as "", "/" or "..", have no entry name to add.
    if (parts.empty()) throw std::invalid_argument("no name in " + path);
    leaf = parts.back();
    parts.pop_back();
    Node* node = &mRoot;
    for (const auto& part : parts) {
        Node& child = node->children[part];
        child.folder = true;
        node = &child;
    }
    return *node;
}

// An entry that already exists becomes a folder with the new time. Its children stay.
void FakeFTPTree::AddFolder(const std::string& path, ListingTime time) {
    std::lock_guard<std::mutex> guard(mLock);
    std::string leaf;
    Node& node = MakeParents(path, leaf).children[leaf];
    node.folder = true;
    node.time = time;
}

// Replaces whatever stood at the path. A folder there loses its whole subtree and becomes a file.
void FakeFTPTree::AddFile(const std::string& path, const std::string& content, ListingTime time) {
    std::lock_guard<std::mutex> guard(mLock);
    std::string leaf;
    Node& node = MakeParents(path, leaf).children[leaf];
    node.folder = false;
    node.children.clear();
    node.content = content;
    node.time = time;
}

// Only the listing time changes. Tests use it to simulate a file that changes between checks.
void FakeFTPTree::SetTime(const std::string& path, ListingTime time) {
    std::lock_guard<std::mutex> guard(mLock);
    Node* node = Find(path);
    if (node == nullptr) throw std::invalid_argument("no entry " + path);
    node->time = time;
}

void FakeFTPTree::Remove(const std::string& path) {
    std::lock_guard<std::mutex> guard(mLock);
    EraseEntry(path);
}

// Removes an entry from its parent's map, with the subtree going too. It takes no lock, so callers
// must hold mLock. A missing parent, a missing entry or the root path does nothing.
void FakeFTPTree::EraseEntry(const std::string& path) {
    auto parts = Split(path);
    if (parts.empty()) return;
    const std::string leaf = parts.back();
    parts.pop_back();
    std::string parent;
    for (const auto& part : parts) parent += "/" + part;
    // When only one name is given, parent is "" and Find returns the root.
    Node* node = Find(parent);
    if (node != nullptr) node->children.erase(leaf);
}

bool FakeFTPTree::Exists(const std::string& path) const {
    std::lock_guard<std::mutex> guard(mLock);
    return Find(path) != nullptr;
}

std::string FakeFTPTree::Content(const std::string& path) const {
    std::lock_guard<std::mutex> guard(mLock);
    const Node* node = Find(path);
    // A missing path gives an empty string, so a test cannot tell it apart from an empty file.
    return node != nullptr ? node->content : std::string();
}

// Reads only the tree's children, which std::map keeps in name order. Entries added with
// AddListingEntry are not included.
std::vector<std::string> FakeFTPTree::Names(const std::string& path) const {
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<std::string> names;
    const Node* node = Find(path);
    if (node != nullptr)
        for (const auto& [name, child] : node->children) names.push_back(name);
    return names;
}

// The entry is stored only in node->extraEntries, so only List shows it. Find, Retrieve and Delete
// never see it.
void FakeFTPTree::AddListingEntry(const std::string& folder, const std::string& name,
                                  bool isFolder) {
    std::lock_guard<std::mutex> guard(mLock);
    Node* node = Find(folder);
    if (node == nullptr) throw std::invalid_argument("no folder " + folder);
    node->extraEntries.emplace_back(name, isFolder);
    // The key is joined as written, with no normalisation. For example "in" and "../sibling" give
    // "in/../sibling". List compares this key with the raw LIST argument.
    if (isFolder) mExtraFolders.push_back(folder + "/" + name);
}

// The injection is appended to the list. MaybeFail scans the list in order, so the earliest
// matching injection still able to fire wins. times -1 never counts down.
void FakeFTPTree::Fail(const std::string& command, const std::string& argument, Failure failure,
                       int times) {
    std::lock_guard<std::mutex> guard(mLock);
    mInjections.push_back({command, argument, failure, times});
}

void FakeFTPTree::ClearFailures() {
    std::lock_guard<std::mutex> guard(mLock);
    mInjections.clear();
}

std::vector<std::string> FakeFTPTree::Commands() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mCommands;
}

// Matches on the command name plus a space, so "RMD" does not match "RMDIR x". QUIT is stored as
// "QUIT " because Record always adds the space, so Commands("QUIT") finds it.
std::vector<std::string> FakeFTPTree::Commands(const std::string& command) const {
    std::vector<std::string> matching;
    for (const auto& line : Commands())
        if (line.compare(0, command.size() + 1, command + " ") == 0) matching.push_back(line);
    return matching;
}

// Counts only Connect calls that passed injection, because the count is raised after MaybeFail.
int FakeFTPTree::Logins() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mLogins;
}

// Clears the log and the login count together. LastPassword is kept.
void FakeFTPTree::ClearCommands() {
    std::lock_guard<std::mutex> guard(mLock);
    mCommands.clear();
    mLogins = 0;
}

std::string FakeFTPTree::LastPassword() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mLastPassword;
}

// Caller holds mLock. An empty argument still leaves the trailing space, as in "LIST ".
void FakeFTPTree::Record(const std::string& command, const std::string& argument) {
    mCommands.push_back(command + " " + argument);
}

// Caller holds mLock. An injection with times 0 is used up and skipped. A positive count is
// decremented before throwing, so times 1 fires exactly once.
void FakeFTPTree::MaybeFail(const std::string& command, const std::string& argument) {
    for (auto& injection : mInjections) {
        if (injection.command != command || injection.times == 0) continue;
        // Arguments are compared exactly as sent, before any resolving. "a.pdf" and "/in/a.pdf"
        // are different keys.
        if (command != "CONNECT" && injection.argument != argument) continue;
        if (injection.times > 0) --injection.times;
        Throw(injection.failure, command);
    }
}

// MaybeFail runs first, so a refused login records no USER line, no login and no password.
void FakeFTPTree::Connect(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> guard(mLock);
    MaybeFail("CONNECT", std::string());
    Record("USER", user);
    ++mLogins;
    mLastPassword = password;
}

std::vector<KelNet::FTPFileInfo> FakeFTPTree::List(const std::string& cwd,
                                                   const std::string& path) {
    std::lock_guard<std::mutex> guard(mLock);
    // Recording comes before injection, so a LIST that fails still shows up in Commands.
    Record("LIST", path);
    MaybeFail("LIST", path);
    // The extra-folder check below uses the raw argument, so "LIST in/../sibling" returns an empty
    // listing instead of resolving to a real folder.
    std::vector<KelNet::FTPFileInfo> entries;
    // A folder that only a listing shows is empty.
    for (const auto& extra : mExtraFolders)
        if (extra == path) return entries;
    // Resolved against the connection's working folder. A missing path, or a path that names a
    // file, gets a 550.
    const Node* node = Find(Resolve(cwd, path));
    if (node == nullptr || !node->folder) Refuse("LIST");
    // Listings come in the server's order, not necessarily by name: newest first here.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
        entries.emplace_back(it->first, it->second.folder ? "drwxr-xr-x" : "-rw-r--r--",
                             ToTm(it->second.time));
    // Extra entries come after the tree's children and carry a default ListingTime.
    for (const auto& [name, folder] : node->extraEntries)
        entries.emplace_back(name, folder ? "drwxr-xr-x" : "-rw-r--r--", ToTm(ListingTime{}));
    return entries;
}

std::string FakeFTPTree::Retrieve(const std::string& cwd, const std::string& path) {
    std::lock_guard<std::mutex> guard(mLock);
    Record("RETR", path);
    MaybeFail("RETR", path);
    // Folders are refused, so a client cannot fetch a folder as if it were a file.
    const Node* node = Find(Resolve(cwd, path));
    if (node == nullptr || node->folder) Refuse("RETR");
    return node->content;
}

void FakeFTPTree::Delete(const std::string& cwd, const std::string& path) {
    std::lock_guard<std::mutex> guard(mLock);
    Record("DELE", path);
    MaybeFail("DELE", path);
    const std::string resolved = Resolve(cwd, path);
    const Node* node = Find(resolved);
    // DELE applies only to files. Folders need RMD.
    if (node == nullptr || node->folder) Refuse("DELE");
    EraseEntry(resolved);
}

void FakeFTPTree::RemoveFolder(const std::string& cwd, const std::string& path) {
    std::lock_guard<std::mutex> guard(mLock);
    Record("RMD", path);
    MaybeFail("RMD", path);
    const std::string resolved = Resolve(cwd, path);
    const Node* node = Find(resolved);
    // A folder that still holds something cannot go, as on real servers.
    if (node == nullptr || !node->folder || !node->children.empty() || resolved == "/")
        Refuse("RMD");
    // The emptiness check above looks only at real children. Listing-only entries do not keep a
    // folder from being removed.
    EraseEntry(resolved);
}

std::string FakeFTPTree::ChangeFolder(const std::string& cwd, const std::string& path) {
    std::lock_guard<std::mutex> guard(mLock);
    Record("CWD", path);
    MaybeFail("CWD", path);
    const std::string resolved = Resolve(cwd, path);
    const Node* node = Find(resolved);
    if (node == nullptr || !node->folder) Refuse("CWD");
    // Returns the normalised path, which the connection stores as its new working folder.
    return resolved;
}

void FakeFTPTree::Quit() {
    std::lock_guard<std::mutex> guard(mLock);
    // QUIT is recorded but never goes through failure injection.
    Record("QUIT", std::string());
}

// The connection.

void FakeConnectionImp::RequireConnected(const std::string& argument) const {
    // These checks run before the tree is called, so a refused command leaves nothing in the
    // tree's command log.
    if (!mConnected) FTPException::Throw("No FTP connection");
    // The explicit length 3 keeps the NUL in the set. A plain literal would end at the NUL.
    if (argument.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        FTPException::Throw("Command contains CR, LF or NUL");
}

void FakeConnectionImp::Connect(const KelNet::InternetAddress&, const std::string& user,
                                const std::string& password, const std::string&, std::uint32_t) {
    // A second Connect on the same object throws before it reaches the tree.
    if (mConnected) FTPException::Throw("Already connected");
    // If the tree throws, mConnected stays false and the working folder is left as it was.
    mTree->Connect(user, password);
    mConnected = true;
    // Each login starts at "/", the same as a fresh server session.
    mCwd.assign(1, '/');
}

void FakeConnectionImp::Disconnect() {
    // Disconnecting twice records only one QUIT.
    if (!mConnected) return;
    mConnected = false;
    mTree->Quit();
}

void FakeConnectionImp::PutFile(const KelSys::FileSpec&, std::string&, bool) {
    // Every upload attempt is answered with an FTPException.
    FTPException::Throw("STOR command failed");
}

void FakeConnectionImp::GetFile(const std::string& remote, const KelSys::FileSpec& local) {
    RequireConnected(remote);
    // The fetch goes to the tree first, so RETR is recorded and any injected failure fires before
    // the local file is touched.
    const std::string content = mTree->Retrieve(mCwd, remote);
    if (!local.IsValid()) FTPException::Throw("Local file spec not valid");
    // An existing local file is deleted and created again before the bytes are written in binary
    // mode.
    if (local.DoesExist() && !KelSys::FileSpecFunctions::DeleteFile(local, false))
        FTPException::Throw("Could not delete local file");
    if (!KelSys::FileSpecFunctions::CreateFile(local, 0))
        FTPException::Throw("Could not create local file");
    std::ofstream out(local.GetPath(), std::ios::binary);
    out << content;
    if (!out.flush()) FTPException::Throw("Local file write failed");
}

std::vector<KelNet::FTPFileInfo> FakeConnectionImp::GetList(const std::string& path) {
    RequireConnected(path);
    // The path goes as given. The tree records it raw and resolves it against mCwd.
    return mTree->List(mCwd, path);
}

bool FakeConnectionImp::FileExists(const std::string& path) {
    RequireConnected(path);
    FTPException::Throw("SIZE command failed");
}

void FakeConnectionImp::RenameRemoteFile(const std::string& from, const std::string&) {
    RequireConnected(from);
    FTPException::Throw("RNFR command failed");
}

void FakeConnectionImp::DeleteRemoteFile(const std::string& path) {
    RequireConnected(path);
    mTree->Delete(mCwd, path);
}

void FakeConnectionImp::ChangeRemoteDirectory(const std::string& path) {
    RequireConnected(path);
    // mCwd changes only if the tree accepts the folder. A refused CWD keeps the old working
    // folder.
    mCwd = mTree->ChangeFolder(mCwd, path);
}

void FakeConnectionImp::ChangeRemoteDirectoryUp() {
    // Recorded as "CWD ..". Split keeps ".." from going above the root.
    ChangeRemoteDirectory("..");
}

void FakeConnectionImp::MakeRemoteDirectory(const std::string& path) {
    RequireConnected(path);
    FTPException::Throw("MKD command failed");
}

void FakeConnectionImp::GetRemoteDirectory(std::string& dir) {
    // An empty argument only checks the connection.
    RequireConnected(std::string());
    dir = mCwd;
}

void FakeConnectionImp::RemoveRemoteDirectory(const std::string& path) {
    RequireConnected(path);
    mTree->RemoveFolder(mCwd, path);
}

// The factory.

std::shared_ptr<KelNet::FTPConnection> FakeConnectionFactory::CreateConnection(
    KelNet::FTPNotifier* notifier, std::uint32_t timeout) {
    // Every connection shares the one tree, so commands from all sessions go into the same log.
    auto imp = std::make_shared<FakeConnectionImp>(mTree);
    imp->SetTimeout(timeout);
    std::lock_guard<std::mutex> guard(mLock);
    // The FakeConnectionImp is kept here, so tests can read Passive and Type after the
    // FTPConnection is gone.
    mConnections.push_back(imp);
    mLastTimeout = timeout;
    mLastNotifier = notifier;
    return std::make_shared<KelNet::FTPConnection>(imp);
}

int FakeConnectionFactory::Created() const {
    std::lock_guard<std::mutex> guard(mLock);
    // The number of connections handed out, since none is ever removed from the list.
    return static_cast<int>(mConnections.size());
}

std::uint32_t FakeConnectionFactory::LastTimeout() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mLastTimeout;
}

KelNet::FTPNotifier* FakeConnectionFactory::LastNotifier() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mLastNotifier;
}

std::vector<std::shared_ptr<FakeConnectionImp>> FakeConnectionFactory::Connections() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mConnections;
}

}  // namespace hftest
