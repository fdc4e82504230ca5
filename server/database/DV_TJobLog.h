// A job's log: the TaskManager's messages of the task, localised, in its order.
#pragma once

#include <database/DV_TRetryPauses.h>

#include <Vessa/JobLog.h>

#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TTime.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class DV_TJobLog : public Vessa::JobLog {
public:
    // When an event reached the server, and when a filling ended.
    using Clock = std::chrono::steady_clock;

    // Messages are asked for in pages of this many.
    static constexpr int32_t kMessagePageSize = 500;
    // Only this much of a text is searched for the HTML link wrapper.
    static constexpr std::size_t kMaxLinkSearchChars = 64 * 1024;

    DV_TJobLog();
    ~DV_TJobLog() override;

    // Appends one entry; nothing for a message without "Message" (or an empty one) or
    // without "Severity". Throws NQ_EException for values of the wrong kind (nothing is
    // appended then).
    void AddMessage(const NQ_TDict& message, const Vessa::uni16string& workflowStepName,
                    const std::optional<NQ_TTime>& fallbackTime);
    // The same for a message that a task event brought, unless the log was filled with it:
    // the TaskManager stores a message before it announces it, so a filling holds the messages
    // whose events wait behind it. A message created before the latest one filled, or at its
    // time by an event that `arrived` before the filling ended, is taken for the last filled
    // entry of the same text, status and time stamp that no earlier event was taken for. A
    // message of that time whose event came later is a new one, however alike.
    void AddAnnouncedMessage(const NQ_TDict& message, const Vessa::uni16string& workflowStepName,
                             const std::optional<NQ_TTime>& fallbackTime,
                             Clock::time_point arrived = Clock::now());

private:
    friend bool LoadJobLog(const NQ_TString&, const Vessa::uni16string&,
                           const std::optional<NQ_TTime>&, DV_TJobLog&);
    // True when the entry stands for a filled one that no event was taken for yet; marks it.
    bool TakeFilledEntry(const NQ_TDict& message, Vessa::JobLogItem& entry,
                         Clock::time_point arrived);

    // The entries of the latest filling, at the start of the list; which of them an event's
    // message was taken for; the latest "Created" among them; when the filling ended.
    std::size_t mFilled = 0;
    std::vector<bool> mAnnounced;
    std::optional<NQ_TTime> mLatestFilled;
    std::optional<Clock::time_point> mFilledAt;
};

// When logs that are not made yet may be filled: not until a pause has passed after a filling
// found the TaskManager unreachable, as each filling would wait for it again under the access
// mutex. The pause doubles from the first to the longest while fillings still find it so, and
// an answer of the TaskManager ends it. Callers hold the access mutex.
class DV_TJobLogPause {
public:
    using Clock = std::chrono::steady_clock;

    bool MayFill(Clock::time_point now = Clock::now()) const;
    void Unreachable(uint32_t firstMs, uint32_t maxMs, Clock::time_point now = Clock::now());
    void Answered();

private:
    std::optional<Clock::time_point> mNextFill;
    std::optional<DV_TRetryPauses> mPauses;  // while fillings find it unreachable
};

// Fills `log` with all messages of the task, in pages. True when the log is complete, false
// when the TaskManager ran out of messages before its total. Throws NQ_EException (other
// than an illegal cast) when the TaskManager fails; the entries read so far stay.
bool LoadJobLog(const NQ_TString& taskID, const Vessa::uni16string& workflowStepName,
                const std::optional<NQ_TTime>& fallbackTime, DV_TJobLog& log);

// "INFO" 1, "ERROR" 3, "WARNING" 2, anything else 0.
int SeverityToStatus(const NQ_TString& severity);

// "2014-03-05T09:07:02.045Z".
std::string FormatTimeStamp(const NQ_TTime& time);
