/*
 * JobLogItem and JobLog are base classes whose getters return the zero status and empty strings,
 * while JobLog::IsValid always reports true.
 */
#include <Vessa/JobLog.h>

namespace Vessa {

JobLogItem::JobLogItem() = default;

// Copy construction and assignment take nothing from the source, so a copy holds only
// default-initialized members.
JobLogItem::JobLogItem(const JobLogItem&) {}

JobLogItem& JobLogItem::operator=(const JobLogItem&) {
    return *this;
}

JobLogItem::~JobLogItem() = default;

JobLogItem::Status JobLogItem::GetStatusSelf() {
    return static_cast<Status>(0);
}

JobLogItem::Status JobLogItem::GetOriginalStatusSelf() {
    return static_cast<Status>(0);
}

uni16string JobLogItem::GetTextSelf() {
    return {};
}

std::string JobLogItem::GetTimeStampSelf() {
    return {};
}

uni16string JobLogItem::GetWorkflowStepNameSelf() {
    return {};
}

JobLog::JobLog() = default;

JobLog::~JobLog() = default;

bool JobLog::IsValid() const {
    return true;
}

}  // namespace Vessa
