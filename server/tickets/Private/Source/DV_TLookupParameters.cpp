/*
 * Wraps three kinds of parameter whose choices come from a lookup. URL parameters may offer the
 * sibling entries of the current file or folder. Preset parameters offer the type's named presets
 * plus the matching files in a CFS folder. Request-filled parameters take their choices from the
 * answer of an RPC service. Each class reads and writes its value through the strategy held by
 * DV_TParameter, shows the value as text in Display or GetStringValueSelf, and parses text back in
 * Store; SetStringValueSelf wraps Store so that failures are logged and reported as false. The
 * free helpers walk folders, turn wildcards into regexes, print URLs, hide passwords and call the
 * service.
 */
#include <tickets/DV_TLookupParameters.h>

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TPickListParameters.h>
#include <tickets/DV_TSimpleParameter.h>

#include <core/CFS_TProxy.h>
#include <core/DV_TProxies.h>
#include <core/DV_TProxy.h>

#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>
#include <NQMWare/NQM_TClient.h>
#include <Tagwell/TName.h>
#include <Varrow/TK_ITypeInfo.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TFileInfo.h>

#include <algorithm>
#include <exception>
#include <string>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

// Entries of a URL parameter's folder when its type names no pattern: no dot names.
constexpr const wchar_t* kDefaultEntryPattern = L"[^.].*";

// Linear search. It is true only when the text equals one of the values exactly, letter case
// included.
bool Contains(const std::vector<Vessa::uni16string>& values, const Vessa::uni16string& text) {
    return std::find(values.begin(), values.end(), text) != values.end();
}

// Shared by smart URL parameters and smart RPC parameters for the case where a smart type holds a
// value that is not a string.
void LogSmartNotText(const std::string& name) {
    KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                          "Parameter '%s' is smart but the value in the ticket is not a string!",
                          name.c_str());
}

}  // namespace

// The pattern is compiled with Perl syntax and with case ignored, so names match whatever their
// letter case. Callers use regex_match, which needs the whole name to match, not just a part of
// it.
boost::wregex MakeEntryExpression(const NQ_TString& pattern) {
    return boost::wregex(pattern.Wide(), boost::regex::perl | boost::regex::icase);
}

// Appends each entry of folder whose type equals kind and whose name matches expression, as prefix
// plus the name, or plus the URL's BaseName when secondName is set. depth counts the levels below
// folder that are still walked: 0 lists folder only, and 1 also lists its subfolders, whose
// entries get the prefix "sub/". A folder that is listed is also walked when depth allows. Entries
// with an empty name or a name beginning with a dot are neither listed nor walked.
void ListFolderEntries(const NQ_TURL& folder, int32_t kind, const boost::wregex& expression,
                       std::vector<Vessa::uni16string>& list, bool secondName, int32_t depth,
                       const Vessa::uni16string& prefix) {
    if (KelSys::DebugLog::IsEnabled(4)) {
        KelSys::DebugLog::Log(kCategory, 4, kUnit, __LINE__, "Listing folder contents: %s",
                              folder.ToString(true).c_str());
    }
    const NQ_TFileInfo info(folder);
    // A symbolic link is of kind 2, so it is never walked into nor listed.
    if (info.Type() != NQ_TFileInfo::kFolder) return;
    // With depth 0 this is -1, so the check below keeps the walk at this level.
    const int32_t remaining = depth - 1;
    const NQ_TArray children = info.ChildrenInfo();
    for (const NQ_TAny& child : children) {
        const NQ_TFileInfo& entry = NQ_DYNAMIC_CAST(NQ_TFileInfo, child);
        const NQ_TString name = entry.URL().Name();
        if (name.Empty() || name.Wide()[0] == L'.') continue;
        if (entry.Type() == kind && boost::regex_match(name.Wide(), expression)) {
            list.push_back(prefix + (secondName ? entry.URL().BaseName() : name).U16());
        }
        if (entry.Type() == NQ_TFileInfo::kFolder && remaining >= 0) {
            ListFolderEntries(entry.URL(), kind, expression, list, secondName, remaining,
                              prefix + name.U16() + u"/");
        }
    }
}

