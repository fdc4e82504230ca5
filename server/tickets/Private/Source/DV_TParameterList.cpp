/*
 * Exposes a list-typed parameter, whose value is an NQ_TArray or an NQ_TList, as rows of child
 * parameters. DV_TListValue is the shared handle through which every row strategy reaches the list
 * parameter's value; the parameter detaches it when destroyed, so rows that outlive the parameter
 * throw instead of reading its state. DV_TParameterRows keeps the rows and, in the same order, the
 * element index each row stands for. Every change edits the value and then calls LoadRows, which
 * rebuilds all rows and their wrappers from the value. The array form allows several named columns
 * per element; the list form allows one value type per element.
 */
#include <tickets/DV_TParameterList.h>

#include <tickets/DV_TDefaultsFactory.h>
#include <tickets/DV_TParameterFactory.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_ITypeInfo.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TList.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

}  // namespace

NQ_TAny& DV_TListValue::Get() {
    // Throws when there is no owner strategy, which is the case of rows used after their list
    // parameter is gone; nothing is read then.
    if (!mOwner) NQ_THROW(NQ_EException(NQ_TString("The rows outlived their list parameter")));
    return mOwner->GetValue();
}

// Indexes an array and a list alike; a value of any other class fails in the cast.
NQ_TAny& DV_TListValue::Element(uint32_t index) {
    NQ_TAny& value = Get();
    if (auto* array = value.TryCast<NQ_TArray>()) return (*array)[index];
    return NQ_DYNAMIC_CAST(NQ_TList, value).At(index);
}

uint32_t DV_TListValue::Size() {
    NQ_TAny& value = Get();
    if (auto* array = value.TryCast<NQ_TArray>()) return array->Size();
    return NQ_DYNAMIC_CAST(NQ_TList, value).Entries();
}

// An empty mColumn means the row stands for the whole element; otherwise it stands for that key of
// the element's dictionary. mType holds the type info of the element or of the column.
DV_TParameterRowValue::DV_TParameterRowValue(std::shared_ptr<DV_TListValue> list, uint32_t index,
                                             const NQ_TString& column, const NQ_TAny& type)
    : mList(std::move(list)), mIndex(index), mColumn(column), mType(type) {}

const TK_ITypeInfo* DV_TParameterRowValue::GetTypeInfo() {
    return &NQ_DYNAMIC_CAST(TK_ITypeInfo, mType);
}

// The value is looked up through the shared handle on every call rather than held, so no reference
// is kept across a reload of the list.
NQ_TAny& DV_TParameterRowValue::GetValue() {
    NQ_TAny& element = mList->Element(mIndex);
    if (mColumn.Empty()) return element;
    return NQ_DYNAMIC_CAST(NQ_TDict, element)[mColumn];
}

bool DV_TParameterRowValue::SetValue(const NQ_TAny& value) {
    // Writes in place inside the list value, through the reference GetValue returns, and always
    // reports success.
    GetValue() = value;
    return true;
}

// The handle points at the parameter's own strategy, which lives as long as the parameter.
DV_TParameterList::DV_TParameterList(const std::string& parameterID, const Vessa::uni16string& name,
                                     std::unique_ptr<DV_TParameterValueStrategy> strategy)
    : DV_TParameter(parameterID, name, std::move(strategy)),
      mList(std::make_shared<DV_TListValue>(&Strategy())) {}

// Rows can be held longer than the parameter, through mRows or the shared handle; detaching makes
// their later reads throw.
DV_TParameterList::~DV_TParameterList() {
    mList->Detach();
}

// Accepts only an array or a list value. Any other class throws with the class name and the value
// text, which CreatePublicParameter logs and records as skipped.
void DV_TParameterList::Validate() {
    if (IsValueOfClass("NQ_TArray") || IsValueOfClass("NQ_TList")) return;
    std::string text = "ERROR: The type of the value of the parameter \"";
    text += LogName();
    text += "\" is ";
    text += ValueClassName();
    text += " (\"";
    text += GetValue().ToString();
    text += "\").  Allowed types are NQ_TArray and NQ_TList\n";
    NQ_THROW(NQ_EException(NQ_TString(text)));
}

Vessa::VessaParametersParameter::Type DV_TParameterList::GetTypeSelf() {
    return MultipleItems;
}

