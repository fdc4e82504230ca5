/*
 * Maps a root folder on disk to tickets: each subfolder of the root is a task type, and each
 * ".json" file in it is a ticket named by its file stem. IsValidName checks every name that comes
 * from a caller or from the disk. TypeFolder turns a checked task type into a folder that must be
 * a real directory. Load resolves "TaskType/TicketName" through both checks before
 * TK_TTicketFile::Read parses the file. TicketAttributes and TaskTypes list the disk, skip
 * symbolic links and refused names, and return the results sorted.
 */
#include <Varrow/TK_TTicketFolder.h>

#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/TK_ETicketException.h>

#include <algorithm>

namespace {

constexpr const char* kTicketExtension = ".json";

}  // namespace

TK_TTicketFolder::TK_TTicketFolder(std::filesystem::path root, TK_TTicketFileOptions options)
    : mRoot(std::move(root)), mOptions(std::move(options)) {}

// Refuses an empty name, a leading dot (so "." and ".."), either slash and control characters, so
// a checked name stays one entry directly below its folder.
bool TK_TTicketFolder::IsValidName(const NQ_TString& name) {
    const std::wstring& w = name.Wide();
    if (w.empty() || w[0] == L'.') return false;
    return std::none_of(w.begin(), w.end(),
                        [](wchar_t c) { return c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F; });
}

std::filesystem::path TK_TTicketFolder::TypeFolder(const NQ_TString& taskType) const {
    if (!IsValidName(taskType)) {
        NQ_THROW(TK_EIllegalPath(NQ_TString::Format("Illegal task type '%s'", taskType.c_str())));
    }
    std::filesystem::path folder = mRoot / taskType.Utf8();
    std::error_code ec;
    // A symbolic link is no task type folder: the tickets stay inside the root.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) {
        NQ_THROW(TK_EIllegalPath(NQ_TString::Format("Unknown task type '%s'", taskType.c_str())));
    }
    return folder;
}

TK_TTicketFile TK_TTicketFolder::Load(const NQ_TString& path) const {
    std::string text = path.Utf8();
    // One leading slash is allowed: "/Proof/Daily" and "Proof/Daily" both give task type "Proof"
    // and name "Daily", read from root/Proof/Daily.json.
    if (!text.empty() && text[0] == '/') text.erase(0, 1);
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        NQ_THROW(TK_EIllegalPath(NQ_TString::Format(
            "Illegal ticket path '%s': expected TaskType/TicketName", path.c_str())));
    }
    const NQ_TString taskType(text.substr(0, slash));
    const NQ_TString name(text.substr(slash + 1));
    // The split is at the first slash, so a path like "A/B/C" leaves "B/C" as the name, and
    // IsValidName refuses it.
    if (!IsValidName(name)) {
        NQ_THROW(TK_EIllegalPath(NQ_TString::Format("Illegal ticket path '%s'", path.c_str())));
    }
    const std::filesystem::path file = TypeFolder(taskType) / (name.Utf8() + kTicketExtension);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) {
        NQ_THROW(TK_ENoSuchTicket(NQ_TString::Format("No ticket '%s'", path.c_str())));
    }
    // A per-call copy, so the file name becomes the default ticket name without changing mOptions.
    TK_TTicketFileOptions options = mOptions;
    options.defaultName = name.Utf8();
    return TK_TTicketFile::Read(file, options);
}

NQ_TList TK_TTicketFolder::TicketAttributes(const NQ_TString& taskType, const NQ_TString&,
                                            const NQ_TString&) const {
    const std::filesystem::path folder = TypeFolder(taskType);
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::filesystem::path& p = entry.path();
        if (p.extension() != kTicketExtension) continue;
        // is_regular_file follows links, so the is_symlink test is what keeps a link to a file
        // out.
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        const std::string name = p.stem().string();
        if (IsValidName(NQ_TString(name))) names.push_back(name);
    }
    if (ec) {
        NQ_THROW(TK_ETicketException(NQ_TString::Format("Cannot list task type '%s': %s",
                                                        taskType.c_str(), ec.message().c_str())));
    }
    std::sort(names.begin(), names.end());
    NQ_TList list;
    for (const std::string& name : names) {
        // Each listed ticket is read in full; a ticket that fails to read makes the whole listing
        // throw.
        const TK_TTicketFile file = Load(NQ_TString(taskType.Utf8() + "/" + name));
        NQ_TDict attributes;
        attributes.Add(NQ_TString("Name"), NQ_TAny(NQ_TString(name)));
        attributes.Add(NQ_TString("Public"), NQ_TAny(NQ_TBool(file.isPublic)));
        list.Append(NQ_TAny(std::move(attributes)));
    }
    return list;
}

std::vector<NQ_TString> TK_TTicketFolder::TaskTypes() const {
    std::vector<NQ_TString> types;
    std::error_code ec;
    // An unreadable root only ends the loop early; no error is raised here.
    for (const auto& entry : std::filesystem::directory_iterator(mRoot, ec)) {
        if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        NQ_TString name(entry.path().filename().string());
        if (IsValidName(name)) types.push_back(name);
    }
    std::sort(types.begin(), types.end());
    return types;
}
