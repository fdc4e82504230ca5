// A job's relations to other jobs.
#pragma once

#include <Vessa/VessaExport.h>
#include <Vessa/VessaMessaging.h>
#include <Vessa/VessaTypes.h>

#include <string>
#include <vector>

namespace Vessa {

// One relation; the server program supplies the data.
class VESSA_EXPORT JobRelation {
public:
    // The related job's role towards the job that holds the relation.
    enum RelationType : int {
        kSubJob = 0,
        kDerivedSubJob = 1,
        kEmbeddedSubJob = 2,
        kSuperJob = 3,
        kDerivedSuperJob = 4
    };
    enum MatchStatus : int { kFound = 0, kWrongLocation = 1, kNotFound = 2, kIrrelevant = 3 };
    // The relation type of a relation that says nothing about itself.
    static constexpr int kUndefinedRelationType = 5;

    JobRelation();
    JobRelation(const JobRelation&);
    JobRelation& operator=(const JobRelation&);
    virtual ~JobRelation();

    RelationType GetRelationType() { return GetRelationTypeSelf(); }
    MatchStatus GetMatchStatus() { return GetMatchStatusSelf(); }
    std::string GetRelatedJobID() { return GetRelatedJobIDSelf(); }
    uni16string GetDescriptiveName() { return GetDescriptiveNameSelf(); }

protected:
    virtual RelationType GetRelationTypeSelf();
    virtual MatchStatus GetMatchStatusSelf();
    virtual std::string GetRelatedJobIDSelf();
    virtual uni16string GetDescriptiveNameSelf();
};

// A job's relations: a list that a subclass fills.
class VESSA_EXPORT JobRelations : public Sender {
public:
    using RelationList = std::vector<JobRelationPtr>;

    ~JobRelations() override;

    virtual bool IsValid() const;

    RelationList& GetRelationList() { return relations_; }
    const RelationList& GetRelationList() const { return relations_; }

protected:
    JobRelations();

private:
    RelationList relations_;
};

}  // namespace Vessa
