/*
 * Serves a configuration tree read from the site's cfs.json, along with the server tree name and
 * the named root folders copied from the site at construction. Handle sends "[]"/"Retrieve" to
 * ValueAt and "SetAt" to SetAt; both clean the path first and then use the tree under the mutex.
 * "ServerTreeName" and "GetRootDirectory" answer from the copied values without locking.
 */
#include <wfsim/CfsService.h>

#include <wfsim/SiteValue.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TURL.h>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/CfsService";
}  // namespace

CfsService::CfsService(const Site& site)
    : mServerTreeName(site.ServerTreeName()),
      mRoots(site.Roots()),
      mTree(SiteValue::TreeFromJson(site.ConfigTree(), site, "cfs.json: Tree")) {}

// Strips one leading slash and rejects any empty segment. For example, "/a/b" becomes "a/b", while
// "a//b", "a/" and "//a" throw. An empty path or "/" comes out empty, which callers take to mean
// the whole tree. The length limit is checked before the slash is stripped.
NQ_TString CfsService::CleanPath(const NQ_TString& path) {
    std::string text = path.Utf8();
    if (text.size() > kMaxPathLength) Throw("configuration path too long");
    if (!text.empty() && text[0] == '/') text.erase(0, 1);
    size_t start = 0;
    while (!text.empty()) {
        const size_t slash = text.find('/', start);
        const size_t end = slash == std::string::npos ? text.size() : slash;
        if (end == start) Throw("bad configuration path: " + path.Utf8());
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return NQ_TString(text);
}

NQ_TAny CfsService::ValueAt(const NQ_TString& path) const {
    const NQ_TString clean = CleanPath(path);
    std::lock_guard<std::mutex> lock(mMutex);
    // An empty path answers a copy of the whole tree instead of a lookup.
    if (clean.Empty()) return NQ_TAny(mTree);
    if (!mTree.Contains(clean))
        NQ_THROW(NQ_EException(NQ_TString("No such configuration path: " + clean.Utf8())));
    return mTree[clean];
}

void CfsService::SetAt(const NQ_TString& path, const NQ_TAny& value) {
    const NQ_TString clean = CleanPath(path);
    // Without this guard, an empty path would reach mTree.SetAt with an empty key.
    if (clean.Empty()) Throw("cannot replace the whole configuration tree");
    if (value.IsEmpty() || value.IsIllegal()) Throw("no value to store");
    std::lock_guard<std::mutex> lock(mMutex);
    mTree.SetAt(clean, value);
}

void CfsService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    if (method == "[]" || method == "Retrieve") {
        answer = ValueAt(TextArgument(request, 1));
    } else if (method == "SetAt") {
        const NQ_TString path = TextArgument(request, 1);
        SetAt(path, Argument(request, 2));
        // The log line and the true answer only happen after SetAt returned; any throw from the
        // path or value checks skips both.
        KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Configuration %s changed",
                              path.c_str());
        answer = NQ_TAny(NQ_TBool(true));
    } else if (method == "ServerTreeName") {
        answer = NQ_TAny(NQ_TString(mServerTreeName));
    } else if (method == "GetRootDirectory") {
        const std::string root = TextArgument(request, 1).Utf8();
        auto it = mRoots.find(root);
        if (it == mRoots.end())
            NQ_THROW(NQ_EException(NQ_TString("No such root directory: " + root),
                                   NQ_TAny(NQ_TString(root))));
        // Answers the root folder as a local file URL. An unknown root name throws with that name
        // attached as the exception's value.
        answer = NQ_TAny(NQ_TURL::LocalToURL(NQ_TString(it->second.string())));
    } else {
        ThrowNoSuchMethod(method);
    }
}

}  // namespace WorkflowSim