// The rows are built once and kept. When the value is neither an array nor a list, mRows stays
// null and a later call tries again.
Vessa::ParametersArrayPtr DV_TParameterList::GetMultiItemArraySelf() {
    if (mRows) return mRows;
    return Guarded("GetMultiItemArray", Vessa::ParametersArrayPtr(), [&] {
        const auto& listType = GetTypeInfo()->DynamicCast<TK_TListType>(__FILE__, __LINE__);
        if (IsValueOfClass("NQ_TArray")) {
            mRows = boost::make_shared<DV_TParameterArrayArray>(GetParameterID(), mList, listType);
        } else if (IsValueOfClass("NQ_TList")) {
            mRows = boost::make_shared<DV_TParameterListArray>(GetParameterID(), mList,
                                                               listType.Types());
        }
        return mRows;
    });
}

DV_TParameterRows::DV_TParameterRows(const std::string& arrayID,
                                     std::shared_ptr<DV_TListValue> list)
    : Vessa::VessaParametersArray(arrayID), mList(std::move(list)) {}

unsigned int DV_TParameterRows::GetNrOfParameterListsSelf() {
    return static_cast<unsigned int>(mRows.size());
}

Vessa::ParameterList& DV_TParameterRows::GetParameterListSelf(unsigned int index) {
    return mRows.at(index);
}

// Finds the row by address, removes the element that row stands for, and reloads without adding a
// default, so removing the last element leaves an empty value. A row not held here gives false and
// changes nothing.
bool DV_TParameterRows::RemoveParameterListSelf(Vessa::ParameterList& row) {
    return GuardedChange("RemoveParameterList", [&] {
        std::size_t found = 0;
        while (found < mRows.size() && &mRows[found] != &row) ++found;
        if (found == mRows.size()) return false;
        const uint32_t element = mElements[found];
        NQ_TAny& value = mList->Get();
        if (auto* array = value.TryCast<NQ_TArray>()) {
            NQ_TArray rest;
            for (uint32_t i = 0; i < array->Size(); ++i) {
                if (i != element) rest.Append((*array)[i]);
            }
            *array = std::move(rest);
        } else {
            NQ_TList& list = NQ_DYNAMIC_CAST(NQ_TList, value);
            NQ_TList rest;
            for (uint32_t i = 0; i < list.Entries(); ++i) {
                if (i != element) rest.Append(list.At(i));
            }
            list = std::move(rest);
        }
        LoadRows(false);
        return true;
    });
}

// With one row per element, growing appends copies of the last element and shrinking drops
// elements from the front. For example, 5 rows set to 2 keep elements 3 and 4.
bool DV_TParameterRows::SetNrOfParameterListsSelf(unsigned int count) {
    const std::size_t rows = mRows.size();
    if (count == rows) return true;
    // Rows stand for their elements one to one only while every element has a row; else the
    // rows go the way each single change takes them.
    if (!HasRowPerElement()) return Vessa::VessaParametersArray::SetNrOfParameterListsSelf(count);
    if (rows == 0) {
        // Nothing to copy: one attempt says why, more would only repeat it.
        AppendParameterListSelf();
        return mRows.size() == count;
    }
    return GuardedChange("SetNrOfParameterLists", [&] {
        NQ_TAny& value = mList->Get();
        if (auto* array = value.TryCast<NQ_TArray>()) {
            if (count > rows) {
                const NQ_TAny last = (*array)[array->Size() - 1];
                for (std::size_t i = rows; i < count; ++i) array->Append(last);
            } else {
                NQ_TArray rest;
                for (uint32_t i = static_cast<uint32_t>(rows - count); i < array->Size(); ++i)
                    rest.Append(std::move((*array)[i]));
                *array = std::move(rest);
            }
        } else {
            NQ_TList& list = NQ_DYNAMIC_CAST(NQ_TList, value);
            if (count > rows) {
                const NQ_TAny last = list.At(list.Entries() - 1);
                for (std::size_t i = rows; i < count; ++i) list.Append(last);
            } else {
                NQ_TList rest;
                for (uint32_t i = static_cast<uint32_t>(rows - count); i < list.Entries(); ++i)
                    rest.Append(std::move(list.At(i)));
                list = std::move(rest);
            }
        }
        LoadRows(false);
        return mRows.size() == count;
    });
}

