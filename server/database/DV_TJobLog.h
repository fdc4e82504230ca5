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
#include <functional>
#include <optional>
#include <string>
#include <vector>

class DV_TJobLog : public Vessa::JobLog {
public:
    // When an event reached the server, and when a filling began.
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
    // whose events reach the server after it began. An event that came before the filling
    // began, or whose message was created before the latest one filled, is taken for a filled
    // entry of the same text, status and time stamp that no earlier event was taken for; one
    // created later is a new message. One created at the latest filled time while such an entry
    // is left may be either: it is appended, and the log is unsettled until the TaskManager's
    // messages after the filled ones decide (Settle).
    void AddAnnouncedMessage(const NQ_TDict& message, const Vessa::uni16string& workflowStepName,
                             const std::optional<NQ_TTime>& fallbackTime,
                             Clock::time_point arrived = Clock::now());

    bool Unsettled() const { return mUnsettled; }
    // What settling asks the TaskManager for: its messages after the first `filled` ones.
    struct SettleQuestion {
        int32_t filled = 0;
        uint64_t filling = 0;  // which filling of the log it was asked for
        Clock::time_point asked;
    };
    SettleQuestion AskSettle(Clock::time_point asked = Clock::now()) const;
    // The TaskManager's answer: its messages after the filled ones (ReadJobLogMessages).
    // The log takes them as filled, in place of the entries appended since the filling, whose
    // events are placed again against them: those that came before the question are among
    // them. Nothing when the log was filled or settled again since the question. True when the
    // log is still unsettled: an event that came since the question may again be either.
    bool Settle(const SettleQuestion& question, const std::vector<NQ_TAny>& messages,
                const Vessa::uni16string& workflowStepName,
                const std::optional<NQ_TTime>& fallbackTime);

private:
    friend bool LoadJobLog(const NQ_TString&, const Vessa::uni16string&,
                           const std::optional<NQ_TTime>&, DV_TJobLog&);
    struct Announced {
        Vessa::JobLogItemPtr entry;
        std::optional<NQ_TTime> created;
        Clock::time_point arrived;
    };
    // A new filling: no entries, nothing filled.
    void BeginFilling(Clock::time_point began);
    // One message of the TaskManager's list, in its order, counted; a message the log cannot
    // take is logged and passed over.
    void AddFilledMessage(const NQ_TAny& message, const Vessa::uni16string& workflowStepName,
                          const std::optional<NQ_TTime>& fallbackTime);
    void Place(Announced announced);
    // The last filled entry like `entry` that no event was taken for yet; `take` marks it.
    bool FindFilledEntry(Vessa::JobLogItem& entry, bool take);

    // The entries filled from the TaskManager's list, at the start of the list, and how many of
    // its messages they stand for; which of them an event's message was taken for; the latest
    // "Created" among them; when the filling (or the question that settled it) began. After
    // them, the entries that events appended, with what placed them.
    std::size_t mFilled = 0;
    int32_t mFilledMessages = 0;
    std::vector<bool> mAnnounced;
    std::optional<NQ_TTime> mLatestFilled;
    std::optional<Clock::time_point> mFillingBegan;
    std::vector<Announced> mAppended;
    bool mUnsettled = false;
    uint64_t mFilling = 0;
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
// The task's messages after the first `after`, in pages, each passed to `take`. The same ends
// as LoadJobLog's.
bool ReadJobLogMessages(const NQ_TString& taskID, int32_t after,
                        const std::function<void(const NQ_TAny&)>& take);

// "INFO" 1, "ERROR" 3, "WARNING" 2, anything else 0.
int SeverityToStatus(const NQ_TString& severity);

// "2014-03-05T09:07:02.045Z".
std::string FormatTimeStamp(const NQ_TTime& time);
