/*
 * Creates a private temporary folder, lets the caller fill it with a site, and runs a Simulator on
 * it for the object's lifetime. The destructor stops the simulator and deletes the folder.
 * Construction either leaves a started simulator or throws after removing the folder.
 */
#include <wfsim/LocalSite.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace WorkflowSim {

LocalSite::LocalSite(const std::string& prefix, const SiteMaker& makeSite) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so afterwards pattern
    // holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    mRoot = pattern;
    try {
        SimulatorOptions options;
        options.siteFolder = makeSite(mRoot);
        options.dataFolder = mRoot / "data";
        options.locatorPort = 0;
        options.localDomain = kDomain;
        mSim = std::make_unique<Simulator>(options);
        mSim->Start();
    } catch (...) {
        mSim.reset();
        std::error_code error;
        std::filesystem::remove_all(mRoot, error);
        throw;
    }
}

LocalSite::LocalSite(const std::string& prefix, const std::filesystem::path& siteFolder)
    : LocalSite(prefix, [&siteFolder](const std::filesystem::path&) { return siteFolder; }) {}

LocalSite::~LocalSite() {
    // The simulator is destroyed before remove_all so that it no longer uses the folder being
    // deleted.
    mSim.reset();
    std::error_code error;
    std::filesystem::remove_all(mRoot, error);
}

}  // namespace WorkflowSim