// A detached list throws from Size; that counts as no match, so the one-to-one path is not taken.
bool DV_TParameterRows::HasRowPerElement() noexcept {
    try {
        return mList->Size() == mRows.size();
    } catch (const NQ_EException&) {
        return false;
    }
}

void DV_TParameterRows::LogChangeFailure(const char* operation, const char* message) {
    KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "Rows of '%s': %s failed: %s",
                          GetArrayID().c_str(), operation, message);
}

// mRows and mElements always have the same length. Row i stands for element mElements[i], which
// can differ from i once some element got no wrapper.
void DV_TParameterRows::ClearRows() {
    mRows.clear();
    mElements.clear();
}

void DV_TParameterRows::AddRow(Vessa::ParameterList row, uint32_t element) {
    mRows.push_back(std::move(row));
    mElements.push_back(element);
}

void DV_TParameterRows::LogNeedsItem() {
    KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                          "The public parameter \"%s\" represents a list and needs to contain at "
                          "least one item.",
                          GetArrayID().c_str());
}

DV_TParameterArrayArray::DV_TParameterArrayArray(const std::string& arrayID,
                                                 std::shared_ptr<DV_TListValue> list,
                                                 const TK_TListType& listType)
    : DV_TParameterRows(arrayID, std::move(list)), mListType(listType) {
    LoadRows(true);
}

// Rebuilds every row from the array. An empty array gets one default element only when addDefault
// is set; if no default can be made, the array stays empty and that is logged. With one column
// type, each element is a row holding one parameter with ID "<array>[]". With several, each
// element must be a dictionary and gives a row with one parameter per column, with ID
// "<array>[]/<column>" and the column's caption when that caption is a string.
void DV_TParameterArrayArray::LoadRows(bool addDefault) {
    ClearRows();
    const NQ_TArray& names = mListType.Names();
    const NQ_TArray& types = mListType.Types();
    const NQ_TArray& captions = mListType.Captions();
    NQ_TArray& array = NQ_DYNAMIC_CAST(NQ_TArray, mList->Get());
    if (array.Size() == 0 && addDefault) {
        try {
            array.Append(CreateDefaultValue(names, types));
        } catch (const NQ_EException&) {
            LogNeedsItem();
        }
    }
    const bool severalColumns = types.Size() > 1;
    const std::string baseID = GetArrayID() + "[]";
    for (uint32_t element = 0; element < array.Size(); ++element) {
        if (!severalColumns) {
            auto strategy =
                std::make_unique<DV_TParameterRowValue>(mList, element, NQ_TString(), types[0]);
            const TK_ITypeInfo* type = strategy->GetTypeInfo();
            auto parameter = CreateParameter(type, baseID, {}, std::move(strategy));
            if (!parameter) {
                KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                      "Illegal public parameter was ignored: %s", baseID.c_str());
                continue;
            }
            AddRow({Vessa::ParameterPtr(std::move(parameter))}, element);
            continue;
        }
        (void)NQ_DYNAMIC_CAST(NQ_TDict, array[element]);
        // The cast just above throws for an element that is not a dictionary, which ends the whole
        // load rather than building a row of broken columns.
        Vessa::ParameterList row;
        for (uint32_t column = 0; column < names.Size(); ++column) {
            const NQ_TString& name = NQ_DYNAMIC_CAST(NQ_TString, names[column]);
            const std::string id = baseID + "/" + name.Utf8();
            Vessa::uni16string caption;
            try {
                caption = NQ_DYNAMIC_CAST(NQ_TString, captions[column]).U16();
            } catch (const NQ_EException&) {
            }
            auto strategy =
                std::make_unique<DV_TParameterRowValue>(mList, element, name, types[column]);
            const TK_ITypeInfo* type = strategy->GetTypeInfo();
            (void)strategy->GetValue();  // the column's entry exists from now on
            auto parameter = CreateParameter(type, id, caption, std::move(strategy));
            if (!parameter) {
                KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                      "Illegal public parameter was ignored: %s", id.c_str());
                continue;
            }
            row.push_back(Vessa::ParameterPtr(std::move(parameter)));
        }
        // An element whose columns all failed has no row, and so no entry in mElements.
        if (!row.empty()) AddRow(std::move(row), element);
    }
}

