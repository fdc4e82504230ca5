/*
 * Builds a task's job log from TaskManager messages in two ways: a filling that pages through the
 * stored messages (LoadJobLog, ReadJobLogMessages, AddFilledMessage), and announced messages that
 * arrive from events (AddAnnouncedMessage). Each message dict becomes an immutable entry whose
 * text is translated, link-flattened and time-stamped. An event can announce a message the filling
 * also read, so Place matches announced entries against unclaimed filled ones. Settle later reads
 * the messages past the filled count and places the announced ones again. The counter mFilling
 * ties a settle question from AskSettle to the filling it was asked in, and BeginFilling must
 * start each filling; DV_TJobLogPause spaces out fills after the TaskManager is unreachable.
 */
#include <database/DV_TJobLog.h>

#include <core/DV_TProxies.h>

#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TURL.h>

#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// Category and unit passed to KelSys::DebugLog when a filled message fails.
constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tjoblog";

// Entry with fixed values; its one status serves as both current and original status, and nothing
// here changes it after construction.
class PersistentJobLogItem : public Vessa::JobLogItem {
public:
    PersistentJobLogItem(Vessa::uni16string text, int status, Vessa::uni16string stepName,
                         std::string timeStamp)
        : mText(std::move(text)),
          mStatus(status),
          mStepName(std::move(stepName)),
          mTimeStamp(std::move(timeStamp)) {}

protected:
    Status GetStatusSelf() override { return static_cast<Status>(mStatus); }
    Status GetOriginalStatusSelf() override { return static_cast<Status>(mStatus); }
    Vessa::uni16string GetTextSelf() override { return mText; }
    std::string GetTimeStampSelf() override { return mTimeStamp; }
    Vessa::uni16string GetWorkflowStepNameSelf() override { return mStepName; }

private:
    const Vessa::uni16string mText;
    const int mStatus;
    const Vessa::uni16string mStepName;
    const std::string mTimeStamp;
};

