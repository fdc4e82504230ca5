// Smart names: names of templates that an installation defines per configuration tree and
// group, each with the localisation that gives its display text, and the scanner that finds
// them inside parameter values.
//
// A value holds a smart name in its stored form as the token "<Name/>"; its display form
// is the translator's start mark, the display text and its end mark ("[Display]").
#pragma once

#include <Tagwell/TNameTranslator.h>

#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TURL.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

class TName {
public:
    // Longest configuration path asked for; longer tree or group names define nothing.
    static constexpr std::size_t kMaxPathLength = 1024;
    // A time limit in ms that is none.
    static constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;

    TName();
    ~TName();
    TName(const TName&) = delete;
    TName& operator=(const TName&) = delete;

    // Reads the group's definitions of the tree from the configuration service CFS (on the
    // host named by NQ_SERVER), at "SmartNames/<tree>/<group>", and adds the names that
    // match `namePattern` and whose localisation database matches `filePattern` ("*" any,
    // "?" one character). With `replace` the names defined before are forgotten first;
    // otherwise a name defined again takes its new definition in its old place.
    // False when CFS has no such group or the group holds no definitions; throws
    // NQ_EException when CFS cannot be reached.
    bool Define(const NQ_TString& tree, const NQ_TString& group, const NQ_TString& namePattern,
                const NQ_TString& filePattern, bool replace);
    // Time limit in ms of each request that Define sends to CFS (kNoTimeLimit, the default:
    // none). A request without an answer in time fails as an unreachable CFS does.
    void SetCallTimeOut(uint32_t ms) { mCallTimeoutMs.store(ms, std::memory_order_relaxed); }

    // Every name defined on this object so far, in the order of definition.
    NQ_TList GetTNames() const;
    // The localisation database of a name ("" when it has none or is unknown).
    NQ_TString GetLocalizationFile(const NQ_TString& name) const;
    // The localisation key of a name ("" when it has none or is unknown).
    NQ_TString GetLocalization(const NQ_TString& name) const;

    // Replaces every "<Name/>" in `value` by start mark + the translator's answer + end
    // mark. Any text is read in one linear pass; a token whose answer is empty, and text
    // that is no token, are copied unchanged. The translator is called without any lock.
    void Translate(const NQ_TString& value, TNameTranslator& translator, NQ_TString& out) const;
    // Replaces every start mark + display + end mark by "<" + the translator's answer + "/>",
    // under the same rules. Of two start marks without an end mark between them the first is
    // plain text.
    void BackTranslate(const NQ_TString& value, TNameTranslator& translator, NQ_TString& out) const;

    // Replaces every "<Name/>" in `text` by the URL text of the name's definition and reads
    // the result as a URL. False (url unchanged) when a token names no definition with a
    // URL, or the result is no URL.
    bool Resolve(const NQ_TString& text, NQ_TURL& url) const;

private:
    struct Definition {
        std::wstring name;
        NQ_TString localizationFile;
        NQ_TString localization;
        NQ_TString url;  // "" when the definition has none
    };

    const Definition* FindLocked(const NQ_TString& name) const;

    std::atomic<uint32_t> mCallTimeoutMs{kNoTimeLimit};
    mutable std::shared_mutex mMutex;
    std::vector<Definition> mDefinitions;        // in the order of definition
    std::map<std::wstring, std::size_t> mIndex;  // name -> position in mDefinitions
};