// Turns a shell wildcard into a regex: '*' becomes ".*", '?' becomes '.', and regex special
// characters are escaped. The leading ".*" lets the wildcard match the end of a longer name. For
// example, "*.xml" gives ".*.*\.xml", and "ab?" gives ".*ab.", which also matches "xxabc".
NQ_TString WildcardToRegex(const NQ_TString& wildcard) {
    static const std::wstring kSpecial = L".^$|()[]{}+\\/";
    std::wstring regex = L".*";
    for (const wchar_t c : wildcard.Wide()) {
        if (c == L'*') {
            regex += L".*";
        } else if (c == L'?') {
            regex += L'.';
        } else {
            if (kSpecial.find(c) != std::wstring::npos) regex += L'\\';
            regex += c;
        }
    }
    return NQ_TString(regex);
}

NQ_TString URLToText(const NQ_TURL& url) {
    std::string text = url.Protocol().Utf8() + "://";
    if (!url.User().Empty()) {
        text += url.User().Utf8();
        if (!url.Password().Empty()) text += ":" + url.Password().Utf8();
        text += "@";
    }
    text += url.Host().Utf8();
    if (url.Port() != 0) text += ":" + std::to_string(url.Port());
    // The path begins with "/" already; a second one would name another path.
    const std::string& path = url.Path().Utf8();
    // An empty path still ends the text with "/".
    if (path.empty() || path[0] != '/') text += "/";
    text += path;
    return NQ_TString(text);
}

Vessa::uni16string HidePassword(const Vessa::uni16string& text) {
    const std::size_t scheme = text.find(u"://");
    if (scheme == Vessa::uni16string::npos) return text;
    const std::size_t start = scheme + 3;
    // When no '/' follows the host, the whole rest of the text counts as the authority.
    const std::size_t end = std::min(text.find(u'/', start), text.size());
    const std::size_t at = text.rfind(u'@', end);
    if (at == Vessa::uni16string::npos || at < start) return text;
    const std::size_t colon = text.find(u':', start);
    if (colon == Vessa::uni16string::npos || colon > at) return text;
    return text.substr(0, colon) + text.substr(at);
}

// Sends the type's request dictionary, with the method name added under key "M", to the type's
// service. The service is located by name on the server host, and the call uses the configured
// timeout. The answer is expected to be an array. A new client is made for each call.
NQ_TArray CallTypeRPC(const TK_TRPCType& type) {
    NQ_TDict request = type.Request();
    request["M"] = NQ_TAny(type.Method());
    NQM_TClient client;
    client.SetCallTimeOut(GetRPCTimeOut());
    client.Connect(GetServerHost(), type.Service(), 0, NQM_TClient::kLocateByName);
    NQ_TAny answer;
    client.RPC(request, answer);
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}

// True only when the type is smart and the value is a string that IsSmartNameText accepts; any
// other value keeps an RPC parameter a pick list.
bool IsSmartRPCValue(const TK_TRPCType& type, const NQ_TAny& value) {
    if (!type.IsSmart()) return false;
    const auto* text = value.TryCast<NQ_TString>();
    return text && IsSmartNameText(text->U16());
}

// Translated once, on the first call, and kept for the rest of the process. The same text is both
// shown as the None choice and compared with input in Store.
const Vessa::uni16string& NoneOptionText() {
    static const Vessa::uni16string text =
        Loc::Instance().Translate(NQ_TString("dovel.option.None")).U16();
    return text;
}

// URL parameters

DV_TURLParameter::DV_TURLParameter(const std::string& parameterID, const Vessa::uni16string& name,
                                   std::unique_ptr<DV_TParameterValueStrategy> strategy)
    : DV_TParameter(parameterID, name, std::move(strategy)) {
    // Only folder-list types need the current entry for their choices; for other types mCurrent
    // stays empty and the parameter is a plain edit field.
    mType = GetTypeInfo()->DynamicCast<TK_TURLType>(__FILE__, __LINE__);
    if (!mType.IsFolderList()) return;
    if (!mType.IsSmart()) {
        mCurrent = NQ_DYNAMIC_CAST(NQ_TURL, GetValue());
        return;
    }
    // A smart value that is smart name text has no URL to list from, so mCurrent stays empty.
    // Other smart text is resolved by TName, and a resolution that fails or throws also leaves
    // mCurrent empty.
    const NQ_TString text = NQ_DYNAMIC_CAST(NQ_TString, GetValue());
    if (IsSmartNameText(text.U16())) return;
    try {
        TName names;
        NQ_TURL url;
        if (names.Resolve(text, url)) mCurrent = url;
    } catch (const NQ_EException&) {
    }
}

