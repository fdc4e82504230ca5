// A service object for tests: data and spool folders in a temporary folder of its own, and
// place holders that really exist on disk, tagged as made by this server.
#pragma once

#include <VessaSOAPServer/SOAPServer.h>

#include <filesystem>
#include <string>
#include <vector>

namespace SOAPTest {

// The tag file of a submit place holder.
inline constexpr char kPlaceHolderTag[] = ".notask";

class TestSOAPServer : public Vessa::SOAPServer {
public:
    TestSOAPServer(const KelNet::InternetAddress& address, std::size_t workers);
    // Removes the temporary folder.
    ~TestSOAPServer() override;

    std::vector<KelSys::FileSpecURL> GetDataFolders() override;
    std::vector<KelSys::FileSpec> GetSpoolFolders(Vessa::Queue* queue) override;
    // Makes the folder and its tag; invalid when that fails.
    KelSys::FileSpec CreateSubmitJobPlaceHolder(const KelSys::FileSpec& folder) override;
    // No symlink, a direct child of the spool folder, tagged.
    bool IsSubmitPlaceHolder(const KelSys::FileSpec& folder) override;

    const std::filesystem::path& GetRoot() const { return root_; }
    KelSys::FileSpec GetDataFolder() const;
    KelSys::FileSpec GetSpoolFolder() const;

private:
    std::filesystem::path root_;
};

}  // namespace SOAPTest
