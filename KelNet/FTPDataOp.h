#pragma once

#include <KelNet/FTPConnection.h>
#include <KelNet/FTPFileInfo.h>
#include <KelNet/FTPNotifier.h>
#include <KelSys/FileSpec.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace KelNet {

class FTPDataOpImp;
class FTPListOpImp;
class FTPRetrieveOpImp;
class FTPStoreOpImp;

// A data transfer of a connection whose implementation is an FTPConnectionImp; the connection
// must outlive it. Order: Open, move the data, Close (or Abort). The path is sent unchanged.
class FTPDataOp {
public:
    explicit FTPDataOp(FTPDataOpImp* imp);
    FTPDataOp(const FTPDataOp&) = delete;
    FTPDataOp& operator=(const FTPDataOp&) = delete;
    // Closes; failures are swallowed.
    virtual ~FTPDataOp();

    void Open();
    void Close();
    // Quiet (from another thread): only the data socket is aborted.
    void Abort(bool quiet);
    const ProgressInfo& GetProgress() const;

protected:
    std::unique_ptr<FTPDataOpImp> mImp;
};

class FTPListOp : public FTPDataOp {
public:
    FTPListOp(FTPConnection& connection, const std::string& path, const ProgressInfo& progress);
    ~FTPListOp() override;
    void ReceiveList();
    std::vector<FTPFileInfo> GetList() const;

private:
    FTPListOpImp& Imp() const;
};

class FTPRetrieveOp : public FTPDataOp {
public:
    FTPRetrieveOp(FTPConnection& connection, const std::string& path, const ProgressInfo& progress);
    ~FTPRetrieveOp() override;
    // One chunk; 0 at the end of the data.
    std::size_t Receive(void* buffer, std::size_t size);
    void ReceiveFile(const KelSys::FileSpec& local);

private:
    FTPRetrieveOpImp& Imp() const;
};

class FTPStoreOp : public FTPDataOp {
public:
    FTPStoreOp(FTPConnection& connection, const std::string& path, bool unique,
               const ProgressInfo& progress);
    ~FTPStoreOp() override;
    void Send(const void* data, std::size_t size);
    void SendFile(const KelSys::FileSpec& local);

private:
    FTPStoreOpImp& Imp() const;
};

}  // namespace KelNet