Vessa::VessaParametersParameter::Type DV_TURLParameter::GetTypeSelf() {
    // A folder list whose current URL could not be found in the constructor falls back to free
    // text.
    return mType.IsFolderList() && mCurrent ? PickList : SimpleEdit;
}

// Lists the entries of the current URL's parent, kListDepth levels deep, using the type's pattern
// or the default one.
void DV_TURLParameter::ListEntries(std::vector<Vessa::uni16string>& values) {
    const NQ_TString pattern =
        mType.EntryPattern().Empty() ? NQ_TString(kDefaultEntryPattern) : mType.EntryPattern();
    const boost::wregex expression = MakeEntryExpression(pattern);
    // The current entry's own type picks the kind that is listed, so a file offers files and a
    // folder offers folders.
    const NQ_TFileInfo current(*mCurrent);
    ListFolderEntries(mCurrent->Parent(), current.Type(), expression, values, false, kListDepth,
                      {});
}

// Returns false and leaves values untouched when there is no current URL. A listing error is
// logged with the parameter's name and also gives false, leaving in values whatever was listed
// before the error.
bool DV_TURLParameter::GetPossibleStringValuesSelf(std::vector<Vessa::uni16string>& values) {
    if (!mCurrent) return false;
    values.clear();
    std::string failure;
    try {
        ListEntries(values);
        return true;
    } catch (const NQ_EException& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    const std::string text =
        "Failed to list folder contents for parameter " + LogName() + ": \n" + failure;
    KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "%s", text.c_str());
    return false;
}

Vessa::uni16string DV_TURLParameter::Display() {
    // A pick list shows only the current entry's name, which is the form ListEntries gives for
    // top-level entries.
    if (GetTypeSelf() == PickList) return mCurrent->Name().U16();
    if (mType.IsSmart()) {
        const auto* text = GetValue().TryCast<NQ_TString>();
        if (!text) {
            LogSmartNotText(LogName());
            return {};
        }
        // The translated smart text may be a URL that holds a password; HidePassword keeps that
        // password out of the shown text.
        return HidePassword(TranslateSmartValue(text->U16(), true));
    }
    return NQ_DYNAMIC_CAST(NQ_TURL, GetValue()).ToString(true).U16();
}

Vessa::uni16string DV_TURLParameter::GetStringValueSelf() {
    return Guarded("GetStringValue", Vessa::uni16string(), [&] { return Display(); });
}

// Accepts only a name that ListEntries gives at this moment, then builds the URL as that name's
// child of the current URL's parent. An unlisted name is logged and gives false.
bool DV_TURLParameter::StoreEntry(const Vessa::uni16string& text) {
    std::vector<Vessa::uni16string> entries;
    ListEntries(entries);
    if (!Contains(entries, text)) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                              "Update URL parameter failure: %s is not a listed entry",
                              Uni16ToPlatformString(text).c_str());
        return false;
    }
    const NQ_TURL chosen = mCurrent->Parent().Child(NQ_TString(text));
    // Smart types store the URL as text built by URLToText, which keeps the password. Other types
    // store the URL itself.
    if (mType.IsSmart()) return SetValue(NQ_TAny(URLToText(chosen)));
    return SetValue(NQ_TAny(chosen));
}

bool DV_TURLParameter::Store(const Vessa::uni16string& text) {
    // The shown text never holds a password: taking it back keeps the stored URL whole.
    if (text == Display()) return true;
    if (GetTypeSelf() == PickList) return StoreEntry(text);
    // Smart text is translated back from its shown form before it is stored.
    if (mType.IsSmart()) return SetValue(NQ_TAny(NQ_TString(TranslateSmartValue(text, false))));
    return SetValue(NQ_TAny(NQ_TURL(NQ_TString(text))));
}

// Exceptions thrown while listing or building the URL in Store are logged here and turned into
// false.
bool DV_TURLParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    std::string failure;
    try {
        return Store(value);
    } catch (const NQ_EException& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "Update URL parameter failure: %s",
                          failure.c_str());
    return false;
}

// URL parameters hold a single value, so no rows are offered.
Vessa::ParametersArrayPtr DV_TURLParameter::GetMultiItemArraySelf() {
    return {};
}

// Preset-file parameters

