/*
 * Runs a SOAP server in its own temporary folder, which holds a data folder and a spool folder and
 * is removed when the server is destroyed. Every queue gets the same spool folder. The data
 * folders can come from dataFolderSource_ when it is set. A submission place holder is a new
 * directory with a tag file in it. IsSubmitPlaceHolder accepts a folder only if it is a real
 * directory directly inside the spool folder and holds that tag as a regular file.
 */
#include "TestSOAPServer.h"

#include <KelSys/FileSupport.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

#include <cstdlib>

namespace SOAPTest {

namespace {

// Tries further names when another thread took the name between probe and mkdir.
constexpr int kPlaceHolderAttempts = 100;

// mkdtemp fills in the X's in place and creates the folder with a name no other caller gets. If it
// fails, the constructor throws.
std::filesystem::path MakeTemporaryRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "soaptest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path root(pattern);
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "spool");
    return root;
}

}  // namespace

TestSOAPServer::TestSOAPServer(const KelNet::InternetAddress& address, std::size_t workers)
    : SOAPServer(address, u"soap-testserver", workers, false), root_(MakeTemporaryRoot()) {}

TestSOAPServer::~TestSOAPServer() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

KelSys::FileSpec TestSOAPServer::GetDataFolder() const {
    return KelSys::FileSpec(root_ / "data", true);
}

KelSys::FileSpec TestSOAPServer::GetSpoolFolder() const {
    return KelSys::FileSpec(root_ / "spool", true);
}

std::vector<KelSys::FileSpecURL> TestSOAPServer::GetDataFolders() {
    if (dataFolderSource_) return dataFolderSource_();
    return {KelSys::FileSpecURL::FromFileSpec(GetDataFolder(), GetHostName())};
}

std::vector<KelSys::FileSpec> TestSOAPServer::GetSpoolFolders(Vessa::Queue* /*queue*/) {
    return {GetSpoolFolder()};
}

KelSys::FileSpec TestSOAPServer::CreateSubmitJobPlaceHolder(const KelSys::FileSpec& folder) {
    // Only EEXIST leads to another name. An invalid proposal or any other mkdir error ends the
    // loop, and the function returns an empty FileSpec.
    for (int attempt = 0; attempt < kPlaceHolderAttempts; ++attempt) {
        KelSys::FileSpec placeHolder = SOAPServer::CreateSubmitJobPlaceHolder(folder);
        if (!placeHolder.IsValid()) break;
        if (::mkdir(placeHolder.GetFullPathUTF8().c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        // Whether the tag file was actually written is not checked.
        std::ofstream(placeHolder.GetPath() / kPlaceHolderTag).flush();
        return placeHolder;
    }
    return KelSys::FileSpec();
}

bool TestSOAPServer::IsSubmitPlaceHolder(const KelSys::FileSpec& folder) {
    if (!folder.IsValid()) return false;
    std::error_code error;
    const std::filesystem::path path = folder.GetPath();
    // symlink_status does not follow links, so a symlink to a directory is rejected here.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return false;
    const std::filesystem::path spool = std::filesystem::canonical(root_ / "spool", error);
    if (error) return false;
    // Comparing canonical paths accepts only direct children of the spool folder, even when they
    // are reached through another spelling of the path.
    const std::filesystem::path parent = std::filesystem::canonical(path.parent_path(), error);
    if (error || parent != spool) return false;
    return std::filesystem::is_regular_file(
        std::filesystem::symlink_status(path / kPlaceHolderTag, error));
}

}  // namespace SOAPTest
