// A service object for tests: data and spool folders in a temporary folder of its own, and
// place holders that really exist on disk, tagged as made by this server.
#pragma once

#include <VessaSOAPServer/SOAPServer.h>

#include <filesystem>
#include <functional>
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

    // The source's folders when one is set, else the own data folder.
    std::vector<KelSys::FileSpecURL> GetDataFolders() override;
    void SetDataFolderSource(std::function<std::vector<KelSys::FileSpecURL>()> source) {
        dataFolderSource_ = std::move(source);
    }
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
    std::function<std::vector<KelSys::FileSpecURL>()> dataFolderSource_;
};

}  // namespace SOAPTest
