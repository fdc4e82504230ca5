/*
 * Loads a site folder's JSON configuration into a Site. cfs.json gives the server tree name, named
 * root folders and the configuration tree; users.json gives users, administrators and rights; the
 * optional containers.json gives container folders under the data folder. Load fixes the site and
 * data folders first, because placeholder expansion and container paths depend on them, then reads
 * the three files in that order. Every problem throws SiteError naming the file and a path inside
 * it. PrepareDataFolder, called later, makes the data folder, the container folders and a
 * configured spool folder.
 */
#include <wfsim/Site.h>

#include <wfsim/PasswordHash.h>

#include <fstream>
#include <set>
#include <sstream>

namespace WorkflowSim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Messages read "file: where: what", or "file: what" when where is empty, for example "users.json:
// Users[2]: must be an object".
[[noreturn]] void Fail(const std::string& file, const std::string& where, const std::string& what) {
    throw SiteError(file + ": " + (where.empty() ? "" : where + ": ") + what);
}

// Rejects empty or overlong names and ASCII control characters, DEL included. Bytes from 0x80 up
// pass, so UTF-8 names are accepted.
bool IsCleanName(const std::string& name) {
    if (name.empty() || name.size() > Site::kMaxNameLength) return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

const json& Member(const json& object, const char* key, const std::string& file,
                   const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) Fail(file, where, std::string("missing \"") + key + "\"");
    return *it;
}

std::string Text(const json& value, const std::string& file, const std::string& where) {
    if (!value.is_string()) Fail(file, where, "must be a text");
    return value.get<std::string>();
}

// Each element must be a text. The error carries the list's path, not the element's index.
std::vector<std::string> TextList(const json& value, const std::string& file,
                                  const std::string& where) {
    if (!value.is_array()) Fail(file, where, "must be a list of texts");
    std::vector<std::string> out;
    for (const auto& element : value) out.push_back(Text(element, file, where));
    return out;
}

// True when `inner` lies inside `outer` (both absolute and normalised), or is it.
bool IsInside(const fs::path& inner, const fs::path& outer) {
    // Compares component by component, so /data/x is inside /data but /database is not. Empty
    // components of outer, such as the one a trailing separator leaves, are skipped.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

Site Site::Load(const fs::path& siteFolder, const fs::path& dataFolder) {
    Site site;
    std::error_code error;
    // weakly_canonical resolves links in the part of the path that exists. An error, or a path
    // that is not a folder, stops loading.
    site.mSiteFolder = fs::weakly_canonical(fs::absolute(siteFolder), error);
    if (error || !fs::is_directory(site.mSiteFolder))
        throw SiteError(siteFolder.string() + ": not a site folder");
    // The data folder need not exist yet, so it is only normalised lexically. A trailing separator
    // is stripped, so "/srv/data/" becomes "/srv/data"; IsInside and the container paths compare
    // against this form.
    site.mDataFolder = fs::absolute(dataFolder).lexically_normal();
    if (site.mDataFolder.filename().empty()) site.mDataFolder = site.mDataFolder.parent_path();
    // Both folders must be set before this call, since Expand and LoadContainers use them.
    site.LoadCfs();
    site.LoadUsers();
    site.LoadContainers();
    return site;
}

// Names are relative to the site folder. An optional file that does not exist gives a null json,
// and a file containing only null reads the same way.
json Site::ReadJsonFile(const std::string& name, bool optional) const {
    const fs::path path = mSiteFolder / name;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        if (optional && !fs::exists(path, error)) return json();
        Fail(name, "", "missing or not a file");
    }
    // The size is checked before reading, so an oversized file is never read into memory. An error
    // from file_size also counts as too large.
    if (fs::file_size(path, error) > kMaxFileBytes || error) Fail(name, "", "too large");
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Reaching end of file alone is not an error; only other stream failures fail.
    if (!in && !in.eof()) Fail(name, "", "cannot be read");
    try {
        return json::parse(buffer.str());
    } catch (const json::exception& e) {
        Fail(name, "", std::string("not valid JSON: ") + e.what());
    }
}

// Replaces ${SITE} and ${DATA} with the folders as strings: "${DATA}/spool" with data folder
// /srv/data gives "/srv/data/spool". A "$" not followed by "{" is copied as is, and placeholders
// do not nest. An unterminated or unknown placeholder throws with where.
std::string Site::Expand(const std::string& text, const std::string& where) const {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find("${", pos);
        if (start == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, start - pos);
        const size_t end = text.find('}', start);
        if (end == std::string::npos)
            throw SiteError(where + ": unterminated ${ in \"" + text + "\"");
        const std::string name = text.substr(start + 2, end - start - 2);
        if (name == "SITE")
            out += mSiteFolder.string();
        else if (name == "DATA")
            out += mDataFolder.string();
        else
            throw SiteError(where + ": unknown placeholder ${" + name + "}");
        pos = end + 1;
    }
    return out;
}

void Site::LoadCfs() {
    const std::string file = "cfs.json";
    const json root = ReadJsonFile(file);
    if (!root.is_object()) Fail(file, "", "must be an object");
    // ServerTreeName and Tree are required; Roots is optional.
    mServerTreeName = Text(Member(root, "ServerTreeName", file, ""), file, "ServerTreeName");
    if (auto it = root.find("Roots"); it != root.end()) {
        if (!it->is_object()) Fail(file, "Roots", "must be an object");
        for (const auto& [name, value] : it->items()) {
            if (!IsCleanName(name)) Fail(file, "Roots", "bad root name");
            const std::string where = "Roots/" + name;
            fs::path folder = Expand(Text(value, file, where), file + ": " + where);
            // Placeholders are expanded first; a folder that is still relative is taken from the
            // site folder.
            if (folder.is_relative()) folder = mSiteFolder / folder;
            mRoots[name] = folder.lexically_normal();
        }
    }
    mConfigTree = Member(root, "Tree", file, "");
    if (!mConfigTree.is_object()) Fail(file, "Tree", "must be an object");
}

