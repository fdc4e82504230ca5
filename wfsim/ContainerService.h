#pragma once

#include <wfsim/SimService.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace WorkflowSim {

class Simulator;

// "ContainerServer": the job containers, folders inside the data folder. Each description
// holds "Name", "URL" (the folder's file:// URL) and "URLtoLocalString" (its local path, so
// that the smb twin of the URL maps back to the folder); events carry the same description.
class ContainerService : public SimService {
public:
    static constexpr size_t kMaxContainers = 256;

    explicit ContainerService(Simulator& simulator);

    const char* Name() const override { return "ContainerServer"; }
    // The name the server's container proxy asks for.
    const char* AliasName() const override { return "Containerserver"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;
    void DumpState(NQ_TDict& state) const override;

    NQ_TDict JobContainers() const;
    // SimControl's changes; the folder is relative to the data folder and made when missing.
    // Each publishes its event. Throws NQ_EException.
    void Add(const std::string& name, const std::string& folder);
    void Remove(const std::string& name);
    void Relocate(const std::string& name, const std::string& folder);

private:
    struct Container {
        std::string name;
        std::filesystem::path folder;
    };
    NQ_TDict Description(const Container& container) const;
    std::filesystem::path FolderOf(const std::string& relative) const;
    void Publish(NQ_TDict event);

    Simulator& mSimulator;
    mutable std::mutex mMutex;
    std::vector<Container> mContainers;
};

}  // namespace WorkflowSim
