// Ink selections: one row per ink, each row a list of sub-parameters (name, ruling, angle,
// dot shape, merge target and the override toggles); matching the rows against the inks of an
// input file, and writing them back into the ticket as groups of merged inks.
//
// Rows are shared objects; the sub-parameters that clients hold refer to their row weakly, so
// a removed row leaves them answering empty values.
#pragma once

#include <tickets/DV_TParameter.h>

#include <Varrow/TK_TInkSelectionType.h>
#include <Vessa/VessaParametersArray.h>

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

class DV_TParameters;
class DV_TOverrideParameter;
class TK_ITypeInfo;
class TK_TTicket;

// One ink: its ink dictionary, its merge target and its sub-parameters.
class DV_TInkRow : public std::enable_shared_from_this<DV_TInkRow> {
public:
    enum Override { Ruling, Angle, DotShape };

    // A default row; its parameter list follows what `type` offers.
    static std::shared_ptr<DV_TInkRow> Make(const TK_TInkSelectionType& type);
    DV_TInkRow(const DV_TInkRow&) = delete;
    DV_TInkRow& operator=(const DV_TInkRow&) = delete;
    ~DV_TInkRow();

    NQ_TDict& Ink() { return mInk; }
    const NQ_TDict& Ink() const { return mInk; }
    Vessa::uni16string& MergeTarget() { return mMergeTarget; }
    const Vessa::uni16string& MergeTarget() const { return mMergeTarget; }
    // The row as clients see it.
    Vessa::ParameterList& Parameters() { return mParameters; }
    // Every sub-parameter, whatever the type offers, in their fixed order.
    const Vessa::ParameterList& AllParameters() const { return mAll; }
    bool IsOverridden(Override which) const;
    void SetOverridden(Override which, bool on);

    // "GUIInkName" as text; "" when it is not text.
    NQ_TString GUIInkName() const;

    // Takes name, dot shape, angle and ruling from a ticket ink. A display name that the
    // colour service cannot give falls back to the ink's "GUIInkName", else its "Color" (one
    // level-0 line). Throws NQ_EException when "Color" is not text.
    void LoadFromTicketInk(const NQ_TDict& ink);

private:
    DV_TInkRow();
    void Build(const TK_TInkSelectionType& type);

    NQ_TDict mInk;
    Vessa::uni16string mMergeTarget;
    boost::shared_ptr<DV_TOverrideParameter> mOverrides[3];
    Vessa::ParameterList mAll;
    Vessa::ParameterList mParameters;
};

using DV_TInkRowPtr = std::shared_ptr<DV_TInkRow>;

class DV_TInkSelectionParameter final : public DV_TParameter {
public:
    class DV_TInkParameterArray;

    DV_TInkSelectionParameter(const std::string& parameterID, const Vessa::uni16string& name,
                              std::unique_ptr<DV_TParameterValueStrategy> strategy);
    ~DV_TInkSelectionParameter() override;

    const TK_TInkSelectionType& InkType() const { return mType; }
    // The rows, loaded from the ticket on the first call and kept.
    boost::shared_ptr<DV_TInkParameterArray> Rows();
    // False when the ticket's ink selection could not be read: the rows are then empty and
    // the write-back leaves the ticket's value as it is.
    bool RowsLoaded();

    void SortInks(std::vector<Vessa::uni16string> separations);
    bool MatchInks(const NQ_TArray& fileInks);
    // Stores the rows as the parameter's value ("*" when no group results); nothing when the
    // rows were never built or could not be loaded.
    void StoreInks();

protected:
    Type GetTypeSelf() override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    TK_TInkSelectionType mType;
    bool mLoadFailed = false;
    boost::shared_ptr<DV_TInkParameterArray> mRows;
};

class DV_TInkSelectionParameter::DV_TInkParameterArray final : public Vessa::VessaParametersArray {
public:
    // Starts with one default row.
    DV_TInkParameterArray(const std::string& arrayID, const TK_TInkSelectionType& type);
    ~DV_TInkParameterArray() override;