void Site::LoadUsers() {
    const std::string file = "users.json";
    const json root = ReadJsonFile(file);
    if (!root.is_object()) Fail(file, "", "must be an object");
    const json& users = Member(root, "Users", file, "");
    if (!users.is_array()) Fail(file, "Users", "must be a list");
    // names holds each full user text, domain included. It finds duplicates here and later checks
    // administrators and right holders.
    std::set<std::string> names;
    for (size_t i = 0; i < users.size(); ++i) {
        const json& entry = users[i];
        const std::string where = "Users[" + std::to_string(i) + "]";
        if (!entry.is_object()) Fail(file, where, "must be an object");
        const std::string name = Text(Member(entry, "Name", file, where), file, where + "/Name");
        if (!IsCleanName(name)) Fail(file, where, "bad user name");
        if (!names.insert(name).second) Fail(file, where, "user \"" + name + "\" listed twice");
        SiteUser user;
        const size_t at = name.rfind('@');
        user.name = at == std::string::npos ? name : name.substr(0, at);
        user.domain = at == std::string::npos ? std::string() : name.substr(at + 1);
        if (user.name.empty() || (at != std::string::npos && user.domain.empty()))
            Fail(file, where, "bad user name \"" + name + "\"");
        user.passwordHash = Text(Member(entry, "Password", file, where), file, where + "/Password");
        // Never repeat the value: it might be a clear-text password.
        if (!PasswordHash::IsHash(user.passwordHash))
            Fail(file, where + "/Password", "not a crypt(3) password hash");
        if (auto it = entry.find("FullName"); it != entry.end())
            user.fullName = Text(*it, file, where + "/FullName");
        mUsers.push_back(std::move(user));
    }
    // Administrators and right holders must be written exactly as in Users, domain included.
    auto known = [&](const std::vector<std::string>& list, const std::string& where) {
        for (const auto& name : list) {
            if (!names.count(name)) Fail(file, where, "unknown user \"" + name + "\"");
        }
        return list;
    };
    if (auto it = root.find("Administrators"); it != root.end())
        mAdministrators = known(TextList(*it, file, "Administrators"), "Administrators");
    if (auto it = root.find("Rights"); it != root.end()) {
        if (!it->is_object()) Fail(file, "Rights", "must be an object");
        for (const auto& [right, holders] : it->items()) {
            if (!IsCleanName(right)) Fail(file, "Rights", "bad right key");
            const std::string where = "Rights/" + right;
            mRights[right] = known(TextList(holders, file, where), where);
        }
    }
}

void Site::LoadContainers() {
    const std::string file = "containers.json";
    // containers.json may be absent, which leaves the site with no containers.
    const json root = ReadJsonFile(file, true);
    if (root.is_null()) return;
    if (!root.is_object()) Fail(file, "", "must be an object");
    const json& list = Member(root, "Containers", file, "");
    if (!list.is_array()) Fail(file, "Containers", "must be a list");
    std::set<std::string> names;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string where = "Containers[" + std::to_string(i) + "]";
        if (!list[i].is_object()) Fail(file, where, "must be an object");
        SiteContainer container;
        container.name = Text(Member(list[i], "Name", file, where), file, where + "/Name");
        if (!IsCleanName(container.name) || !names.insert(container.name).second)
            Fail(file, where, "bad or repeated container name");
        const fs::path folder =
            Text(Member(list[i], "Folder", file, where), file, where + "/Folder");
        // The folder must stay strictly below the data folder after normalising. "a/../../x"
        // normalises to "../x" and "a/.." to ".", and both are rejected.
        const fs::path normal = folder.lexically_normal();
        if (folder.empty() || folder.is_absolute() || normal.empty() || *normal.begin() == ".." ||
            normal == ".")
            Fail(file, where + "/Folder", "must be a relative path inside the data folder");
        container.folder = (mDataFolder / normal).lexically_normal();
        mContainers.push_back(std::move(container));
    }
}

void Site::PrepareDataFolder() const {
    std::error_code error;
    // Each folder is made with its parents. An existing folder is accepted, but a file in its
    // place fails.
    auto make = [&](const fs::path& folder) {
        fs::create_directories(folder, error);
        if (error || !fs::is_directory(folder))
            throw SiteError(folder.string() + ": cannot make the folder");
    };
    make(mDataFolder);
    for (const auto& container : mContainers) make(container.folder);
    // A spool folder given as a file URL inside the data folder is made too.
    const json* node = &mConfigTree;
    // The path Resources/Dovel/Server/SpoolFolder in the configuration tree is optional. Any
    // missing step ends the function quietly, after the data and container folders are already
    // made.
    for (const char* key : {"Resources", "Dovel", "Server", "SpoolFolder"}) {
        if (!node->is_object() || !node->contains(key)) return;
        node = &(*node)[key];
    }
    if (!node->is_object() || !node->contains("$url") || !(*node)["$url"].is_string()) return;
    const std::string url = Expand((*node)["$url"].get<std::string>(), "cfs.json: SpoolFolder");
    const std::string prefix = "file://";
    if (url.rfind(prefix, 0) != 0) return;
    const fs::path spool = fs::path(url.substr(prefix.size())).lexically_normal();
    if (spool.is_absolute() && IsInside(spool, mDataFolder)) make(spool);
}

}  // namespace WorkflowSim
