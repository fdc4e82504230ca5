/*
 * Keeps one object's table of smart-name definitions, fetched from the CFS service, and rewrites
 * text between stored tokens "<Name/>" and display tokens. Define does its network request and
 * filtering without holding mMutex, then merges the result under a unique lock into mDefinitions,
 * which keeps the order, and mIndex, which maps a name to its position. Readers take a shared lock
 * and look names up through FindLocked, which expects the caller to hold mMutex already. Translate
 * and BackTranslate read no table state and call the translator with no lock held, while Resolve
 * scans under the shared lock. Both scanners make a single pass over their input.
 */
#include <Tagwell/TName.h>

#include <Fsmend/Fsmend.h>
#include <KelSys/DebugLog.h>
#include <KelSys/TextFunctions.h>
#include <NQMWare/NQM_TClient.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTree.h>

#include <mutex>
#include <string_view>

namespace {

constexpr const char* kCategory = "Tagwell";
constexpr const char* kUnit = "platform/Tagwell/Private/Source/TName";
constexpr const char* kServiceName = "CFS";
constexpr const char* kRootPath = "SmartNames";
constexpr const char* kFileField = "LocalizationFile";
constexpr const char* kKeyField = "Localization";
constexpr const char* kURLField = "URL";

constexpr wchar_t kTokenOpen = L'<';
constexpr wchar_t kTokenClose = L'>';
constexpr wchar_t kTokenSlash = L'/';

// Rejects an empty part and any part with '/', so "T/TemplateNames" cannot reach another level of
// the path; Define then returns false without sending a request.
bool IsPathPart(const NQ_TString& part) {
    return !part.Empty() && part.Find(L'/') == NQ_TString::npos;
}

// Compares in UTF-16 through KelSys's wildcard matcher, so a pattern of "*" accepts every text,
// including "".
bool Matches(const NQ_TString& text, const NQ_TString& pattern) {
    return KelSys::CompareWithWildcards(std::u16string_view(text.U16()),
                                        std::u16string_view(pattern.U16()));
}

// A text field of a definition: a text as it is, a URL as its text; "" otherwise.
NQ_TString FieldText(const NQ_TTree& definition, const char* field) {
    const NQ_TString key(field);
    if (!definition.Contains(key)) return NQ_TString();
    const NQ_TAny& value = definition[key];
    if (const auto* text = value.TryCast<NQ_TString>()) return *text;
    if (const auto* url = value.TryCast<NQ_TURL>()) return url->ToString(true);
    return NQ_TString();
}

// Copies `in` to `out`, replacing each "<Name/>" for which `replace(name, token)` appends
// a replacement and answers true. One pass: every character is looked at a bounded number
// of times, whatever the text.
template <class Replace>
void ScanStoredTokens(const std::wstring& in, std::wstring& out, Replace&& replace) {
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t open = in.find(kTokenOpen, i);
        if (open == std::wstring::npos) {
            out.append(in, i, std::wstring::npos);
            return;
        }
        out.append(in, i, open - i);
        // Looks for the next '<' or '>', whichever comes first, so that a '<' that never closes is
        // copied once rather than searched past again.
        const std::size_t close = in.find_first_of(L"<>", open + 1);
        if (close == std::wstring::npos) {
            out.append(in, open, std::wstring::npos);
            return;
        }
        // For "<<Std/>", the first search stops at index 1, so the first '<' is copied as text and
        // the scan resumes at the second '<', which then forms the token.
        if (in[close] == kTokenOpen) {  // "<" again: the first one is text
            out.append(in, open, close - open);
            i = close;
            continue;
        }
        // A token needs at least one name character, as in "<x/>", where close = open + 3. So
        // "</>" and "<>" are copied unchanged, and so is "<Std>", which has no slash.
        const bool token = close >= open + 3 && in[close - 1] == kTokenSlash;
        // The name lies between '<' and "/>". For "<Std/>" with open = 0 and close = 5 it is
        // substr(1, 3) = "Std", and "<Ä/1/>" gives "Ä/1". When the callback answers false, the
        // whole token is copied unchanged.
        if (!token || !replace(std::wstring_view(in).substr(open + 1, close - open - 2), out))
            out.append(in, open, close + 1 - open);
        i = close + 1;
    }
}

