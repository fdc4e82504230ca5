// Parameters whose choices come from outside the ticket: the entries beside a URL, preset
// files of a configuration folder, and the answer of a request to a sibling service.
//
// A client never leaves the listed folders: a picked entry or preset must be one the
// listing gives now, and walks never enter symbolic links.
#pragma once

#include <tickets/DV_TParameter.h>
#include <tickets/DV_TParameterValueStrategy.h>

#include <Varrow/TK_TCustomSettingsType.h>
#include <Varrow/TK_TRPCType.h>
#include <Varrow/TK_TURLType.h>

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TURL.h>

#include <boost/regex.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Entry-name expressions: wide, case-insensitive, Perl syntax. Throws boost::regex_error
// (a std::runtime_error) for a pattern that does not compile.
boost::wregex MakeEntryExpression(const NQ_TString& pattern);

// Appends prefix + name of each entry of `folder` whose kind (NQ_TFileInfo::Type) is `kind`
// and whose whole name matches, then walks into subfolders while `depth` - 1 >= 0. Names
// beginning with "." are skipped; symbolic links are neither listed nor entered. With
// `secondName` a listed name is the name without its extension. Not sorted: an entry comes
// before the entries below it, siblings in name order. Throws NQ_EException when a folder
// cannot be read, and boost's std::runtime_error when a match grows too complex.
void ListFolderEntries(const NQ_TURL& folder, int32_t kind, const boost::wregex& expression,
                       std::vector<Vessa::uni16string>& list, bool secondName, int32_t depth,
                       const Vessa::uni16string& prefix);

// ".*" + the wildcard with every expression character escaped, "*" as ".*" and "?" as ".".
NQ_TString WildcardToRegex(const NQ_TString& wildcard);

// scheme://[user[:password]@]host[:port]/path. Holds the password: never log it.
NQ_TString URLToText(const NQ_TURL& url);

// The URL text with any password left out; other text unchanged.
Vessa::uni16string HidePassword(const Vessa::uni16string& text);

// Sends the type's request ("M" = method) to its service on the sibling-service host and
// answers the array it gets. Throws NQ_EException.
NQ_TArray CallTypeRPC(const TK_TRPCType& type);

// The type allows smart values and the value is a smart-name text.
bool IsSmartRPCValue(const TK_TRPCType& type, const NQ_TAny& value);

// The localised "None" choice, made once per process.
const Vessa::uni16string& NoneOptionText();

class DV_TURLParameter final : public DV_TParameter {
public:
    // Depth of the walk below the current URL's folder: three levels of subfolders.
    static constexpr int32_t kListDepth = 3;

    DV_TURLParameter(const std::string& parameterID, const Vessa::uni16string& name,
                     std::unique_ptr<DV_TParameterValueStrategy> strategy);

protected:
    Type GetTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
    bool GetPossibleStringValuesSelf(std::vector<Vessa::uni16string>& values) override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    // Throws NQ_EException or boost's std::runtime_error.
    void ListEntries(std::vector<Vessa::uni16string>& values);
    Vessa::uni16string Display();
    bool Store(const Vessa::uni16string& text);
    bool StoreEntry(const Vessa::uni16string& text);

    TK_TURLType mType;
    std::optional<NQ_TURL> mCurrent;
};

class DV_TResourceParameter final : public DV_TParameter {
public:
    DV_TResourceParameter(const std::string& parameterID, const Vessa::uni16string& name,
                          std::unique_ptr<DV_TParameterValueStrategy> strategy);

protected:
    Type GetTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
    bool GetPossibleStringValuesSelf(std::vector<Vessa::uni16string>& values) override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    bool ListPresets(std::vector<Vessa::uni16string>& values);
    bool Store(const Vessa::uni16string& text);

    TK_TCustomSettingsType mType;
};

class DV_TRPCParameter final : public DV_TParameter {
public:
    DV_TRPCParameter(const std::string& parameterID, const Vessa::uni16string& name,
                     std::unique_ptr<DV_TParameterValueStrategy> strategy);

    // Asks the service once; again only while an answer held no choice. A failure is not
    // asked again.
    bool FetchChoices();

protected:
    Type GetTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
    bool GetPossibleStringValuesSelf(std::vector<Vessa::uni16string>& values) override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    Vessa::uni16string Display();
    bool Store(const Vessa::uni16string& text);
    Vessa::uni16string SmartDisplay();

    TK_TRPCType mType;
    bool mSmart = false;
    bool mFetchFailed = false;
    std::vector<std::pair<Vessa::uni16string, NQ_TAny>> mChoices;
};
