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

protected:
    virtual unsigned int GetNrOfParameterListsSelf();
    virtual ParameterList& GetParameterListSelf(unsigned int index) = 0;
    virtual bool AddParameterListSelf(unsigned int position);
    virtual bool AppendParameterListSelf();
    virtual bool RemoveParameterListSelf(ParameterList& row);

private:
    std::string arrayID_;
};

}  // namespace Vessa
