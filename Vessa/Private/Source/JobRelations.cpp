/*
 * JobRelation and JobRelations are base classes with fallback values: the undefined relation type,
 * kIrrelevant, empty strings, and an IsValid of true.
 */
#include <Vessa/JobRelations.h>

namespace Vessa {

JobRelation::JobRelation() = default;

// As with JobLogItem, copying takes no state from the source.
JobRelation::JobRelation(const JobRelation&) {}

JobRelation& JobRelation::operator=(const JobRelation&) {
    return *this;
}

JobRelation::~JobRelation() = default;

JobRelation::RelationType JobRelation::GetRelationTypeSelf() {
    // The named constant is cast to RelationType.
    return static_cast<RelationType>(kUndefinedRelationType);
}

JobRelation::MatchStatus JobRelation::GetMatchStatusSelf() {
    return kIrrelevant;
}

std::string JobRelation::GetRelatedJobIDSelf() {
    return {};
}

uni16string JobRelation::GetDescriptiveNameSelf() {
    return {};
}

JobRelations::JobRelations() = default;

JobRelations::~JobRelations() = default;

bool JobRelations::IsValid() const {
    return true;
}

}  // namespace Vessa