DV_TResourceParameter::DV_TResourceParameter(const std::string& parameterID,
                                             const Vessa::uni16string& name,
                                             std::unique_ptr<DV_TParameterValueStrategy> strategy)
    : DV_TParameter(parameterID, name, std::move(strategy)) {
    // The type supplies the presets, the CFS root name, the subfolder and the wildcard that
    // ListPresets uses.
    mType = GetTypeInfo()->DynamicCast<TK_TCustomSettingsType>(__FILE__, __LINE__);
}

// Always a pick list, even when only files or only presets exist.
Vessa::VessaParametersParameter::Type DV_TResourceParameter::GetTypeSelf() {
    return PickList;
}

// Fills values with the type's presets and then, when the CFS folder exists, with the files
// directly in it whose names match the type's wildcard, given by BaseName. When both groups are
// present, an empty entry is placed between them. A missing folder still returns true, with the
// presets only. An invalid preset or a CFS failure returns false; a listing error returns false
// and keeps what was listed so far.
bool DV_TResourceParameter::ListPresets(std::vector<Vessa::uni16string>& values) {
    values.clear();
    try {
        for (const NQ_TAny& preset : mType.Presets()) {
            values.push_back(NQ_DYNAMIC_CAST(NQ_TString, preset).U16());
        }
    } catch (const NQ_EException& e) {
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Parameter has invalid preset: %s",
                              e.what());
        return false;
    }
    const bool hasPresets = !values.empty();
    NQ_TURL folder;
    try {
        CFS_TProxy cfs("");
        folder = cfs.GetRootDirectory(mType.RootName(), NQ_TString()).Child(mType.SubFolder());
    } catch (const NQ_EException& e) {
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Failed to interact with CFS: %s",
                              e.what());
        return false;
    }
    std::string failure;
    try {
        if (!NQ_TFileInfo(folder).Exists()) {
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "No such folder: %s",
                                  folder.ToString(true).c_str());
            return true;
        }
        // Store refuses the empty text, so this entry can be shown but never chosen.
        if (hasPresets) values.emplace_back();
        const boost::wregex expression = MakeEntryExpression(WildcardToRegex(mType.Wildcard()));
        // Depth 0 means files in subfolders are not offered.
        ListFolderEntries(folder, NQ_TFileInfo::kFile, expression, values, true, 0, {});
        return true;
    } catch (const NQ_EException& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Failed to list folder contents: %s %s",
                          folder.ToString(true).c_str(), failure.c_str());
    return false;
}

bool DV_TResourceParameter::GetPossibleStringValuesSelf(std::vector<Vessa::uni16string>& values) {
    return ListPresets(values);
}

Vessa::uni16string DV_TResourceParameter::GetStringValueSelf() {
    // When reading the value fails, the empty text given to Guarded is the result.
    return Guarded("GetStringValue", Vessa::uni16string(),
                   [&] { return NQ_DYNAMIC_CAST(NQ_TString, GetValue()).U16(); });
}

// An unchanged value is kept without listing. Otherwise the presets and files are listed again, so
// the text is checked against the folder's contents at this moment.
bool DV_TResourceParameter::Store(const Vessa::uni16string& text) {
    if (const auto* current = GetValue().TryCast<NQ_TString>(); current && current->U16() == text)
        return true;
    // A preset name reaches the task as a file name: only the listed ones are taken.
    std::vector<Vessa::uni16string> presets;
    if (!ListPresets(presets)) return false;
    if (text.empty() || !Contains(presets, text)) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                              "Update preset parameter failure: %s is not a listed preset",
                              Uni16ToPlatformString(text).c_str());
        return false;
    }
    return SetValue(NQ_TAny(NQ_TString(text)));
}

bool DV_TResourceParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    return Guarded("SetStringValue", false, [&] { return Store(value); });
}

Vessa::ParametersArrayPtr DV_TResourceParameter::GetMultiItemArraySelf() {
    return {};
}

// Request-filled parameters

DV_TRPCParameter::DV_TRPCParameter(const std::string& parameterID, const Vessa::uni16string& name,
                                   std::unique_ptr<DV_TParameterValueStrategy> strategy)
    : DV_TParameter(parameterID, name, std::move(strategy)) {
    // Smartness is decided once, from the value at construction. Later changes of the value do not
    // switch the parameter between edit field and pick list.
    mType = GetTypeInfo()->DynamicCast<TK_TRPCType>(__FILE__, __LINE__);
    mSmart = IsSmartRPCValue(mType, GetValue());
}

