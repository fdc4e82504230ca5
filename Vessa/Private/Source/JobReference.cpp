/*
 * JobReference ties a file to a job keyword and ID. It registers itself with the database for its
 * lifetime and records the file's modification time at construction, which IsModified compares
 * against.
 */
#include <Vessa/JobReference.h>

#include <Vessa/Database.h>

#include <KelSys/FileSpecFunctions.h>

namespace Vessa {

JobReference::JobReference(const KelSys::FileSpec& file, const std::string& keyword,
                           const std::string& jobID, ReferenceType type, Database& database)
    : file_(file),
      keyword_(keyword),
      jobID_(jobID),
      type_(type),
      database_(&database),
      modificationTime_(KelSys::FileSpecFunctions().GetFileLastModificationTime(file_)) {
    database_->Register(this);
}

// Unregistering is skipped when database_ is null.
JobReference::~JobReference() {
    if (database_ != nullptr) {
        database_->UnRegister(this);
    }
}

DatabaseID JobReference::GetDatabaseID() const {
    return database_ != nullptr ? database_->GetDatabaseID() : 0;
}

// Any difference counts as modified, including an older time or a failed time lookup that gives a
// different value.
bool JobReference::IsModified() const {
    return KelSys::FileSpecFunctions().GetFileLastModificationTime(file_) != modificationTime_;
}

}  // namespace Vessa