// Compiled once, on first call, as a function-local static. Groups: 1 is the lead-in, 2 the href
// target, 3 the link label.
const boost::wregex& LinkExpression() {
    static const boost::wregex expression(
        LR"re(<HTML>([^<]*)\s+<A href="([^"]*)">([^<]*)</A>\s*</HTML>)re");
    return expression;
}

// The link wrapper flattened to "lead-in label: target"; the text unchanged without one.
// A search that fails (the engine's complexity limit) counts as no match.
NQ_TString FlattenLink(const NQ_TString& text) {
    const std::wstring& wide = text.Wide();
    // Only the first kMaxLinkSearchChars characters are searched, so a link starting later stays
    // as raw text.
    const std::wstring searched = wide.size() > DV_TJobLog::kMaxLinkSearchChars
                                      ? wide.substr(0, DV_TJobLog::kMaxLinkSearchChars)
                                      : wide;
    boost::wsmatch match;
    try {
        if (!boost::regex_search(searched, match, LinkExpression())) return text;
    } catch (const std::exception&) {
        return text;
    }
    // Only the lead-in is translated; the label is kept as it stands and the target is rewritten
    // through NQ_TURL. Text outside the wrapper is dropped. E.g. lead-in "See", label "report" and
    // target u give the translated "See", then " report: ", then u's string form.
    const NQ_TString leadIn = Loc::Instance().Translate(NQ_TString(match[1].str()));
    const NQ_TString target = NQ_TURL(NQ_TString(match[2].str())).ToString();
    return leadIn + NQ_TString(" ") + NQ_TString(match[3].str()) + NQ_TString(": ") + target;
}

// Reads the total from the first page element. It accepts signed 32-bit, unsigned 32-bit and
// 16-bit integers, and casts any other type to NQ_TInt32 through NQ_DYNAMIC_CAST.
int32_t ReadTotal(const NQ_TAny& value) {
    if (const auto* v = value.TryCast<NQ_TInt32>()) return v->Value();
    if (const auto* v = value.TryCast<NQ_TUInt32>()) return static_cast<int32_t>(v->Value());
    if (const auto* v = value.TryCast<NQ_TInt16>()) return v->Value();
    return NQ_DYNAMIC_CAST(NQ_TInt32, value).Value();
}

// One entry; null for a message without "Message" (or an empty one) or without "Severity".
Vessa::JobLogItemPtr MakeEntry(const NQ_TDict& message, const Vessa::uni16string& workflowStepName,
                               const std::optional<NQ_TTime>& fallbackTime) {
    if (!message.Contains(NQ_TString("Message")) || !message.Contains(NQ_TString("Severity")))
        return nullptr;
    const NQ_TString& key = NQ_DYNAMIC_CAST(NQ_TString, message["Message"]);
    if (key.Empty()) return nullptr;
    NQ_TString text;
    const NQ_TAny& parameters = message["Parameters"];
    // Parameters that are absent or illegal fall back to translating the key alone.
    if (message.Contains(NQ_TString("Parameters")) && !parameters.IsIllegal()) {
        text = Loc::Instance().Translate(key, NQ_DYNAMIC_CAST(NQ_TArray, parameters));
    } else {
        text = Loc::Instance().Translate(key);
    }
    text = FlattenLink(text);
    std::string timeStamp;
    // The stamp comes from "Created", else from fallbackTime, else it is an empty string.
    if (message.Contains(NQ_TString("Created"))) {
        timeStamp = FormatTimeStamp(NQ_DYNAMIC_CAST(NQ_TTime, message["Created"]));
    } else if (fallbackTime) {
        timeStamp = FormatTimeStamp(*fallbackTime);
    }
    const int status = SeverityToStatus(NQ_DYNAMIC_CAST(NQ_TString, message["Severity"]));
    return boost::make_shared<PersistentJobLogItem>(text.U16(), status, workflowStepName,
                                                    std::move(timeStamp));
}

}  // namespace

DV_TJobLog::DV_TJobLog() = default;
DV_TJobLog::~DV_TJobLog() = default;

void DV_TJobLog::AddMessage(const NQ_TDict& message, const Vessa::uni16string& workflowStepName,
                            const std::optional<NQ_TTime>& fallbackTime) {
    Vessa::JobLogItemPtr entry = MakeEntry(message, workflowStepName, fallbackTime);
    // Messages that MakeEntry rejects are dropped without trace.
    if (entry) GetItemList().push_back(std::move(entry));
}

void DV_TJobLog::AddAnnouncedMessage(const NQ_TDict& message,
                                     const Vessa::uni16string& workflowStepName,
                                     const std::optional<NQ_TTime>& fallbackTime,
                                     Clock::time_point arrived) {
    Vessa::JobLogItemPtr entry = MakeEntry(message, workflowStepName, fallbackTime);
    if (!entry) return;
    // The Created time is kept apart from the entry's text stamp, so Place compares times, not
    // strings.
    std::optional<NQ_TTime> created;
    if (message.Contains(NQ_TString("Created")))
        created = NQ_DYNAMIC_CAST(NQ_TTime, message["Created"]);
    Place({std::move(entry), created, arrived});
}

// Decides whether an announced entry duplicates a filled one. With latest filled time T, a message
// created before T, or one that arrived before the filling began, claims a matching unclaimed
// filled entry and is dropped. One created exactly at T is appended, and it marks the log
// unsettled if a match exists. One created after T is appended. Every appended entry is kept in
// mAppended for Settle.
void DV_TJobLog::Place(Announced announced) {
    bool either = false;
    // Without filled entries, a known latest filled time or a Created time, the entry is simply
    // appended.
    if (mFilled > 0 && mLatestFilled && announced.created) {
        const NQ_TTime& created = *announced.created;
        if ((mFillingBegan && announced.arrived < *mFillingBegan) || created < *mLatestFilled) {
            // Stored before the filling read it: a filled message whose event came late.
            if (FindFilledEntry(*announced.entry, true)) return;
        } else if (!(*mLatestFilled < created)) {
            // At the latest filled time, with such an entry left: its own message, or a message
            // stored again after the filling read it, a clock being as coarse as it is.
            either = FindFilledEntry(*announced.entry, false);
        }
    }
    GetItemList().push_back(announced.entry);
    mAppended.push_back(std::move(announced));
    if (either) mUnsettled = true;
}

// Matches on time stamp, status and text, from the last filled entry backward, and skips entries
// already claimed in mAnnounced. With take the match is claimed, so one filled entry absorbs at
// most one announced message.
bool DV_TJobLog::FindFilledEntry(Vessa::JobLogItem& entry, bool take) {
    ItemList& items = GetItemList();
    const std::size_t filled = std::min(mFilled, items.size());
    // Grows the claim flags to the filled count; new flags start false.
    mAnnounced.resize(filled);
    const std::string timeStamp = entry.GetTimeStamp();
    const int status = entry.GetStatus();
    const Vessa::uni16string text = entry.GetText();
    // The events that come after a filling bring its last messages.
    for (std::size_t n = filled; n-- > 0;) {
        Vessa::JobLogItem& held = *items[n];
        if (mAnnounced[n] || held.GetTimeStamp() != timeStamp || held.GetStatus() != status ||
            held.GetText() != text)
            continue;
        if (take) mAnnounced[n] = true;
        return true;
    }
    return false;
}

// The question records the messages read so far, the filling counter and when it was asked, for a
// later Settle.
DV_TJobLog::SettleQuestion DV_TJobLog::AskSettle(Clock::time_point asked) const {
    return {mFilledMessages, mFilling, asked};
}

bool DV_TJobLog::Settle(const SettleQuestion& question, const std::vector<NQ_TAny>& messages,
                        const Vessa::uni16string& workflowStepName,
                        const std::optional<NQ_TTime>& fallbackTime) {
    // A question from an earlier filling or settle is stale: nothing changes and the current
    // unsettled flag is returned.
    if (question.filling != mFilling) return mUnsettled;
    ItemList& items = GetItemList();
    // Announced entries are moved out and the list is cut back to the filled entries. The new
    // messages then follow the filled ones directly, and the announced ones are placed again
    // behind them.
    std::vector<Announced> appended = std::move(mAppended);
    mAppended.clear();
    items.resize(std::min(mFilled, items.size()));
    for (const NQ_TAny& message : messages)
        AddFilledMessage(message, workflowStepName, fallbackTime);
    mAnnounced.resize(mFilled);
    // Whatever the TaskManager stored before the question is in its answer.
    mFillingBegan = question.asked;
    mUnsettled = false;
    // Bumping the counter makes any question asked before this settle stale.
    ++mFilling;
    for (Announced& announced : appended) Place(std::move(announced));
    // True while an announced entry at the latest filled time still matches a filled one.
    return mUnsettled;
}

// Starts a new filling: drops all entries, counts, claims and announced entries, and makes earlier
// settle questions stale.
void DV_TJobLog::BeginFilling(Clock::time_point began) {
    GetItemList().clear();
    mFilled = 0;
    mFilledMessages = 0;
    mAnnounced.clear();
    mLatestFilled.reset();
    mFillingBegan = began;
    mAppended.clear();
    mUnsettled = false;
    ++mFilling;
}

void DV_TJobLog::AddFilledMessage(const NQ_TAny& value, const Vessa::uni16string& workflowStepName,
                                  const std::optional<NQ_TTime>& fallbackTime) {
    ItemList& items = GetItemList();
    // Counted before parsing, so a message that throws or yields no entry still advances the read
    // position a settle question carries.
    ++mFilledMessages;
    try {
        const NQ_TDict& message = NQ_DYNAMIC_CAST(NQ_TDict, value);
        AddMessage(message, workflowStepName, fallbackTime);
        // Only an entry actually appended extends the filled part; mLatestFilled keeps the
        // greatest Created time among those entries.
        if (items.size() > mFilled) {
            mFilled = items.size();
            if (message.Contains(NQ_TString("Created"))) {
                const NQ_TTime& created = NQ_DYNAMIC_CAST(NQ_TTime, message["Created"]);
                if (!mLatestFilled || *mLatestFilled < created) mLatestFilled = created;
            }
        }
    } catch (const NQ_EException& e) {
        // Removes anything added past the filled part and logs the failure at level 3, so the
        // filling goes on.
        items.resize(mFilled);
        KelSys::DebugLog::Log(kCategory, 3, kUnit, __LINE__,
                              "Exception adding message to job log: %s", e.NQ_Message().c_str());
    }
}

bool ReadJobLogMessages(const NQ_TString& taskID, int32_t after,
                        const std::function<void(const NQ_TAny&)>& take) {
    const boost::shared_ptr<TM_TProxy> proxy = DV_TProxies::Instance().GetTMProxy();
    int32_t read = 0;
    try {
        for (;;) {
            // Positions are 1-based: the first request starts at after + 1, and each later one
            // starts just past the messages taken. Each page holds the total count first, then
            // messages.
            const NQ_TArray page =
                proxy->GetMessages(taskID, after + read + 1, DV_TJobLog::kMessagePageSize);
            if (page.Empty()) return false;
            const int32_t total = ReadTotal(page[0]);
            for (uint32_t i = 1; i < page.Size(); ++i) {
                take(page[i]);
                ++read;
            }
            // Example: with after 0, a total of 5, and pages of 3 and then 2 messages, read
            // becomes 3, then 5, and 5 >= 5 returns true. An empty page, or one holding only the
            // total before that point, returns false.
            if (after + read >= total) return true;
            if (page.Size() == 1) return false;
        }
    } catch (const NQ_EIllegalCast&) {
        // An illegal cast while reading ends the read with true; the messages taken so far stay
        // taken.
        return true;
    }
}

bool LoadJobLog(const NQ_TString& taskID, const Vessa::uni16string& workflowStepName,
                const std::optional<NQ_TTime>& fallbackTime, DV_TJobLog& log) {
    // Events that came before now bring messages the filling reads.
    log.BeginFilling(DV_TJobLog::Clock::now());
    // However the filling ends, the messages read so far are the log's.
    return ReadJobLogMessages(taskID, 0, [&](const NQ_TAny& message) {
        log.AddFilledMessage(message, workflowStepName, fallbackTime);
    });
}

// Filling is allowed when no pause is set or its end has passed.
bool DV_TJobLogPause::MayFill(Clock::time_point now) const {
    return !mNextFill || now >= *mNextFill;
}

// The first unreachable answer starts a pause sequence from firstMs and maxMs, and each further
// one grows it. The next fill is allowed Ms() milliseconds after now.
void DV_TJobLogPause::Unreachable(uint32_t firstMs, uint32_t maxMs, Clock::time_point now) {
    if (mPauses) {
        mPauses->Grow();
    } else {
        mPauses.emplace(firstMs, maxMs);
    }
    mNextFill = now + std::chrono::milliseconds(mPauses->Ms());
}

// Any answer ends the pauses, so the next failure starts again from firstMs.
void DV_TJobLogPause::Answered() {
    mNextFill.reset();
    mPauses.reset();
}

// Exact, case-sensitive match; any other severity maps to 0.
int SeverityToStatus(const NQ_TString& severity) {
    if (severity == "INFO") return Vessa::JobLogItem::kInformation;
    if (severity == "ERROR") return Vessa::JobLogItem::kError;
    if (severity == "WARNING") return Vessa::JobLogItem::kWarning;
    return 0;
}

std::string FormatTimeStamp(const NQ_TTime& time) {
    char fraction[8];
    // Milliseconds of the second: three digits.
    const auto milliseconds = static_cast<unsigned>(time.Micros() / 1000 % 1000);
    std::snprintf(fraction, sizeof fraction, ".%03u", milliseconds);
    // Format gives whole seconds, then the fraction and a literal Z are appended.
    return time.Format("%Y-%m-%dT%H:%M:%S").Utf8() + fraction + "Z";
}