// Fills mChoices once with (label, value) pairs. For pair answers, each element is an array whose
// first item is the label string and whose second item is the value to store. For other answers,
// each element is a string used as both label and value. An NQ_EException clears any partly filled
// choices, is logged, and marks the fetch as failed.
bool DV_TRPCParameter::FetchChoices() {
    // An empty answer leaves mChoices empty, so the service is asked again on the next call.
    if (!mChoices.empty()) return true;
    // A parameter lives for one request: a service that failed is not asked again within it,
    // so one rendering costs one failed call and one log line.
    if (mFetchFailed) return false;
    try {
        const NQ_TArray answer = CallTypeRPC(mType);
        for (const NQ_TAny& element : answer) {
            if (mType.AnswerForm() == TK_TRPCType::kAnswerPairs) {
                const NQ_TArray& pair = NQ_DYNAMIC_CAST(NQ_TArray, element);
                mChoices.emplace_back(NQ_DYNAMIC_CAST(NQ_TString, pair[0]).U16(), pair[1]);
            } else {
                mChoices.emplace_back(NQ_DYNAMIC_CAST(NQ_TString, element).U16(), element);
            }
        }
        return true;
    } catch (const NQ_EException& e) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "RPC failure: %s", e.what());
        mChoices.clear();
        mFetchFailed = true;
        return false;
    }
}

Vessa::VessaParametersParameter::Type DV_TRPCParameter::GetTypeSelf() {
    return mSmart ? SimpleEdit : PickList;
}

// The None option comes first and stays in values even when the fetch fails and false is returned.
bool DV_TRPCParameter::GetPossibleStringValuesSelf(std::vector<Vessa::uni16string>& values) {
    values.clear();
    if (mType.HasNoneOption()) values.push_back(NoneOptionText());
    if (!FetchChoices()) return false;
    for (const auto& choice : mChoices) values.push_back(choice.first);
    return true;
}

Vessa::uni16string DV_TRPCParameter::SmartDisplay() {
    const auto* text = GetValue().TryCast<NQ_TString>();
    if (!text) {
        LogSmartNotText(LogName());
        return {};
    }
    return TranslateSmartValue(text->U16(), true);
}

// Picks the shown text. An illegal value shows as None when the type offers None, and smart values
// show their translated text. For pair answers, the text is the label whose value equals the
// stored one; when no choice matches or the fetch failed, it is None, or empty text when the type
// has no None option. Any other value is shown as its string.
Vessa::uni16string DV_TRPCParameter::Display() {
    const NQ_TAny& value = GetValue();
    if (value.IsIllegal() && mType.HasNoneOption()) return NoneOptionText();
    if (mSmart) return SmartDisplay();
    if (mType.AnswerForm() == TK_TRPCType::kAnswerPairs) {
        (void)FetchChoices();
        for (const auto& choice : mChoices) {
            if (choice.second == value) return choice.first;
        }
        return mType.HasNoneOption() ? NoneOptionText() : Vessa::uni16string();
    }
    return NQ_DYNAMIC_CAST(NQ_TString, value).U16();
}

Vessa::uni16string DV_TRPCParameter::GetStringValueSelf() {
    return Guarded("GetStringValue", Vessa::uni16string(), [&] { return Display(); });
}

// Choosing None stores an empty string, not an illegal value, and smart text is translated back.
// Other text must equal a label, and that choice's value is stored; text matching no label gives
// false without a log line.
bool DV_TRPCParameter::Store(const Vessa::uni16string& text) {
    // An unchanged text keeps the value: a value the service does not list (or a service
    // that is down) shows as None, and taking that back must not wipe it.
    if (text == Display()) return true;
    if (mType.HasNoneOption() && text == NoneOptionText()) return SetValue(NQ_TAny(NQ_TString()));
    if (mSmart) return SetValue(NQ_TAny(NQ_TString(TranslateSmartValue(text, false))));
    if (!FetchChoices()) return false;
    for (const auto& choice : mChoices) {
        if (choice.first == text) return SetValue(choice.second);
    }
    return false;
}

bool DV_TRPCParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    return Guarded("SetStringValue", false, [&] { return Store(value); });
}

Vessa::ParametersArrayPtr DV_TRPCParameter::GetMultiItemArraySelf() {
    return {};
}