// Inserts a copy before position. For elements a, b, c, position 1 gives a, b, b, c, and position
// 5 gives a, b, c, c. An empty array has nothing to copy, so this is logged and gives false.
bool DV_TParameterArrayArray::AddParameterListSelf(unsigned int position) {
    return GuardedChange("AddParameterList", [&] {
        NQ_TArray& array = NQ_DYNAMIC_CAST(NQ_TArray, mList->Get());
        if (array.Size() == 0) {
            LogNeedsItem();
            return false;
        }
        // A copy of the element at the position, or of the last one beyond the end.
        NQ_TArray grown;
        uint32_t i = 0;
        for (; i < position && i < array.Size(); ++i) grown.Append(array[i]);
        grown.Append(i < array.Size() ? array[i] : array[i > 0 ? i - 1 : 0]);
        for (; i < array.Size(); ++i) grown.Append(array[i]);
        array = std::move(grown);
        // The array is not empty at this point, so addDefault adds nothing here.
        LoadRows(true);
        return true;
    });
}

bool DV_TParameterArrayArray::AppendParameterListSelf() {
    return AddParameterListSelf(GetNrOfParameterListsSelf());
}

DV_TParameterListArray::DV_TParameterListArray(const std::string& arrayID,
                                               std::shared_ptr<DV_TListValue> list,
                                               const NQ_TArray& types)
    : DV_TParameterRows(arrayID, std::move(list)), mTypes(types) {
    LoadRows(true);
}

// Works like the array form, with one type per element and no columns; the default element is made
// from a list type built from mTypes.
void DV_TParameterListArray::LoadRows(bool addDefault) {
    ClearRows();
    NQ_TList& list = NQ_DYNAMIC_CAST(NQ_TList, mList->Get());
    if (list.Empty() && addDefault) {
        try {
            const TK_TListType listType(mTypes);
            list.Append(CreateDefaultValue(listType.Names(), listType.Types()));
        } catch (const NQ_EException&) {
            LogNeedsItem();
        }
    }
    const std::string id = GetArrayID() + "[]";
    for (uint32_t element = 0; element < list.Entries(); ++element) {
        auto strategy =
            std::make_unique<DV_TParameterRowValue>(mList, element, NQ_TString(), mTypes[0]);
        const TK_ITypeInfo* type = strategy->GetTypeInfo();
        auto parameter = CreateParameter(type, id, {}, std::move(strategy));
        if (!parameter) {
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                  "A public parameter '%s' was ignored.", id.c_str());
            continue;
        }
        AddRow({Vessa::ParameterPtr(std::move(parameter))}, element);
    }
}

// Duplicates the element at position, clamped to the last element, right before itself. It then
// returns true only if that element has a row, since a wrapper that failed leaves its element
// without one.
bool DV_TParameterListArray::AddParameterListSelf(unsigned int position) {
    return GuardedChange("AddParameterList", [&] {
        NQ_TList& list = NQ_DYNAMIC_CAST(NQ_TList, mList->Get());
        if (list.Empty()) {
            LogNeedsItem();
            return false;
        }
        const uint32_t at = std::min<uint32_t>(position, list.Entries() - 1);
        NQ_TList grown;
        for (uint32_t i = 0; i < list.Entries(); ++i) {
            if (i == at) grown.Append(list.At(i));
            grown.Append(list.At(i));
        }
        list = std::move(grown);
        LoadRows(false);
        for (unsigned int row = 0; row < GetNrOfParameterListsSelf(); ++row) {
            if (RowElement(row) == at) return true;
        }
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "A public parameter was ignored.");
        return false;
    });
}

bool DV_TParameterListArray::AppendParameterListSelf() {
    return GuardedChange("AppendParameterList", [&] {
        const NQ_TList& list = NQ_DYNAMIC_CAST(NQ_TList, mList->Get());
        if (list.Empty()) {
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                  "A public parameter list needs at least one entry.");
            return false;
        }
        // With no rows, the unsigned subtraction wraps to the largest value, which
        // AddParameterListSelf clamps to the last element.
        return AddParameterListSelf(GetNrOfParameterListsSelf() - 1);
    });
}
