/*
 * Carries one FTP data transfer over its own TCP socket, beside the connection's control socket.
 * Open sets the type and builds the data connection. In passive mode it connects to the announced
 * port on the control peer. In active mode it listens, sends its address, and after the transfer
 * command accepts only the control peer. The list, retrieve and store subclasses supply the
 * transfer command, their start and progress notices, and the check of the server's closing reply.
 * Data then moves in pieces of at most kChunkSize through ReceiveChunk or SendData, which keep
 * mProgress current. Abort may come from another thread, and mSocketLock with mAbortRequested lets
 * it reach whichever socket is current.
 */
#include <KelNet/FTPDataOpImp.h>

#include <KelNet/Exception.h>
#include <KelNet/FTPException.h>
#include <KelNet/FTPListParser.h>
#include <KelSys/Clock.h>
#include <KelSys/FileIO.h>
#include <KelSys/FileSpecFunctions.h>
#include <KelSys/FourCharCode.h>

#include <algorithm>
#include <vector>

namespace KelNet {

namespace {

// Type codes of received files.
constexpr std::uint32_t kTextFileType = KelSys::MakeFourCharCode("TEXT");
constexpr std::uint32_t kBinaryFileType = KelSys::MakeFourCharCode("BINA");
// FileIO::Open arguments: cache mode and thread mode of transfers.
constexpr int kFileCacheMode = 0x20;
constexpr int kFileThreadMode = 2;

}  // namespace

FTPDataOpImp::FTPDataOpImp(FTPConnectionImp& connection, const ProgressInfo& progress)
    : mConnection(connection), mProgress(progress), mData(TCPSocket::CreateSocket()) {}

FTPDataOpImp::~FTPDataOpImp() = default;

void FTPDataOpImp::NotifyTransferStarted() {}

void FTPDataOpImp::FlushProgress() {}

void FTPDataOpImp::Open() {
    try {
        // Any state but 1 is refused before anything is sent to the server.
        if (mConnection.GetState() != 1) FTPException::Throw("No FTP connection");
        mConnection.SendType();
        mConnection.Notify(kFTPEventOpeningDataConnection, mProgress, true);
        const bool passive = mConnection.IsPassive();
        if (passive)
            OpenPassive();
        else
            OpenActive();
        SendTransferCommand();
        // In active mode the server connects only after it has the transfer command, so the accept
        // must follow SendTransferCommand. In passive mode the connection is already up, and
        // OpenPassive sent the opened notice.
        if (!passive) {
            AcceptFromControlPeer();
            mConnection.Notify(kFTPEventDataConnectionOpened, mProgress, true);
        }
        NotifyTransferStarted();
        // mOpened tells Close that a transfer command went out, and so that a closing reply has to
        // be read.
        mOpened = true;
    } catch (...) {
        // Any failure in the steps above is announced as a data-connection error, then rethrown
        // unchanged.
        mConnection.Notify(kFTPEventDataConnectionError, mProgress, true);
        throw;
    }
}

void FTPDataOpImp::OpenPassive() {
    InternetAddress announced;
    mConnection.EnterPassiveMode(announced);
    // Only the announced port is used: the data connection goes to the server we talk to, so
    // a reply cannot send it to another host.
    InternetAddress target;
    mConnection.ControlSocket().GetRemoteAddress(target);
    target.SetHostPort(announced.GetHostPort());
    Data().Connect(target, mConnection.GetConnectionTimeout());
    mConnection.Notify(kFTPEventDataConnectionOpened, mProgress, true);
}

void FTPDataOpImp::OpenActive() {
    InternetAddress local;
    mConnection.ControlSocket().GetLocalAddress(local);
    // Port 0 lets the system choose a free port on the control connection's local interface.
    // GetLocalAddress after Bind reads back the chosen port, which SendPort announces.
    local.SetHostPort(0);
    Data().Bind(local, true);
    Data().GetLocalAddress(local);
    Data().Listen(1);
    mConnection.SendPort(local);
}

void FTPDataOpImp::AcceptFromControlPeer() {
    InternetAddress peer;
    mConnection.ControlSocket().GetRemoteAddress(peer);
    const std::uint32_t peerIP = peer.GetIPAddress();
    // Each wait uses only what is left of one deadline counted from start, so rejected connections
    // and empty wake-ups do not extend the timeout.
    const std::uint32_t limit = mConnection.GetConnectionTimeout();
    const std::uint32_t start = KelSys::Clock::Milliseconds();
    try {
        for (;;) {
            const std::uint32_t rest = KelSys::Clock::Remaining(start, limit);
            // A wait that ends without a readable socket, as when Abort closes the listener, is
            // checked first for an abort and then for the deadline; otherwise it waits again.
            if (rest == 0 || !Data().WaitForReadable(rest)) {
                if (mAbortRequested.load()) throw SocketUserAbortedException();
                if (KelSys::Clock::Remaining(start, limit) == 0)
                    throw SocketException(kTimeOutErrorCode, "time-out in select() for read");
                continue;
            }
            if (mAbortRequested.load()) throw SocketUserAbortedException();
            std::unique_ptr<TCPSocket> accepted(Data().Accept());
            InternetAddress from;
            accepted->GetRemoteAddress(from);
            // Someone other than the server may have reached the port first.
            if (from.GetIPAddress() != peerIP) {
                accepted->Abort();
                continue;
            }
            // Under mSocketLock the accepted socket replaces the listener in mData, so an
            // AbortDataSocket on another thread aborts the socket in use. An abort that arrived
            // after the check above hit only the listener, so it is applied to the new socket
            // here.
            std::unique_ptr<TCPSocket> listener;
            {
                std::lock_guard<std::mutex> lock(mSocketLock);
                listener = std::move(mData);
                mData = std::move(accepted);
                if (mAbortRequested.load()) mData->Abort();
            }
            // Outside the lock the listener is aborted, since one accepted connection is all a
            // transfer uses.
            listener->Abort();
            return;
        }
    } catch (const SocketUserAbortedException&) {
        throw;
    } catch (const Exception&) {
        // A socket error caused by a concurrent abort is reported as the user abort it is.
        if (mAbortRequested.load()) throw SocketUserAbortedException();
        throw;
    }
}

std::size_t FTPDataOpImp::ReceiveChunk(void* buffer, std::size_t size) {
    // Returns 0 only at the end of data, after DataEnded has read and checked the closing reply; a
    // peer disconnect is how the data stream ends.
    const std::size_t wanted = std::min(kChunkSize, size);
    std::size_t got = 0;
    try {
        // A readable socket that yields nothing (a spurious wake-up) is waited on again.
        while (got == 0)
            got = Data().ReceiveWhenReady(buffer, wanted, mConnection.GetTimeout(), false);
    } catch (const SocketUserAbortedException&) {
        ReportAbort();
        throw;
    } catch (const SocketPeerDisconnectedException&) {
        DataEnded();
        return 0;
    } catch (const Exception&) {
        ReportError();
        throw;
    }
    mProgress.done += got;
    // total grows with done, so a transfer longer than announced, or with total 0, never shows
    // more than all of it: total 1000 and done 1200 give total 1200.
    if (mProgress.total < mProgress.done) mProgress.total = mProgress.done;
    mConnection.Notify(kFTPEventReceiveProgress, mProgress, false);
    return got;
}

void FTPDataOpImp::SendData(const void* data, std::size_t size) {
    // total is raised up front to cover this whole call: done 4096 and a size of 10000 make total
    // at least 14096.
    if (mProgress.total < mProgress.done + size) mProgress.total = mProgress.done + size;
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t offset = 0; offset < size;) {
        const std::size_t piece = std::min(kChunkSize, size - offset);
        try {
            Data().SendAll(bytes + offset, piece, mConnection.GetTimeout());
        } catch (const SocketUserAbortedException&) {
            ReportAbort();
            throw;
        } catch (const SocketPeerDisconnectedException&) {
            // Unlike receiving, a disconnect while sending is a failure. DataEnded reads and
            // checks the closing reply, and CheckTransferResult may throw first; otherwise the
            // socket exception reaches the caller.
            DataEnded();
            throw;
        } catch (const Exception&) {
            ReportError();
            throw;
        }
        offset += piece;
        mProgress.done += piece;
        mConnection.Notify(kFTPEventSendProgress, mProgress, false);
    }
}

