#pragma once

#include <KelNet/FTPConnectionImp.h>
#include <KelNet/FTPFileInfo.h>
#include <KelNet/FTPNotifier.h>
#include <KelNet/TCPSocket.h>
#include <KelSys/FileSpec.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KelNet {

// One data transfer over its own data connection, beside the control connection of
// `connection`, which must outlive it. Used by one thread; Abort(true) may come from another.
class FTPDataOpImp {
public:
    // Data moves in chunks of this size.
    static constexpr std::size_t kChunkSize = 4096;
    // Local files are read in blocks of this size.
    static constexpr std::size_t kFileBlockSize = 65536;

    FTPDataOpImp(FTPConnectionImp& connection, const ProgressInfo& progress);
    FTPDataOpImp(const FTPDataOpImp&) = delete;
    FTPDataOpImp& operator=(const FTPDataOpImp&) = delete;
    virtual ~FTPDataOpImp();

    void Open();
    void Close();
    // Quiet: only the data socket is aborted (for another thread, whose blocked transfer then
    // reports the abort). Otherwise also event 18 and one reply read and dropped.
    void Abort(bool quiet);

    const ProgressInfo& GetProgress() const { return mProgress; }
    bool IsOpened() const { return mOpened; }

protected:
    virtual void SendTransferCommand() = 0;
    virtual void NotifyTransferStarted();
    virtual void FlushProgress();
    virtual void CheckTransferResult() = 0;

    // One chunk of at most `size` bytes; 0 once the server ended the data.
    std::size_t ReceiveChunk(void* buffer, std::size_t size);
    void SendData(const void* data, std::size_t size);
    // A class 2 closing reply sends `good`; anything else sends `bad` and fails with `failure`.
    void CheckClosingReply(int good, int bad, const char* failure);

    FTPConnectionImp& mConnection;
    ProgressInfo mProgress;

private:
    void OpenPassive();
    void OpenActive();
    void AcceptFromControlPeer();
    void DataEnded();
    void ReportAbort();
    void ReportError();
    void CloseDataConnection();
    void AbortDataSocket();
    TCPSocket& Data() { return *mData; }

    // Guards replacing the data socket (active mode) against Abort from another thread.
    std::mutex mSocketLock;
    std::unique_ptr<TCPSocket> mData;
    std::atomic<bool> mAbortRequested{false};
    bool mOpened = false;
};

class FTPListOpImp : public FTPDataOpImp {
public:
    FTPListOpImp(FTPConnectionImp& connection, const std::string& path,
                 const ProgressInfo& progress);
    // Receives the whole listing (at most FTPLimits::kMaxListing bytes) and parses it.
    void ReceiveList();
    const std::vector<FTPFileInfo>& GetEntries() const { return mEntries; }

protected:
    void SendTransferCommand() override;
    void NotifyTransferStarted() override;
    void FlushProgress() override;
    void CheckTransferResult() override;

private:
    std::string mPath;
    std::vector<FTPFileInfo> mEntries;
};

class FTPRetrieveOpImp : public FTPDataOpImp {
public:
    FTPRetrieveOpImp(FTPConnectionImp& connection, const std::string& path,
                     const ProgressInfo& progress);
    std::size_t Receive(void* buffer, std::size_t size);
    // The whole file into `local`, created anew.
    void ReceiveFile(const KelSys::FileSpec& local);

protected:
    void SendTransferCommand() override;
    void NotifyTransferStarted() override;
    void FlushProgress() override;
    void CheckTransferResult() override;

private:
    std::string mPath;
};

class FTPStoreOpImp : public FTPDataOpImp {
public:
    FTPStoreOpImp(FTPConnectionImp& connection, const std::string& path, bool unique,
                  const ProgressInfo& progress);
    void Send(const void* data, std::size_t size);
    void SendFile(const KelSys::FileSpec& local);

protected:
    void SendTransferCommand() override;
    void NotifyTransferStarted() override;
    void FlushProgress() override;
    void CheckTransferResult() override;

private:
    std::string mPath;
    bool mUnique;
};

}  // namespace KelNet
