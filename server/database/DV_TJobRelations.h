// A job's parent and children: entry 0 is the parent entry (or a placeholder), then one
// entry per linked child. No lock: users hold the database's access mutex.
#pragma once

#include <Vessa/JobRelations.h>

class DV_TJobRelations : public Vessa::JobRelations {
public:
    DV_TJobRelations();
    ~DV_TJobRelations() override;

    // Entry 0 becomes a parent entry for `parent` (its ID and current name), or the
    // placeholder for null.
    void SetParent(Vessa::Job* parent);
    // Appends a child entry; an entry for the same job is replaced in place, so that a
    // child linked again is listed once. Null changes nothing.
    void AddChild(Vessa::Job* child);
    // Removes the first entry (the parent entry included) that names the job's ID.
    void RemoveChild(Vessa::Job* child);
};
