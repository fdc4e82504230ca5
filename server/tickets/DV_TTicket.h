// The server's copy of a workflow ticket: the ticket itself and the values of its resource
// paths, and the parameter paths by which public parameters read and write values in it.
//
// A parameter path names a value inside the ticket: "A/B", "Arr[1]/x", "Sub[TK_TTicket]/P",
// "TaskInfo/Owner", "TicketChain[0]/Q", "SequenceTickets[0]/R". A path that holds
// "QMRTResource[" is a resource path; its value was computed by the workflow manager when the
// ticket was made and lives beside the ticket.
#pragma once

#include <cstdint>

#include <Varrow/TK_TTicket.h>

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>

class DV_TTicket : public TK_TTicket {
    NQ_DECLARE_CLASS(DV_TTicket)
public:
    // An empty ticket without resource values (the class factory's).
    DV_TTicket();
    // A copy of `ticket`; when one of its public parameters has a resource path, the values
    // of its resource paths come from the workflow manager ("CalcPPValues"). A workflow
    // manager that fails is logged and leaves the ticket without those values.
    explicit DV_TTicket(const TK_TTicket& ticket);
    DV_TTicket(const DV_TTicket& other);
    DV_TTicket& operator=(const DV_TTicket& other);
    ~DV_TTicket() override;

    // The value at the path, inside the ticket or among the resource values; assigning
    // through the reference changes this ticket. Throws NQ_EException (see README.md).
    NQ_TAny& GetParameterValue(const NQ_TString& path);
    // Sets the value at the path: the last "/" splits the parent path from the key, which is
    // taken literally. NQ_TAny::Illegal removes the key (a resource path stores it).
    void SetParameterValue(const NQ_TString& path, const NQ_TAny& value);

    // Changes with every path read or write and every assignment (also of the ticket part
    // alone, through TK_TTicket), never back to an earlier value (also across tickets): a
    // reference that GetParameterValue answered stays good while this has not changed since
    // and only that reference was written through.
    uint64_t GetPathGeneration() const {
        return mPathGeneration > ReplacementGeneration() ? mPathGeneration
                                                         : ReplacementGeneration();
    }

    // Resource path -> value.
    NQ_TDict& GetResourceValues() { return mResourceValues; }
    const NQ_TDict& GetResourceValues() const { return mResourceValues; }

private:
    void NextPathGeneration();

    NQ_TDict mResourceValues;
    uint64_t mPathGeneration = 0;
};

// The text that makes a path a resource path.
const NQ_TString& ResourcePathMark();
// The path holds "QMRTResource[".
bool IsResourcePath(const NQ_TString& path);
// Some path of some public parameter of the ticket is a resource path.
bool HasResourceParameters(const TK_TTicket& ticket);
// The entries of `values` whose key is a resource path.
NQ_TDict FilterResourceValues(const NQ_TDict& values);
