#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace WorkflowSim {

// A site folder that cannot be used: the message names the file and the entry.
class SiteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SiteUser {
    std::string name;
    std::string domain;  // empty: the local domain
    std::string fullName;
    std::string passwordHash;
};

struct SiteContainer {
    std::string name;
    std::filesystem::path folder;  // absolute, inside the data folder
};

// The contents of a site folder: one JSON file per service (cfs.json, tasks.json,
// jobs.json, inks.json, ...) and the ticket files they name. Loading checks every rule;
// nothing of a failed load is used.
class Site {
public:
    static constexpr size_t kMaxFileBytes = size_t(32) << 20;
    static constexpr size_t kMaxNameLength = 256;
    static constexpr int kMaxDepth = 64;

    // Throws SiteError.
    static Site Load(const std::filesystem::path& siteFolder,
                     const std::filesystem::path& dataFolder);

    // Makes the data folder, the container folders and a local spool folder inside the data
    // folder. Throws SiteError.
    void PrepareDataFolder() const;

    // Reads a JSON file of the site; throws SiteError (with the file's name) when it is
    // missing (unless optional, then answers null), too large or not JSON.
    nlohmann::json ReadJsonFile(const std::string& name, bool optional = false) const;

    // Replaces ${SITE} and ${DATA}; throws SiteError for any other ${...}.
    std::string Expand(const std::string& text, const std::string& where) const;

    const std::filesystem::path& SiteFolder() const { return mSiteFolder; }
    const std::filesystem::path& DataFolder() const { return mDataFolder; }
    const std::string& ServerTreeName() const { return mServerTreeName; }
    // Root name to absolute local folder.
    const std::map<std::string, std::filesystem::path>& Roots() const { return mRoots; }
    // The configuration tree as written in cfs.json ("Tree"), typed values unconverted.
    const nlohmann::json& ConfigTree() const { return mConfigTree; }
    const std::vector<SiteUser>& Users() const { return mUsers; }
    const std::vector<std::string>& Administrators() const { return mAdministrators; }
    const std::map<std::string, std::vector<std::string>>& Rights() const { return mRights; }
    const std::vector<SiteContainer>& Containers() const { return mContainers; }

private:
    void LoadCfs();
    void LoadUsers();
    void LoadContainers();

    std::filesystem::path mSiteFolder;
    std::filesystem::path mDataFolder;
    std::string mServerTreeName;
    std::map<std::string, std::filesystem::path> mRoots;
    nlohmann::json mConfigTree;
    std::vector<SiteUser> mUsers;
    std::vector<std::string> mAdministrators;
    std::map<std::string, std::vector<std::string>> mRights;
    std::vector<SiteContainer> mContainers;
};

}  // namespace WorkflowSim
