// The rows of a multi-item parameter.
#pragma once

#include <Vessa/VessaExport.h>
#include <Vessa/VessaParametersParameter.h>

#include <string>

namespace Vessa {

class VESSA_EXPORT VessaParametersArray {
public:
    explicit VessaParametersArray(const std::string& arrayID);
    // Copies carry the ID only.
    VessaParametersArray(const VessaParametersArray& other);
    VessaParametersArray& operator=(const VessaParametersArray& other);
    virtual ~VessaParametersArray();

    // Whether rows may be added and removed.
    virtual bool IsExpandable() const;

    const std::string& GetArrayID() const { return arrayID_; }
    unsigned int GetNrOfParameterLists() { return GetNrOfParameterListsSelf(); }
    ParameterList& GetParameterList(unsigned int index) { return GetParameterListSelf(index); }
    bool AddParameterList(unsigned int position) { return AddParameterListSelf(position); }
    bool AppendParameterList() { return AppendParameterListSelf(); }
    bool RemoveParameterList(ParameterList& row) { return RemoveParameterListSelf(row); }
    // Appends copies of the last row, or removes rows from the front, until `count` rows are
    // left; false when the rows did not come to that count.
    bool SetNrOfParameterLists(unsigned int count) { return SetNrOfParameterListsSelf(count); }

protected:
    virtual unsigned int GetNrOfParameterListsSelf();
    virtual ParameterList& GetParameterListSelf(unsigned int index) = 0;
    virtual bool AddParameterListSelf(unsigned int position);
    virtual bool AppendParameterListSelf();
    virtual bool RemoveParameterListSelf(ParameterList& row);
    // Row by row through the append and remove operations; rows that rebuild themselves on
    // every change do it in one step instead.
    virtual bool SetNrOfParameterListsSelf(unsigned int count);

private:
    std::string arrayID_;
};

}  // namespace Vessa
