// The one way to log. The level is checked before anything is formatted, so a
// disabled call costs a function call and one atomic load. Outside text is
// always an argument, never the format. The logger's mutex is the innermost
// lock of the system: nothing is called under it except the sink and the
// capture hook, which must not take other locks or log.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace KelSys {

class DebugLog {
public:
    // A line is recorded when its level is at most the set level; 0 is the
    // most important. Levels above kLevelTrace are allowed and mean "more".
    enum Level : int {
        kLevelOff = -1,  // as a setting: log nothing
        kLevelError = 0,
        kLevelWarning = 1,
        kLevelInfo = 2,
        kLevelDebug = 3,
        kLevelDetail = 4,
        kLevelTrace = 5,
    };
    static constexpr int kDefaultLevel = kLevelInfo;
    // Longer lines are cut (and marked with "...").
    static constexpr size_t kMaxLineLength = 16384;

    struct Entry {
        std::string category;
        int level = 0;
        std::string unit;
        int line = 0;
        std::string text;
    };
    using CaptureHook = std::function<void(const Entry&)>;

    // Records one line when `level` is enabled (level <= the set level).
    // Never throws.
    static void Log(const char* category, int level, const char* unit, int line, const char* format,
                    ...) noexcept __attribute__((format(printf, 5, 6)));
    static void LogV(const char* category, int level, const char* unit, int line,
                     const char* format, va_list arguments) noexcept
        __attribute__((format(printf, 5, 0)));

    static bool IsEnabled(int level) noexcept;
    static void SetLevel(int level) noexcept;
    static int GetLevel() noexcept;
    // "off", "error", "warning", "info", "debug", "detail", "trace" or a number 0..9; false
    // (level unchanged) for anything else.
    static bool SetLevelByName(std::string_view name) noexcept;

    // Sinks: standard error (the default), a file opened for appending, or
    // nothing. LogToFile returns false (and keeps the old sink) when the file
    // cannot be opened.
    static void LogToStderr() noexcept;
    static bool LogToFile(const std::string& path) noexcept;
    static void LogToNowhere() noexcept;

    // Logging to the sinks (not to a capture) can be paused: StopLogging
    // drops lines until StartLogging. Logging starts out running.
    static void StartLogging() noexcept;
    static void StopLogging() noexcept;
    static bool IsLogging() noexcept;

    // Sets the level (as SetLevel) through a log object, e.g. the program's
    // bridge when the program's own debug level changes.
    void SetDefaultDebugLevel(int level) noexcept { SetLevel(level); }

    // An installed log object receives every finished line (without the
    // line feed) instead of the standard sinks. Not owned; a log object
    // uninstalls itself when destroyed. Null restores the standard sinks.
    static void Install(DebugLog* log) noexcept;

    DebugLog() = default;
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;
    virtual ~DebugLog();

    // Called for every recorded line, under the logger's mutex, in addition
    // to the sink. An empty hook removes it.
    static void SetCaptureHook(CaptureHook hook) noexcept;

    static const char* GetLevelName(int level) noexcept;

protected:
    // Line output of an installed log object; called under the logger's
    // mutex, from any thread that logs. Must not log or take other locks.
    virtual void WriteLine(const std::string& line) noexcept = 0;
    // Whether the finished line starts with a time stamp, and with the level
    // name, category, unit and line number.
    virtual bool WantsTimeStamp() const noexcept { return true; }
    virtual bool WantsSourceLocation() const noexcept { return true; }
};

// Test helper: records every line while it lives, enabling `level` and
// restoring the previous level and hook afterwards. One at a time.
class DebugLogCapture {
public:
    explicit DebugLogCapture(int level = DebugLog::kLevelTrace, bool keepSink = false);
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;

    std::vector<DebugLog::Entry> GetEntries() const;
    // True when some recorded text contains `part`.
    bool Contains(std::string_view part) const;
    size_t Count() const;
    // How many recorded texts contain `part`.
    size_t Count(std::string_view part) const;
    void Clear();

private:
    std::vector<DebugLog::Entry> entries_;
    int previousLevel_;
};

}  // namespace KelSys
