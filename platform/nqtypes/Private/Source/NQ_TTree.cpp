/*
 * Holds NQ_TAny values in a tree addressed by slash-separated paths, where each inner node is a
 * value holding another NQ_TTree in mMap. Every accessor splits the path with SplitPath and walks
 * mMap one part per level. Reading throws when a part is missing or passes through a non-tree
 * value, SetAt makes the trees it needs on the way down, and RemoveAt reports a miss as false.
 * Packing, identity and printing hand mMap to the shared collection helpers.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TTree.h>

#include "NQ_Collections.h"

#include <vector>

NQ_DEFINE_CLASS(NQ_TTree, "NQ_TTree", NQ_TObject)

namespace {
// Empty parts are dropped, so "/a//b/" and "a/b" both give {"a", "b"}, and a path of only slashes
// gives no parts.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/') {
            if (!cur.empty()) parts.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(std::move(cur));
    return parts;
}

[[noreturn]] void ThrowNoKey(const NQ_TString& path) {
    NQ_THROW(NQ_EException(NQ_TString("No such key in tree: ") + path, NQ_TAny(path)));
}

// A path part: never empty, never holds the separator.
void CheckPackedKey(const std::string& key) {
    if (key.empty() || key.find('/') != std::string::npos)
        NQ_THROW(NQ_EException("Malformed packed value: bad tree key"));
}
}  // namespace

const NQ_TAny& NQ_TTree::operator[](const NQ_TString& path) const {
    const std::vector<std::string> parts = SplitPath(path.Utf8());
    // An empty or all-slash path names no key, so it throws instead of returning the tree itself.
    if (parts.empty()) ThrowNoKey(path);
    const NQ_TTree* t = this;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto it = t->mMap.find(parts[i]);
        if (it == t->mMap.end()) ThrowNoKey(path);
        // The last part returns its value whatever type it holds; only the earlier parts must be
        // trees.
        if (i + 1 == parts.size()) return it->second;
        t = it->second.TryCast<NQ_TTree>();
        if (t == nullptr) ThrowNoKey(path);
    }
    ThrowNoKey(path);
}

// Any NQ_EException from the lookup counts as absent, so a missing key and a path through a
// non-tree value both give false.
bool NQ_TTree::Contains(const NQ_TString& path) const {
    try {
        (void)(*this)[path];
        return true;
    } catch (const NQ_EException&) {
        return false;
    }
}

void NQ_TTree::SetAt(const NQ_TString& path, const NQ_TAny& value) {
    const std::vector<std::string> parts = SplitPath(path.Utf8());
    if (parts.empty()) NQ_THROW(NQ_EException("Empty tree path"));
    NQ_TTree* t = this;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        NQ_TAny& slot = t->mMap[parts[i]];
        // A missing or non-tree value on the way is replaced by an empty tree, so setting "a/b"
        // where "a" holds a number discards that number.
        NQ_TTree* sub = slot.TryCast<NQ_TTree>();
        if (sub == nullptr) {
            slot = NQ_TAny(NQ_TTree());
            sub = slot.TryCast<NQ_TTree>();
        }
        t = sub;
    }
    t->mMap[parts.back()] = value;
}

// Never throws: an empty path, a missing part, a non-tree on the way or a missing last key all
// give false.
bool NQ_TTree::RemoveAt(const NQ_TString& path) {
    const std::vector<std::string> parts = SplitPath(path.Utf8());
    if (parts.empty()) return false;
    NQ_TTree* t = this;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto it = t->mMap.find(parts[i]);
        if (it == t->mMap.end()) return false;
        t = it->second.TryCast<NQ_TTree>();
        if (t == nullptr) return false;
    }
    return t->mMap.erase(parts.back()) != 0;
}

NQ_TTree NQ_TTree::Subtree(const NQ_TString& path) const {
    return NQ_DYNAMIC_CAST(NQ_TTree, (*this)[path]);
}

void NQ_TTree::NQ_Pack(NQ_IPacking& packer) const {
    nq_collections::PackEntries(packer, mMap);
}

void NQ_TTree::NQ_Unpack(NQ_IUnpacking& unpacker) {
    mMap = nq_collections::UnpackEntries(unpacker, CheckPackedKey);
}

bool NQ_TTree::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TTree*>(&other);
    return o != nullptr && mMap == o->mMap;
}

void NQ_TTree::PrintOn(std::ostream& out) const {
    nq_collections::PrintEntries(out, "tree", mMap);
}
