// A job's log and its entries.
#pragma once

#include <Vessa/VessaExport.h>
#include <Vessa/VessaMessaging.h>
#include <Vessa/VessaTypes.h>

#include <string>
#include <vector>

namespace Vessa {

// One entry of a log; the server program supplies the data.
class VESSA_EXPORT JobLogItem {
public:
    enum Status : int { kInformation = 1, kWarning = 2, kError = 3, kFatal = 4, kMilestone = 5 };

    JobLogItem();
    JobLogItem(const JobLogItem&);
    JobLogItem& operator=(const JobLogItem&);
    virtual ~JobLogItem();

    Status GetStatus() { return GetStatusSelf(); }
    Status GetOriginalStatus() { return GetOriginalStatusSelf(); }
    uni16string GetText() { return GetTextSelf(); }
    std::string GetTimeStamp() { return GetTimeStampSelf(); }
    uni16string GetWorkflowStepName() { return GetWorkflowStepNameSelf(); }

protected:
    virtual Status GetStatusSelf();
    virtual Status GetOriginalStatusSelf();
    virtual uni16string GetTextSelf();
    virtual std::string GetTimeStampSelf();
    virtual uni16string GetWorkflowStepNameSelf();
};

// A job's log: a list of entries that a subclass fills.
class VESSA_EXPORT JobLog : public Sender {
public:
    using ItemList = std::vector<JobLogItemPtr>;

    ~JobLog() override;

    virtual bool IsValid() const;

    ItemList& GetItemList() { return items_; }
    const ItemList& GetItemList() const { return items_; }

protected:
    JobLog();

private:
    ItemList items_;
};

}  // namespace Vessa
