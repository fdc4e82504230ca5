/*
 * Gives the public FTP connection, which forwards each call to an implementation behind
 * FTPConnectionImpInterface. Remote path names pass through ToServerName on the way in and
 * FromServerName on the way back, using the connection's encoding. The implementation is held by
 * shared pointer and is supplied by a constructor or SetImp. Both name conversions shown return
 * the name unchanged.
 */
#include <KelNet/FTPConnection.h>

#include <KelNet/FTPConnectionImp.h>

namespace KelNet {

// Returns the name as given, whatever the encoding.
std::string ToServerName(EncodingTypes, const std::string& name) {
    return name;
}

std::string FromServerName(EncodingTypes, const std::string& name) {
    return name;
}

FTPConnection::FTPConnection(FTPNotifier* notifier, std::uint32_t timeout)
    : mImp(std::make_shared<FTPConnectionImp>(this, notifier, timeout)) {}

FTPConnection::FTPConnection(std::shared_ptr<FTPConnectionImpInterface> imp)
    : mImp(std::move(imp)) {}

FTPConnection::~FTPConnection() {
    // Disconnect sends QUIT and may throw. An exception escaping a destructor would end the
    // program, so all exceptions are swallowed here.
    try {
        if (mImp) mImp->Disconnect();
    } catch (...) {
    }
}

// The previous implementation is released without being disconnected.
void FTPConnection::SetImp(std::shared_ptr<FTPConnectionImpInterface> imp) {
    mImp = std::move(imp);
}

void FTPConnection::Connect(const InternetAddress& server, const std::string& user,
                            const std::string& password, const std::string& account,
                            std::uint32_t connectTimeout) {
    mImp->Connect(server, user, password, account, connectTimeout);
}

void FTPConnection::Disconnect() {
    mImp->Disconnect();
}

void FTPConnection::SetTransferType(EFTPTransferType type) {
    mImp->SetTransferType(type);
}

void FTPConnection::SetPassiveMode(bool passive) {
    mImp->SetPassiveMode(passive);
}

void FTPConnection::PutFile(const KelSys::FileSpec& local, std::string& remote, bool unique) {
    // remote is both input and output. The implementation receives it in server form, and whatever
    // it leaves there is converted back for the caller.
    remote = ToServerName(mEncoding, remote);
    mImp->PutFile(local, remote, unique);
    remote = FromServerName(mEncoding, remote);
}

void FTPConnection::GetFile(const std::string& remote, const KelSys::FileSpec& local) {
    mImp->GetFile(ToServerName(mEncoding, remote), local);
}

std::vector<FTPFileInfo> FTPConnection::GetList(const std::string& path) {
    std::vector<FTPFileInfo> entries = mImp->GetList(ToServerName(mEncoding, path));
    // Each entry is rebuilt with its name converted, keeping its permissions and time.
    for (auto& entry : entries)
        entry = FTPFileInfo(FromServerName(mEncoding, entry.GetName()), entry.GetPermissions(),
                            entry.GetTime());
    return entries;
}

bool FTPConnection::FileExists(const std::string& path) {
    return mImp->FileExists(ToServerName(mEncoding, path));
}

void FTPConnection::RenameRemoteFile(const std::string& from, const std::string& to) {
    mImp->RenameRemoteFile(ToServerName(mEncoding, from), ToServerName(mEncoding, to));
}

void FTPConnection::DeleteRemoteFile(const std::string& path) {
    mImp->DeleteRemoteFile(ToServerName(mEncoding, path));
}

void FTPConnection::ChangeRemoteDirectory(const std::string& path) {
    mImp->ChangeRemoteDirectory(ToServerName(mEncoding, path));
}

void FTPConnection::ChangeRemoteDirectoryUp() {
    mImp->ChangeRemoteDirectoryUp();
}

void FTPConnection::MakeRemoteDirectory(const std::string& path) {
    mImp->MakeRemoteDirectory(ToServerName(mEncoding, path));
}

void FTPConnection::GetRemoteDirectory(std::string& dir) {
    std::string answer;
    mImp->GetRemoteDirectory(answer);
    // The server's answer is read into a local string first, so dir is changed only when the call
    // succeeds.
    dir = FromServerName(mEncoding, answer);
}

void FTPConnection::RemoveRemoteDirectory(const std::string& path) {
    mImp->RemoveRemoteDirectory(ToServerName(mEncoding, path));
}

void FTPConnection::SetTimeout(std::uint32_t ms) {
    mImp->SetTimeout(ms);
}

std::uint32_t FTPConnection::GetTimeout() const {
    return mImp->GetTimeout();
}

std::uint32_t FTPConnection::GetConnectionTimeout() const {
    return mImp->GetConnectionTimeout();
}

const FTPResponse& FTPConnection::GetLastResponse() const {
    return mImp->GetLastResponse();
}

}  // namespace KelNet
