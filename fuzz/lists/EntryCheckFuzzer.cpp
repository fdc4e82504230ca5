// A client's pick of a folder-list entry and of a preset name: whatever the text, a stored
// URL lies inside the listed folder and names a listed entry.
#include "ParameterFixture.h"

#include <tickets/DV_TLookupParameters.h>
#include <tickets/DV_TParameters.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TURLType.h>
#include <nqtypes/NQ_TURL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace ParameterTest;
namespace fs = std::filesystem;

namespace {

// The tree lives as long as the process; its folder goes at exit.
struct Tree {
    Tree();
    ~Tree() {
        std::error_code error;
        fs::remove_all(top, error);
    }
    fs::path top;
    fs::path root;
};

// Creates top/listed with plain files, nested folders and a dot file, puts outside.txt beside
// listed, and links listed/up back to top, so a path through "up" can reach outside the listed
// folder.
Tree::Tree() {
    std::string pattern = (fs::temp_directory_path() / "dovel-entry-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder; without it there is nothing to
    // test.
    if (!::mkdtemp(pattern.data())) std::abort();
    top = pattern;
    root = top / "listed";
    for (const char* file : {"a.txt", "b.pdf", "Sub/c.txt", "Sub/Deeper/d.txt", ".dot.txt"}) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << "x";
    }
    std::ofstream(fs::path(pattern) / "outside.txt") << "x";
    fs::create_directory_symlink(top, root / "up");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once per process; debug logging is switched off before the tree is made.
    static const Tree tree = [] {
        KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
        return Tree();
    }();
    const fs::path& root = tree.root;
    static const NQ_TURL folder = NQ_TURL::LocalToURL(NQ_TString(root.string()));
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The low bit of the first byte chooses whether the value starts as a URL string or an
    // NQ_TURL, and the same flag goes to TK_TURLType; the client's text is the rest of the input.
    const bool smart = !input.empty() && (input[0] & 1);
    const NQ_TURL current = folder.Child(NQ_TString("a.txt"));
    const NQ_TAny value = smart ? NQ_TAny(current.ToString()) : NQ_TAny(current);
    DV_TParameters set(OneParameter(value, NQ_TAny(TK_TURLType(true, smart, NQ_TString()))));
    auto& parameter = *set.GetGroupList().at(0)->GetParameterList().at(0);
    const NQ_TString text(input.empty() ? input : input.substr(1));
    // A refused text is fine; only a stored value must keep the rules below.
    if (!parameter.SetStringValue(text.U16())) return 0;
    const NQ_TAny& stored = set.GetTicket().GetParameterValue(NQ_TString("V"));
    const NQ_TURL url =
        smart ? NQ_TURL(NQ_DYNAMIC_CAST(NQ_TString, stored)) : NQ_DYNAMIC_CAST(NQ_TURL, stored);
    // The stored URL must lie under the listed folder and must not be the folder itself.
    if (!folder.Contains(url) || url == folder) std::abort();
    const fs::path path = url.LocalName().Utf8();
    // symlink_status does not follow links, so this refuses the link "up" itself and any path that
    // names nothing at all.
    if (fs::is_symlink(path) || !fs::exists(fs::symlink_status(path))) std::abort();
    // Names starting with a dot, such as ".dot.txt", do not count as listed entries.
    if (path.filename().string()[0] == '.') std::abort();
    return 0;
}