// Copies `in` to `out`, replacing each start + display + end for which
// `replace(display, out)` appends a replacement and answers true. Positions of the next
// start and end mark are kept, so no stretch of text is searched twice.
template <class Replace>
void ScanDisplayTokens(const std::wstring& in, const std::wstring& start, const std::wstring& end,
                       std::wstring& out, Replace&& replace) {
    // An empty mark would be found at every position, so the text is copied as it is.
    if (start.empty() || end.empty()) {
        out += in;
        return;
    }
    constexpr std::size_t npos = std::wstring::npos;
    const std::size_t n = in.size();
    std::size_t i = 0;
    std::size_t nextStart = in.find(start);
    // nextEnd is searched for again only when it lies before the current body. A run such as
    // "[[[[x]" therefore looks for ']' once instead of once for each '['.
    std::size_t nextEnd = 0;
    bool endKnown = false;
    while (i < n) {
        if (nextStart == npos) {
            out.append(in, i, npos);
            return;
        }
        out.append(in, i, nextStart - i);
        const std::size_t open = nextStart;
        const std::size_t body = open + start.size();
        const std::size_t followingStart = in.find(start, body);
        // For "[Same]][Same]" the first end (5) is found from body 1. At the second start (7, body
        // 8) that end lies behind the body, so the search runs again and finds 12.
        if (!endKnown || (nextEnd != npos && nextEnd < body)) {
            nextEnd = in.find(end, body);
            endKnown = true;
        }
        if (nextEnd == npos) {
            out.append(in, open, npos);
            return;
        }
        // For "[[Standard proof]", the second '[' (index 1) comes before the end at 16, so the
        // first '[' is copied as text and the scan restarts at index 1.
        if (followingStart != npos && followingStart < nextEnd) {  // unbalanced: text
            out.append(in, open, followingStart - open);
            i = followingStart;
            nextStart = followingStart;
            continue;
        }
        // The display text lies strictly between the marks. When the callback answers false, start
        // mark, display text and end mark are copied unchanged.
        if (!replace(std::wstring_view(in).substr(body, nextEnd - body), out))
            out.append(in, open, nextEnd + end.size() - open);
        i = nextEnd + end.size();
        // The start already found from this body is reused when it lies at or after the resume
        // point; otherwise the search begins at i. In "[Same]][Same]" the second start, 7, is
        // reused after i = 6.
        nextStart =
            followingStart != npos && followingStart >= i ? followingStart : in.find(start, i);
    }
}

}  // namespace

TName::TName() = default;

TName::~TName() = default;

bool TName::Define(const NQ_TString& tree, const NQ_TString& group, const NQ_TString& namePattern,
                   const NQ_TString& filePattern, bool replace) {
    if (!IsPathPart(tree) || !IsPathPart(group)) return false;
    const NQ_TString path =
        NQ_TString(kRootPath) + NQ_TString("/") + tree + NQ_TString("/") + group;
    // The limit is measured in UTF-8 bytes of the whole path, not in characters.
    if (path.Utf8().size() > kMaxPathLength) return false;

    const std::optional<std::string> host = getenv_utf8("NQ_SERVER");
    NQM_TClient cfs;
    // Relaxed order is enough here: the value only needs to be some value stored through
    // SetCallTimeOut.
    cfs.SetCallTimeOut(mCallTimeoutMs.load(std::memory_order_relaxed));
    cfs.Connect(NQ_TString(host.value_or(std::string())), NQ_TString(kServiceName), 0,
                NQM_TClient::kLocateByName);
    NQ_TAny answer;
    try {
        // Asks CFS's "[]" method for the group's subtree.
        answer = cfs.RPC(NQ_TString("[]"), NQ_TAny(path), NQ_TAny(false));
    } catch (const NQ_EException& e) {
        // A refusal comes over a working connection; a lost service is the caller's failure.
        if (!cfs.IsConnected()) throw;
        KelSys::DebugLog::Log(kCategory, 3, kUnit, __LINE__, "No smart names at %s: %s",
                              path.c_str(), e.what());
        return false;
    }
    // An answer that is not a tree defines nothing and leaves the table as it was.
    const auto* definitions = answer.TryCast<NQ_TTree>();
    if (definitions == nullptr) return false;

    std::vector<Definition> found;
    for (NQ_TTree::NQ_TConstIterator it(*definitions); !it.IsDone(); ++it) {
        const NQ_TString name = it.Key();
        const auto* fields = it.Value().TryCast<NQ_TTree>();
        // An entry whose value is no tree, such as a plain string, is logged and skipped, and the
        // other entries are still read.
        if (fields == nullptr) {
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                  "WARNING: Smart name %s of %s is not a definition", name.c_str(),
                                  path.c_str());
            continue;
        }
        Definition definition{name.Wide(), FieldText(*fields, kFileField),
                              FieldText(*fields, kKeyField), FieldText(*fields, kURLField)};
        // A definition without a LocalizationFile field is matched as "", so a file pattern such
        // as "templ?tes" drops it, while "*" keeps it.
        if (!Matches(name, namePattern) || !Matches(definition.localizationFile, filePattern))
            continue;
        found.push_back(std::move(definition));
    }

    // The unique lock is held only for the merge, so readers are never blocked while the request
    // is in flight.
    std::unique_lock<std::shared_mutex> lock(mMutex);
    // With replace, the table is emptied even when nothing matched, and Define then still returns
    // false.
    if (replace) {
        mDefinitions.clear();
        mIndex.clear();
    }
    for (Definition& definition : found) {
        // emplace offers the next free position. Defining {Alpha, Beta} and later {Alpha, Plain}
        // without replace gives [Alpha, Beta, Plain], with Alpha's entry overwritten in place.
        auto [it, added] = mIndex.emplace(definition.name, mDefinitions.size());
        if (added)
            mDefinitions.push_back(std::move(definition));
        else
            mDefinitions[it->second] = std::move(definition);
    }
    // True only when this call matched at least one definition, whether it added new names or
    // overwrote old ones.
    return !found.empty();
}

