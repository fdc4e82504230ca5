// The optional "JobFilter" of a request: owners and job IDs that narrow the jobs an
// operation acts on.
#pragma once

#include <Vessa/VessaTypes.h>

#include <string>
#include <vector>

namespace KelSOAP {
class SOAPBody;
}

namespace Vessa {

class SOAPJobFilter {
public:
    // Inactive: passes every job.
    SOAPJobFilter() = default;
    // Reads the request's "JobFilter"; throws KelSOAP::Exceptions::SOAPException when a
    // member has the wrong kind.
    explicit SOAPJobFilter(const KelSOAP::SOAPBody& request);

    bool IsActive() const { return active_; }
    const std::vector<std::string>& GetJobIDs() const { return jobIDs_; }
    const std::vector<uni16string>& GetOwners() const { return owners_; }

    // Owners compare exactly, job IDs byte for byte; an inactive filter passes all.
    bool Matches(Job* job) const;
    // A new collection on the installed database, started with the owner list. Callers hold
    // the database's access mutex and make sure a database is installed.
    JobCollectionPtr MakeJobCollection() const;

private:
    bool active_ = false;
    std::vector<std::string> jobIDs_;
    std::vector<uni16string> owners_;
};

}  // namespace Vessa
