// Multi-item parameters: a list value (NQ_TArray or NQ_TList) in the ticket whose elements
// are rows. Row parameters reach their element through the list value, the element's index
// and the column at each use, never through a pointer into the list: elements move when
// the list changes, and every change of the list's shape rebuilds the rows.
#pragma once

#include <tickets/DV_TParameter.h>
#include <tickets/DV_TParameterValueStrategy.h>

#include <Varrow/TK_TListType.h>
#include <Vessa/VessaParametersArray.h>

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

// The list parameter's value as rows and row parameters see it. The list parameter detaches
// it when it goes, so rows held longer fail with NQ_EException instead of reading freed data.
class DV_TListValue {
public:
    explicit DV_TListValue(DV_TParameterValueStrategy* owner) : mOwner(owner) {}

    // The list value (NQ_TArray or NQ_TList) as the ticket holds it now.
    NQ_TAny& Get();
    // Element `index` of the list value; throws NQ_EException out of range.
    NQ_TAny& Element(uint32_t index);
    // The number of elements of the list value.
    uint32_t Size();
    void Detach() { mOwner = nullptr; }

private:
    DV_TParameterValueStrategy* mOwner;
};

// One element of a list value, or one column of a several-column element (a dictionary).
class DV_TParameterRowValue final : public DV_TParameterValueStrategy {
public:
    // `column` empty: the element itself. `type` is a TK_ITypeInfo, copied.
    DV_TParameterRowValue(std::shared_ptr<DV_TListValue> list, uint32_t index,
                          const NQ_TString& column, const NQ_TAny& type);

    const TK_ITypeInfo* GetTypeInfo() override;
    NQ_TAny& GetValue() override;
    bool SetValue(const NQ_TAny& value) override;

private:
    std::shared_ptr<DV_TListValue> mList;
    uint32_t mIndex;
    NQ_TString mColumn;
    NQ_TAny mType;
};

class DV_TParameterList final : public DV_TParameter {
public:
    DV_TParameterList(const std::string& parameterID, const Vessa::uni16string& name,
                      std::unique_ptr<DV_TParameterValueStrategy> strategy);
    ~DV_TParameterList() override;

    // Throws NQ_EException unless the value is an NQ_TArray or an NQ_TList.
    void Validate() override;

protected:
    Type GetTypeSelf() override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    std::shared_ptr<DV_TListValue> mList;
    Vessa::ParametersArrayPtr mRows;
};

// What both row classes share: the rows, the element each row stands for, and removal.
class DV_TParameterRows : public Vessa::VessaParametersArray {
public:
    DV_TParameterRows(const std::string& arrayID, std::shared_ptr<DV_TListValue> list);

protected:
    unsigned int GetNrOfParameterListsSelf() override;
    Vessa::ParameterList& GetParameterListSelf(unsigned int index) override;
    // Takes the row's element out of the list value too, then rebuilds the rows.
    bool RemoveParameterListSelf(Vessa::ParameterList& row) override;
    // Copies the last element, or drops elements from the front, all at once and rebuilds
    // the rows once: the same rows and list value as appending or removing row by row.
    bool SetNrOfParameterListsSelf(unsigned int count) override;

    // Rebuilds every row from the list value; with `addDefault` an empty list first gets
    // its default row.
    virtual void LoadRows(bool addDefault) = 0;
    void ClearRows();
    void AddRow(Vessa::ParameterList row, uint32_t element);
    void LogNeedsItem();
    uint32_t RowElement(unsigned int row) const { return mElements.at(row); }
    bool HasRowPerElement() noexcept;
    // Runs a change of the rows; an exception becomes one level-1 line and false, so that
    // no failure reaches the job service.
    template <class F>
    bool GuardedChange(const char* operation, F&& body) noexcept {
        try {
            return body();
        } catch (const NQ_EException& e) {
            LogChangeFailure(operation, e.what());
        } catch (const std::exception& e) {
            LogChangeFailure(operation, e.what());
        }
        return false;
    }

    std::shared_ptr<DV_TListValue> mList;

private:
    void LogChangeFailure(const char* operation, const char* message);

    std::vector<Vessa::ParameterList> mRows;
    std::vector<uint32_t> mElements;  // the element index of each row
};

// Rows of an NQ_TArray value: one column, or several columns of a dictionary each.
class DV_TParameterArrayArray final : public DV_TParameterRows {
public:
    DV_TParameterArrayArray(const std::string& arrayID, std::shared_ptr<DV_TListValue> list,
                            const TK_TListType& listType);

    void LoadRows(bool addDefault) override;

protected:
    bool AddParameterListSelf(unsigned int position) override;
    bool AppendParameterListSelf() override;

private:
    TK_TListType mListType;
};

// Rows of an NQ_TList value: one column, typed by the first column type.
class DV_TParameterListArray final : public DV_TParameterRows {
public:
    DV_TParameterListArray(const std::string& arrayID, std::shared_ptr<DV_TListValue> list,
                           const NQ_TArray& types);

    void LoadRows(bool addDefault) override;

protected:
    bool AddParameterListSelf(unsigned int position) override;
    bool AppendParameterListSelf() override;

private:
    NQ_TArray mTypes;
};