    bool IsExpandable() const override;

    std::vector<DV_TInkRowPtr>& RowList() { return mRows; }
    const TK_TInkSelectionType& InkType() const { return mType; }
    // The file inks of the last matching and one matched flag per file ink.
    const NQ_TArray& FileInks() const { return mFileInks; }
    const std::vector<bool>& MatchedFlags() const { return mMatched; }

    // Rebuilds the rows from an ink-selection value: all or nothing. Unselected inks are
    // skipped; the first taken ink of a group is every row's merge target; no ink at all
    // gives one default row. Throws NQ_EException on a malformed value (rows unchanged).
    void LoadRows(const NQ_TArray& value);
    void Sort(const std::vector<Vessa::uni16string>& separations);
    // Takes over name, book, attribute, colour and the settings not overridden from the file
    // ink each row stands for; true when an overridden setting differs from the file's.
    bool MatchFileInks(const NQ_TArray& fileInks);
    // The rows as ink groups, merge targets and unmatched file inks added.
    NQ_TArray BuildTicketValue();

protected:
    unsigned int GetNrOfParameterListsSelf() override;
    Vessa::ParameterList& GetParameterListSelf(unsigned int index) override;
    bool AddParameterListSelf(unsigned int position) override;
    bool AppendParameterListSelf() override;
    // Removes the first row, whatever row is passed, and answers false.
    bool RemoveParameterListSelf(Vessa::ParameterList& row) override;

private:
    TK_TInkSelectionType mType;
    std::vector<DV_TInkRowPtr> mRows;
    NQ_TArray mFileInks;
    std::vector<bool> mMatched;
};

using DV_TInkParameterArray = DV_TInkSelectionParameter::DV_TInkParameterArray;

// The display name of an ink: the process letters C, M, Y, K give their full names, any other
// name is asked of the colour service. Throws NQ_EException when the service fails.
NQ_TString MakeGUIInkName(const NQ_TString& name, const NQ_TString& book);
Vessa::uni16string MakeEnableIfStatement(const std::string& parameterID);
bool IsInkSelectionType(const TK_ITypeInfo& type);
// Some public parameter without restricted values has an ink-selection type as first type.
bool HasInkSelectionParameter(const TK_TTicket& ticket);

// Matches every ink selection of the set against the file's inks, records "OriginalInks"
// beside it when an overridden setting differs from the file's, and writes it back.
void UpdateInkSelection(DV_TParameters& parameters, const NQ_TArray& fileInks,
                        std::vector<Vessa::uni16string> separations);

// Inks named in the separation list first, in its order; the rest by name.
bool InkOrderLess(const std::vector<Vessa::uni16string>& separations, const DV_TInkRow& a,
                  const DV_TInkRow& b);
// The `occurrence`-th file ink (negative: any) named `name` whose book fits `book`; a named
// book that fits none is tried again without it. Null when none; `index` is its position.
const NQ_TDict* FindFileInk(const NQ_TArray& fileInks, const NQ_TString& book,
                            const NQ_TString& name, int occurrence, unsigned& index);
// Equal ignoring ASCII case, or a process letter and its full name.
bool InkNamesEqual(const NQ_TString& a, const NQ_TString& b);
bool IsProcessInkPair(const NQ_TString& a, const NQ_TString& b, const char* full,
                      const char* letter);
bool IsBooklessInkType(const NQ_TString& name, const NQ_TString& type);
// Removes a trailing "/n" and answers n; 0 and `name` unchanged when there is none (a number
// that does not fit 32 bits is no suffix).
int SplitInkNumber(NQ_TString& name);
NQ_TString MapInkAttribute(const NQ_TString& attribute);
// The ticket form of a file ink, not selected; keys the file ink lacks are left out.
void FileInkToTicketInk(const NQ_TDict& fileInk, unsigned index, NQ_TDict& ink);
void FileInksToTicketInks(const NQ_TArray& fileInks, NQ_TArray& inks);
