/*
 * JobFileKeyword is a value type naming a job file key, with primary and parameter flags and an
 * optional list of member keywords.
 */
#include <Vessa/JobFileKeyword.h>

#include <utility>

namespace Vessa {

JobFileKeyword::JobFileKeyword() = default;

JobFileKeyword::JobFileKeyword(const std::string& keyName, bool primary, bool parameter)
    : keyName_(keyName), primary_(primary), parameter_(parameter) {}

// The group form leaves parameter_ at its default value.
JobFileKeyword::JobFileKeyword(const std::string& keyName, bool primary,
                               std::vector<JobFileKeyword> members)
    : memberKeywords(std::move(members)), keyName_(keyName), primary_(primary) {}

JobFileKeyword::~JobFileKeyword() = default;

// Matches ".Original" anywhere in the key, so "Main.Original" and "Main.Original.x" both count.
bool JobFileKeyword::IsOriginal() const {
    return keyName_.find(".Original") != std::string::npos;
}

}  // namespace Vessa