void FTPDataOpImp::DataEnded() {
    FlushProgress();
    mConnection.Notify(kFTPEventDataConnectionClosed, mProgress, true);
    // ReadLastResponse stores the closing reply, which CheckTransferResult judges through
    // GetLastResponse.
    mConnection.ReadLastResponse();
    CheckTransferResult();
}

void FTPDataOpImp::ReportAbort() {
    FlushProgress();
    mConnection.Notify(kFTPEventDataConnectionAborted, mProgress, true);
    // The server answers the broken transfer; that answer must not be taken for the next
    // command's. The abort is what the caller is told about.
    try {
        FTPResponse scratch;
        mConnection.ReadResponse(scratch);
    } catch (const Exception&) {
    }
}

void FTPDataOpImp::ReportError() {
    FlushProgress();
    mConnection.Notify(kFTPEventDataConnectionError, mProgress, true);
}

void FTPDataOpImp::CheckClosingReply(int good, int bad, const char* failure) {
    const FTPResponse& reply = mConnection.GetLastResponse();
    // Any 2xx code counts as success (226 / 100 is 2). A 426 or 550 sends the bad event and throws
    // an FTPException carrying the reply.
    if (reply.GetResponseCode() / 100 == 2) {
        mConnection.Notify(good, mProgress, true);
        return;
    }
    mConnection.Notify(bad, mProgress, true);
    FTPException::Throw(reply, failure);
}

