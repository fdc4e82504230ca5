// A keyword under which a job's file, or set of files, is asked for.
#pragma once

#include <Vessa/VessaExport.h>

#include <string>
#include <vector>

namespace Vessa {

class VESSA_EXPORT JobFileKeyword {
public:
    JobFileKeyword();
    JobFileKeyword(const std::string& keyName, bool primary, bool parameter);
    // A compound keyword; its parameter flag is clear.
    JobFileKeyword(const std::string& keyName, bool primary, std::vector<JobFileKeyword> members);
    JobFileKeyword(const JobFileKeyword&) = default;
    JobFileKeyword& operator=(const JobFileKeyword&) = default;
    JobFileKeyword(JobFileKeyword&&) = default;
    JobFileKeyword& operator=(JobFileKeyword&&) = default;
    ~JobFileKeyword();

    const std::string& GetKeyName() const { return keyName_; }
    void SetKeyName(const std::string& keyName) { keyName_ = keyName; }
    bool IsPrimary() const { return primary_; }
    void SetPrimary(bool primary) { primary_ = primary; }
    bool IsParameter() const { return parameter_; }
    void SetParameter(bool parameter) { parameter_ = parameter; }
    bool IsCompound() const { return !memberKeywords.empty(); }
    // Whether the key name contains ".Original" (case-sensitive).
    bool IsOriginal() const;

    // Not empty only for a compound keyword, which stands for its members together.
    std::vector<JobFileKeyword> memberKeywords;

private:
    std::string keyName_;
    bool primary_ = false;
    bool parameter_ = false;
};

}  // namespace Vessa
