/*
 * Public handles for FTP transfers. FTPDataOp owns an implementation object that each subclass
 * constructor builds, and forwards Open, Close, Abort and progress queries to it. FTPListOp,
 * FTPRetrieveOp and FTPStoreOp add listing, receiving and sending calls, which cast that object
 * back to their own implementation type. Every constructor reaches the connection's
 * FTPConnectionImp through ImpOf, so a connection backed by anything else throws an FTPException
 * before any transfer object exists.
 */
#include <KelNet/FTPDataOp.h>

#include <KelNet/FTPConnectionImp.h>
#include <KelNet/FTPDataOpImp.h>
#include <KelNet/FTPException.h>

namespace KelNet {

namespace {

// Transfers speak through the connection's FTP implementation; an in-memory stand-in has
// no data connections.
FTPConnectionImp& ImpOf(FTPConnection& connection) {
    // dynamic_cast yields null for any other implementation type, and that becomes an FTPException
    // rather than a bad cast.
    auto* imp = dynamic_cast<FTPConnectionImp*>(connection.GetImp().get());
    if (imp == nullptr) FTPException::Throw("No FTP connection");
    return *imp;
}

}  // namespace

FTPDataOp::FTPDataOp(FTPDataOpImp* imp) : mImp(imp) {}

FTPDataOp::~FTPDataOp() {
    // Close runs even after an explicit Close or Abort; the implementation's Close returns early
    // once its data socket is no longer connected. Anything it throws is dropped so destruction
    // never propagates.
    try {
        mImp->Close();
    } catch (...) {
    }
}

void FTPDataOp::Open() {
    mImp->Open();
}

void FTPDataOp::Close() {
    mImp->Close();
}

void FTPDataOp::Abort(bool quiet) {
    mImp->Abort(quiet);
}

const ProgressInfo& FTPDataOp::GetProgress() const {
    return mImp->GetProgress();
}

FTPListOp::FTPListOp(FTPConnection& connection, const std::string& path,
                     const ProgressInfo& progress)
    : FTPDataOp(new FTPListOpImp(ImpOf(connection), path, progress)) {}

FTPListOp::~FTPListOp() = default;

FTPListOpImp& FTPListOp::Imp() const {
    // This static_cast relies on the constructor above having passed an FTPListOpImp to FTPDataOp.
    return static_cast<FTPListOpImp&>(*mImp);
}

void FTPListOp::ReceiveList() {
    Imp().ReceiveList();
}

std::vector<FTPFileInfo> FTPListOp::GetList() const {
    return Imp().GetEntries();
}

FTPRetrieveOp::FTPRetrieveOp(FTPConnection& connection, const std::string& path,
                             const ProgressInfo& progress)
    : FTPDataOp(new FTPRetrieveOpImp(ImpOf(connection), path, progress)) {}

FTPRetrieveOp::~FTPRetrieveOp() = default;

FTPRetrieveOpImp& FTPRetrieveOp::Imp() const {
    return static_cast<FTPRetrieveOpImp&>(*mImp);
}

std::size_t FTPRetrieveOp::Receive(void* buffer, std::size_t size) {
    return Imp().Receive(buffer, size);
}

void FTPRetrieveOp::ReceiveFile(const KelSys::FileSpec& local) {
    Imp().ReceiveFile(local);
}

FTPStoreOp::FTPStoreOp(FTPConnection& connection, const std::string& path, bool unique,
                       const ProgressInfo& progress)
    : FTPDataOp(new FTPStoreOpImp(ImpOf(connection), path, unique, progress)) {}

FTPStoreOp::~FTPStoreOp() = default;

FTPStoreOpImp& FTPStoreOp::Imp() const {
    return static_cast<FTPStoreOpImp&>(*mImp);
}

void FTPStoreOp::Send(const void* data, std::size_t size) {
    Imp().Send(data, size);
}

void FTPStoreOp::SendFile(const KelSys::FileSpec& local) {
    Imp().SendFile(local);
}

}  // namespace KelNet
