/*
 * Keeps a job's relation list with the parent relation at index 0 and child relations after it.
 * The constructor seeds index 0 with a placeholder, and SetParent overwrites that slot. AddChild
 * appends a derived sub-job entry, or replaces the one with the same job ID. RemoveChild erases
 * the first entry with a given related job ID. Each entry stores its own copy of the related job's
 * ID and name, taken when the entry is created, so later renames of that job do not reach the
 * list.
 */
#include <database/DV_TJobRelations.h>

#include <Vessa/Job.h>

#include <boost/make_shared.hpp>

namespace {

// A relation whose type, job ID and name are fixed at construction; the overrides only return the
// stored values.
class PersistentJobRelation : public Vessa::JobRelation {
public:
    // The placeholder of a job without parent.
    PersistentJobRelation() : mType(kUndefinedRelationType) {}
    // The type is kept as a plain int and converted back to RelationType when asked.
    PersistentJobRelation(int type, std::string jobID, Vessa::uni16string name)
        : mType(type), mJobID(std::move(jobID)), mName(std::move(name)) {}

    // Nothing in the system asks it.
    int GetUnused() const { return 0; }

protected:
    RelationType GetRelationTypeSelf() override { return static_cast<RelationType>(mType); }
    std::string GetRelatedJobIDSelf() override { return mJobID; }
    Vessa::uni16string GetDescriptiveNameSelf() override { return mName; }

private:
    int mType;
    std::string mJobID;
    Vessa::uni16string mName;
};

}  // namespace

// Seeds index 0 with a placeholder so that SetParent and AddChild can treat that slot as the
// parent's even before any parent is set.
DV_TJobRelations::DV_TJobRelations() {
    GetRelationList().push_back(boost::make_shared<PersistentJobRelation>());
}

DV_TJobRelations::~DV_TJobRelations() = default;

// Replaces the parent slot rather than adding to the list, so setting a parent twice still leaves
// one parent entry. A null parent puts the placeholder back.
void DV_TJobRelations::SetParent(Vessa::Job* parent) {
    auto& list = GetRelationList();
    Vessa::JobRelationPtr entry = parent == nullptr ? boost::make_shared<PersistentJobRelation>()
                                                    : boost::make_shared<PersistentJobRelation>(
                                                          Vessa::JobRelation::kSuperJob,
                                                          parent->GetJobID(), parent->GetName());
    // An emptied list gets the entry appended, which again makes it index 0.
    if (list.empty()) {
        list.push_back(std::move(entry));
    } else {
        list[0] = std::move(entry);
    }
}

// A null child is ignored. Otherwise a child already listed as a derived sub-job with the same job
// ID is replaced in place, so adding the same child twice leaves one entry carrying its current
// name.
void DV_TJobRelations::AddChild(Vessa::Job* child) {
    if (child == nullptr) return;
    auto entry = boost::make_shared<PersistentJobRelation>(Vessa::JobRelation::kDerivedSubJob,
                                                           child->GetJobID(), child->GetName());
    auto& list = GetRelationList();
    // Starts at 1 to skip the parent slot, so a parent entry with the same job ID is never taken
    // for a child.
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i]->GetRelationType() == Vessa::JobRelation::kDerivedSubJob &&
            list[i]->GetRelatedJobID() == child->GetJobID()) {
            list[i] = std::move(entry);
            return;
        }
    }
    list.push_back(std::move(entry));
}

// Compares only the related job ID, not the relation type, and erases at most one entry: the first
// match in list order.
void DV_TJobRelations::RemoveChild(Vessa::Job* child) {
    const std::string jobID = child == nullptr ? std::string() : child->GetJobID();
    auto& list = GetRelationList();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->GetRelatedJobID() == jobID) {
            list.erase(it);
            return;
        }
    }
}
