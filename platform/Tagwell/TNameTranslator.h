// What TName::Translate and TName::BackTranslate ask for each smart name they find: its
// replacement, and the marks that enclose a name in its display form.
#pragma once

#include <nqtypes/NQ_IInterface.h>
#include <nqtypes/NQ_TString.h>

class TNameTranslator : public virtual NQ_IInterface {
public:
    // The replacement of one name; an empty answer keeps the name's token as it stands.
    virtual void TranslateName(const NQ_TString& name, NQ_TString& out) = 0;
    // The texts before and after a display name ("[" and "]"); never empty.
    virtual NQ_TString StartMark() = 0;
    virtual NQ_TString EndMark() = 0;
};
