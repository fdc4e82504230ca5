// A counted reference to one file of a job, registered with its database.
#pragma once

#include <Vessa/VessaExport.h>
#include <Vessa/VessaTypes.h>

#include <KelSys/FileSpec.h>
#include <KelSys/RefObject.h>

#include <cstdint>
#include <string>

namespace Vessa {

// No lock of its own: references are made, looked up and released only while
// the database's access lock is held.
class VESSA_EXPORT JobReference : public KelSys::RefObject {
public:
    enum ReferenceType : int {
        kAccessCopy = 0,       // a copy of a job file placed for client access
        kJobFileReference = 1  // the job's own file
    };

    // Reads the file's modification time now, then registers with the database.
    JobReference(const KelSys::FileSpec& file, const std::string& keyword, const std::string& jobID,
                 ReferenceType type, Database& database);
    // Unregisters first, unless the database went away before.
    ~JobReference() override;
    JobReference(const JobReference&) = delete;
    JobReference& operator=(const JobReference&) = delete;

    const KelSys::FileSpec& GetFileSpec() const { return file_; }
    const std::string& GetKeyword() const { return keyword_; }
    const std::string& GetJobID() const { return jobID_; }
    ReferenceType GetType() const { return type_; }
    // 0 once the database is gone.
    DatabaseID GetDatabaseID() const;
    // True when the file's modification time differs, in either direction,
    // from the one read at construction.
    bool IsModified() const;

private:
    friend class Database;
    // Called by the database's destructor.
    void DetachFromDatabase() { database_ = nullptr; }

    KelSys::FileSpec file_;
    std::string keyword_;
    std::string jobID_;
    ReferenceType type_;
    Database* database_;
    std::int64_t modificationTime_;
};

}  // namespace Vessa