void FTPDataOpImp::Close() {
    // Returns at once when the socket is not connected, as after an abort or an earlier Close, so
    // repeated calls, including the one from FTPDataOp's destructor, do nothing more.
    if (!Data().IsConnected()) return;
    CloseDataConnection();
    // Without mOpened no transfer command was sent, so no closing reply is awaited.
    if (mOpened) {
        mConnection.ReadLastResponse();
        CheckTransferResult();
    }
}

void FTPDataOpImp::CloseDataConnection() {
    if (mOpened) FlushProgress();
    mConnection.Notify(kFTPEventClosingDataConnection, mProgress, true);
    AbortDataSocket();
    mConnection.Notify(kFTPEventDataConnectionClosed, mProgress, true);
}

void FTPDataOpImp::Abort(bool quiet) {
    AbortDataSocket();
    // quiet leaves only the socket closed: no notices and no read of the server's answer.
    if (quiet) return;
    FlushProgress();
    mConnection.Notify(kFTPEventDataConnectionAborted, mProgress, true);
    FTPResponse scratch;
    // Unlike ReportAbort, a failure to read this answer reaches the caller.
    mConnection.ReadResponse(scratch);
}

void FTPDataOpImp::AbortDataSocket() {
    std::lock_guard<std::mutex> lock(mSocketLock);
    // The flag is set under the lock before the socket is aborted, so AcceptFromControlPeer either
    // sees it before its swap or aborts the accepted socket itself. Errors from Abort are dropped
    // so that Close, Abort and the destructor go on.
    mAbortRequested.store(true);
    try {
        mData->Abort();
    } catch (...) {
    }
}

// Listing.

FTPListOpImp::FTPListOpImp(FTPConnectionImp& connection, const std::string& path,
                           const ProgressInfo& progress)
    : FTPDataOpImp(connection, progress), mPath(path) {
    // The path is the text of every progress notice of this operation.
    mProgress.text = path;
}

void FTPListOpImp::SendTransferCommand() {
    // StartList's result becomes the expected total for progress.
    mProgress.total = mConnection.StartList(mPath);
}

void FTPListOpImp::NotifyTransferStarted() {
    mConnection.Notify(kFTPEventReceiveStarted, mProgress, true);
}

void FTPListOpImp::FlushProgress() {
    mConnection.Notify(kFTPEventReceiveProgress, mProgress, true);
}

void FTPListOpImp::CheckTransferResult() {
    CheckClosingReply(kFTPEventReceiveDone, kFTPEventReceiveFailed, "Retrieve transfer failed");
}

void FTPListOpImp::ReceiveList() {
    // done restarts at 0 for the listing, and ReceiveChunk adds to it.
    mProgress.done = 0;
    std::string text;
    char chunk[kChunkSize];
    for (;;) {
        const std::size_t n = ReceiveChunk(chunk, sizeof chunk);
        if (n == 0) break;
        // The size is checked before each append, so text never exceeds FTPLimits::kMaxListing
        // bytes even if the server never ends the listing.
        if (text.size() + n > FTPLimits::kMaxListing)
            throw ErrorException(0, "FTP listing too long");
        text.append(chunk, n);
    }
    // Every carriage return becomes a newline, so a CRLF line ends in an empty line and CR-only
    // lines split too.
    std::replace(text.begin(), text.end(), '\r', '\n');
    mEntries = ParseFTPListing(text);
}

// Retrieve.

FTPRetrieveOpImp::FTPRetrieveOpImp(FTPConnectionImp& connection, const std::string& path,
                                   const ProgressInfo& progress)
    : FTPDataOpImp(connection, progress), mPath(path) {
    mProgress.text = path;
}

