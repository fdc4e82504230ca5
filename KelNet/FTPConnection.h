#pragma once

#include <KelNet/FTPConnectionImpInterface.h>
#include <KelNet/FTPNotifier.h>
#include <KelNet/TCPSocket.h>

#include <memory>

namespace KelNet {

// File-name encodings of FTP servers. Names pass through unchanged for every value; the
// conversions below are the one place where one would be applied.
enum EncodingTypes : int {
    kServerEncodingDefault = 0,
    kServerEncodingUTF8 = 1,
    kServerEncodingISOLatin1 = 2,
};

std::string ToServerName(EncodingTypes encoding, const std::string& name);
std::string FromServerName(EncodingTypes encoding, const std::string& name);

// An FTP client connection (RFC 959, client side). One thread at a time; the only operation
// for another thread is the abort of a data transfer (FTPDataOp::Abort).
class FTPConnection {
public:
    // Speaks FTP through an FTPConnectionImp with both time limits set to `timeout`.
    explicit FTPConnection(FTPNotifier* notifier = nullptr, std::uint32_t timeout = kNoTimeLimit);
    explicit FTPConnection(std::shared_ptr<FTPConnectionImpInterface> imp);
    FTPConnection(const FTPConnection&) = delete;
    FTPConnection& operator=(const FTPConnection&) = delete;
    // Disconnects; failures are swallowed.
    virtual ~FTPConnection();

    void SetImp(std::shared_ptr<FTPConnectionImpInterface> imp);
    const std::shared_ptr<FTPConnectionImpInterface>& GetImp() const { return mImp; }

    void Connect(const InternetAddress& server, const std::string& user,
                 const std::string& password, const std::string& account,
                 std::uint32_t connectTimeout);
    void Disconnect();
    void SetTransferType(EFTPTransferType type);
    void SetPassiveMode(bool passive);
    void SetServerEncoding(EncodingTypes encoding) { mEncoding = encoding; }
    EncodingTypes GetServerEncoding() const { return mEncoding; }

    void PutFile(const KelSys::FileSpec& local, std::string& remote, bool unique);
    void GetFile(const std::string& remote, const KelSys::FileSpec& local);
    std::vector<FTPFileInfo> GetList(const std::string& path);
    bool FileExists(const std::string& path);
    void RenameRemoteFile(const std::string& from, const std::string& to);
    void DeleteRemoteFile(const std::string& path);
    void ChangeRemoteDirectory(const std::string& path);
    void ChangeRemoteDirectoryUp();
    void MakeRemoteDirectory(const std::string& path);
    void GetRemoteDirectory(std::string& dir);
    void RemoveRemoteDirectory(const std::string& path);
    // Sets the reply and data time limit only, not the connection time limit.
    void SetTimeout(std::uint32_t ms);
    std::uint32_t GetTimeout() const;
    std::uint32_t GetConnectionTimeout() const;
    const FTPResponse& GetLastResponse() const;

private:
    EncodingTypes mEncoding = kServerEncodingDefault;
    std::shared_ptr<FTPConnectionImpInterface> mImp;
};

}  // namespace KelNet