NQ_TList TName::GetTNames() const {
    NQ_TList names;
    std::shared_lock<std::shared_mutex> lock(mMutex);
    for (const Definition& definition : mDefinitions) names.Append(NQ_TString(definition.name));
    return names;
}

// The caller must hold mMutex. The pointer stays valid only while that lock is held, because a
// later Define may reallocate or clear mDefinitions.
const TName::Definition* TName::FindLocked(const NQ_TString& name) const {
    auto it = mIndex.find(name.Wide());
    return it == mIndex.end() ? nullptr : &mDefinitions[it->second];
}

NQ_TString TName::GetLocalizationFile(const NQ_TString& name) const {
    std::shared_lock<std::shared_mutex> lock(mMutex);
    const Definition* definition = FindLocked(name);
    return definition == nullptr ? NQ_TString() : definition->localizationFile;
}

NQ_TString TName::GetLocalization(const NQ_TString& name) const {
    std::shared_lock<std::shared_mutex> lock(mMutex);
    const Definition* definition = FindLocked(name);
    return definition == nullptr ? NQ_TString() : definition->localization;
}

void TName::Translate(const NQ_TString& value, TNameTranslator& translator, NQ_TString& out) const {
    const std::wstring start = translator.StartMark().Wide();
    const std::wstring end = translator.EndMark().Wide();
    std::wstring result;
    result.reserve(value.Length());
    // Each token costs one TranslateName call. With the map {"Std" to "Standard proof"}, "<Std/>"
    // becomes "[Standard proof]", and an empty answer leaves the token in place.
    ScanStoredTokens(value.Wide(), result, [&](std::wstring_view name, std::wstring& to) {
        NQ_TString answer;
        translator.TranslateName(NQ_TString(std::wstring(name)), answer);
        if (answer.Empty()) return false;
        to += start;
        to += answer.Wide();
        to += end;
        return true;
    });
    out = NQ_TString(result);
}

void TName::BackTranslate(const NQ_TString& value, TNameTranslator& translator,
                          NQ_TString& out) const {
    std::wstring result;
    result.reserve(value.Length());
    // The marks come from the translator. An empty mark makes the value come back unchanged.
    ScanDisplayTokens(value.Wide(), translator.StartMark().Wide(), translator.EndMark().Wide(),
                      result, [&](std::wstring_view display, std::wstring& to) {
                          NQ_TString answer;
                          translator.TranslateName(NQ_TString(std::wstring(display)), answer);
                          if (answer.Empty()) return false;
                          to += kTokenOpen;
                          to += answer.Wide();
                          to += kTokenSlash;
                          to += kTokenClose;
                          return true;
                      });
    out = NQ_TString(result);
}

bool TName::Resolve(const NQ_TString& text, NQ_TURL& url) const {
    // The callback's false only makes the scanner copy the token, so this flag is what lets
    // Resolve report a name it could not resolve.
    bool known = true;
    std::wstring result;
    {
        std::shared_lock<std::shared_mutex> lock(mMutex);
        // The shared lock covers the whole scan, because each callback dereferences a Definition
        // pointer from FindLocked.
        ScanStoredTokens(text.Wide(), result, [&](std::wstring_view name, std::wstring& to) {
            const Definition* definition = FindLocked(NQ_TString(std::wstring(name)));
            if (definition == nullptr || definition->url.Empty()) {
                known = false;
                return false;
            }
            to += definition->url.Wide();
            return true;
        });
    }
    if (!known) return false;
    try {
        url = NQ_TURL(NQ_TString(result));
    } catch (const NQ_EException&) {
        return false;
    }
    return true;
}
