#pragma once

#include <KelNet/FTPFileInfo.h>
#include <KelNet/FTPResponse.h>
#include <KelNet/InternetAddress.h>
#include <KelSys/FileSpec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KelNet {

// The TYPE letter of data transfers.
enum EFTPTransferType : char {
    kFTPTransferASCII = 'A',
    kFTPTransferImage = 'I',
};

// What an FTPConnection forwards to. FTPConnectionImp speaks FTP; tests of FTP users can put an
// in-memory server behind the same interface. Time limits are milliseconds, all ones meaning
// no limit. Failures are FTPException and the socket layer's exceptions.
class FTPConnectionImpInterface {
public:
    virtual ~FTPConnectionImpInterface();

    virtual void Connect(const InternetAddress& server, const std::string& user,
                         const std::string& password, const std::string& account,
                         std::uint32_t connectTimeout) = 0;
    virtual void Disconnect() = 0;
    virtual void SetTransferType(EFTPTransferType type) = 0;
    virtual void SetPassiveMode(bool passive) = 0;
    virtual void PutFile(const KelSys::FileSpec& local, std::string& remote, bool unique) = 0;
    virtual void GetFile(const std::string& remote, const KelSys::FileSpec& local) = 0;
    virtual std::vector<FTPFileInfo> GetList(const std::string& path) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    virtual void RenameRemoteFile(const std::string& from, const std::string& to) = 0;
    virtual void DeleteRemoteFile(const std::string& path) = 0;
    virtual void ChangeRemoteDirectory(const std::string& path) = 0;
    virtual void ChangeRemoteDirectoryUp() = 0;
    virtual void MakeRemoteDirectory(const std::string& path) = 0;
    virtual void GetRemoteDirectory(std::string& dir) = 0;
    virtual void RemoveRemoteDirectory(const std::string& path) = 0;
    virtual void SetTimeout(std::uint32_t ms) = 0;
    virtual std::uint32_t GetTimeout() const = 0;
    virtual std::uint32_t GetConnectionTimeout() const = 0;
    virtual const FTPResponse& GetLastResponse() const = 0;
};

}  // namespace KelNet