void FTPRetrieveOpImp::SendTransferCommand() {
    // StartRetrieve's result becomes the expected total for progress.
    mProgress.total = mConnection.StartRetrieve(mPath);
}

void FTPRetrieveOpImp::NotifyTransferStarted() {
    mConnection.Notify(kFTPEventReceiveStarted, mProgress, true);
}

void FTPRetrieveOpImp::FlushProgress() {
    mConnection.Notify(kFTPEventReceiveProgress, mProgress, true);
}

void FTPRetrieveOpImp::CheckTransferResult() {
    CheckClosingReply(kFTPEventReceiveDone, kFTPEventReceiveFailed, "Retrieve transfer failed");
}

std::size_t FTPRetrieveOpImp::Receive(void* buffer, std::size_t size) {
    return ReceiveChunk(buffer, size);
}

void FTPRetrieveOpImp::ReceiveFile(const KelSys::FileSpec& local) {
    if (!local.IsValid()) FTPException::Throw("Local file spec not valid");
    // An existing local file is deleted first, then created anew with kTextFileType for ASCII
    // transfers and kBinaryFileType for any other type.
    if (local.DoesExist() && !KelSys::FileSpecFunctions::DeleteFile(local, false))
        FTPException::Throw("Could not delete local file");
    const std::uint32_t type =
        mConnection.GetTransferType() == kFTPTransferASCII ? kTextFileType : kBinaryFileType;
    if (!KelSys::FileSpecFunctions::CreateFile(local, type))
        FTPException::Throw("Could not create local file");
    KelSys::FileIO file;
    if (!file.Open(local, KelSys::FileIO::kAccessWrite, kFileCacheMode, 0, kFileThreadMode))
        FTPException::Throw("Could not open local file");
    if (!file.Seek(0, KelSys::FileIOBase::kSeekFromStart)) FTPException::Throw("Local file error");
    mProgress.done = 0;
    char chunk[kChunkSize];
    for (;;) {
        const std::size_t n = ReceiveChunk(chunk, sizeof chunk);
        if (n == 0) break;
        // A short write is an error. The loop ends only when ReceiveChunk returns 0 at the end of
        // data.
        if (file.Write(chunk, n) != static_cast<std::int64_t>(n))
            FTPException::Throw("Local file write failed");
    }
}

// Store.

FTPStoreOpImp::FTPStoreOpImp(FTPConnectionImp& connection, const std::string& path, bool unique,
                             const ProgressInfo& progress)
    : FTPDataOpImp(connection, progress), mPath(path), mUnique(unique) {
    mProgress.text = path;
}

void FTPStoreOpImp::SendTransferCommand() {
    // StartStore gives no total, so the caller's progress total stands unless SendFile fills it
    // in.
    mConnection.StartStore(mPath, mUnique);
}

void FTPStoreOpImp::NotifyTransferStarted() {
    mConnection.Notify(kFTPEventSendStarted, mProgress, true);
}

void FTPStoreOpImp::FlushProgress() {
    mConnection.Notify(kFTPEventSendProgress, mProgress, true);
}

void FTPStoreOpImp::CheckTransferResult() {
    CheckClosingReply(kFTPEventSendDone, kFTPEventSendFailed, "Send transfer failed");
}

void FTPStoreOpImp::Send(const void* data, std::size_t size) {
    SendData(data, size);
}

void FTPStoreOpImp::SendFile(const KelSys::FileSpec& local) {
    if (!local.IsValid()) FTPException::Throw("Local file spec not valid");
    KelSys::FileIO file;
    if (!file.Open(local, KelSys::FileIO::kAccessRead, kFileCacheMode, 0, kFileThreadMode))
        FTPException::Throw("Could not open local file");
    if (!file.Seek(0, KelSys::FileIOBase::kSeekFromStart)) FTPException::Throw("Local file error");
    mProgress.done = 0;
    // A nonzero total from the caller wins over the file's length; a length of 0 or a negative
    // result leaves total at 0.
    if (mProgress.total == 0) {
        const std::int64_t length = file.GetFileLength();
        if (length > 0) mProgress.total = static_cast<std::uint64_t>(length);
    }
    // The file is read in kFileBlockSize blocks, and SendData sends each one in pieces of at most
    // kChunkSize.
    std::vector<char> block(kFileBlockSize);
    for (;;) {
        const std::int64_t n = file.Read(block.data(), block.size());
        // A read error must not pass for the end of the file: the server would keep a
        // truncated copy.
        if (n < 0) FTPException::Throw("Local file error");
        if (n == 0) break;
        Send(block.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace KelNet
