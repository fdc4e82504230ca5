#pragma once

#include <wfsim/Site.h>
#include <wfsim/SimService.h>

#include <nqtypes/NQ_TTree.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace WorkflowSim {

// The configuration service CFS: the configuration tree, the server tree name and the
// root folders of the site.
class CfsService : public SimService {
public:
    static constexpr size_t kMaxPathLength = 1024;

    // Throws SiteError when the tree holds a bad value.
    explicit CfsService(const Site& site);

    const char* Name() const override { return "CFS"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;

    // A copy of the value at a path ("" for the whole tree); throws NQ_EException.
    NQ_TAny ValueAt(const NQ_TString& path) const;
    void SetAt(const NQ_TString& path, const NQ_TAny& value);

private:
    // Checks the path and drops one leading "/"; throws NQ_EException.
    static NQ_TString CleanPath(const NQ_TString& path);

    const std::string mServerTreeName;
    const std::map<std::string, std::filesystem::path> mRoots;
    mutable std::mutex mMutex;
    NQ_TTree mTree;
};

}  // namespace WorkflowSim
