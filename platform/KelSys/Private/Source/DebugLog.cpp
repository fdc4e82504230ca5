/*
 * Formats log records and routes them through one process-wide state that is never destroyed. That
 * state holds a level in an atomic, a sink (stderr, an owned file or nothing), an optional capture
 * hook and capture list, and an optional installed DebugLog that takes over writing. LogV formats
 * the text before locking. Under the mutex it then feeds the capture list and hook before the
 * stopped and muted checks, so captures see records even when output is off. Each record becomes
 * one escaped physical line, and the installed logger decides whether it carries a UTC timestamp
 * and a level, category and source prefix.
 */
#include <KelSys/DebugLog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace KelSys {

namespace {

enum class SinkKind { kStderr, kFile, kNowhere };

struct LoggerState {
    std::mutex mutex;  // innermost lock of the system
    SinkKind sink = SinkKind::kStderr;
    std::FILE* file = nullptr;
    bool muted = false;  // a capture without the sink
    bool stopped = false;
    DebugLog::CaptureHook hook;
    // Points at the active DebugLogCapture's vector, and a newer capture replaces an older one's
    // pointer.
    std::vector<DebugLog::Entry>* capture = nullptr;
    // Non-owning, and cleared by ~DebugLog when that object is destroyed while installed.
    DebugLog* installed = nullptr;
};

// A relaxed atomic, so IsEnabled can filter calls without taking the mutex.
std::atomic<int> gLevel{DebugLog::kDefaultLevel};

LoggerState& State() {
    // Never destroyed: logging from static destructors stays safe.
    static LoggerState* state = new LoggerState;
    return *state;
}

void CloseFile(LoggerState& state) {
    if (state.file) {
        std::fclose(state.file);
        state.file = nullptr;
    }
}

// Closes the current file, if any, and writes from now on to the sink (to the file, taken
// over, for SinkKind::kFile).
void SwitchSink(SinkKind sink, std::FILE* file) {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The previous file is closed under the lock, so no writer can still be using it.
    CloseFile(state);
    state.file = file;
    state.sink = sink;
}

// The sink gets one physical line per record: control characters in the text
// (outside text included) are escaped so nobody can forge a line.
void AppendEscaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
}

std::string TimeStamp() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return buffer;
}

}  // namespace

const char* DebugLog::GetLevelName(int level) noexcept {
    switch (level) {
        case kLevelError:
            return "ERROR";
        case kLevelWarning:
            return "WARNING";
        case kLevelInfo:
            return "INFO";
        case kLevelDebug:
            return "DEBUG";
        case kLevelDetail:
            return "DETAIL";
        default:
            // Any unlisted level prints ERROR if it is negative and TRACE otherwise.
            return level < 0 ? "ERROR" : "TRACE";
    }
}

bool DebugLog::IsEnabled(int level) noexcept {
    int current = gLevel.load(std::memory_order_relaxed);
    // Levels at or below kLevelOff turn everything off. Otherwise a record passes when its level
    // number does not exceed the current one.
    return current > kLevelOff && level <= current;
}

void DebugLog::SetLevel(int level) noexcept {
    gLevel.store(level, std::memory_order_relaxed);
}

int DebugLog::GetLevel() noexcept {
    return gLevel.load(std::memory_order_relaxed);
}

bool DebugLog::SetLevelByName(std::string_view name) noexcept {
    static const struct {
        const char* name;
        int level;
    } kNames[] = {{"off", kLevelOff},    {"error", kLevelError}, {"warning", kLevelWarning},
                  {"info", kLevelInfo},  {"debug", kLevelDebug}, {"detail", kLevelDetail},
                  {"trace", kLevelTrace}};
    for (const auto& entry : kNames) {
        if (name == entry.name) {
            SetLevel(entry.level);
            return true;
        }
    }
    // A single digit sets that level directly, so "3" sets level 3. Names must match exactly in
    // lowercase.
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        SetLevel(name[0] - '0');
        return true;
    }
    return false;
}

void DebugLog::LogToStderr() noexcept {
    SwitchSink(SinkKind::kStderr, nullptr);
}

bool DebugLog::LogToFile(const std::string& path) noexcept {
    // "a" appends and keeps the old entries, and "e" is the glibc flag for close-on-exec.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (!file) return false;
    SwitchSink(SinkKind::kFile, file);
    return true;
}

void DebugLog::LogToNowhere() noexcept {
    SwitchSink(SinkKind::kNowhere, nullptr);
}

void DebugLog::StartLogging() noexcept {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stopped = false;
}

void DebugLog::StopLogging() noexcept {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stopped = true;
}

bool DebugLog::IsLogging() noexcept {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return !state.stopped;
}

void DebugLog::Install(DebugLog* log) noexcept {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.installed = log;
}

DebugLog::~DebugLog() {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.installed == this) state.installed = nullptr;
}

void DebugLog::SetCaptureHook(CaptureHook hook) noexcept {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hook = std::move(hook);
}

void DebugLog::Log(const char* category, int level, const char* unit, int line, const char* format,
                   ...) noexcept {
    // Checked before va_start, so a disabled level costs only an atomic load.
    if (!IsEnabled(level)) return;
    va_list arguments;
    va_start(arguments, format);
    LogV(category, level, unit, line, format, arguments);
    va_end(arguments);
}

void DebugLog::LogV(const char* category, int level, const char* unit, int line, const char* format,
                    va_list arguments) noexcept {
    if (!IsEnabled(level) || !format) return;
    try {
        Entry entry;
        entry.category = category ? category : "";
        entry.level = level;
        entry.unit = unit ? unit : "";
        entry.line = line;

        // The first attempt formats into a stack buffer from a copy, because a va_list can be
        // consumed only once. The original is used only when a larger second pass is needed.
        char small[512];
        va_list copy;
        va_copy(copy, arguments);
        int needed = std::vsnprintf(small, sizeof(small), format, copy);
        va_end(copy);
        if (needed < 0) {
            entry.text = "(unformattable log text)";
        } else if (static_cast<size_t>(needed) < sizeof(small)) {
            entry.text.assign(small, static_cast<size_t>(needed));
        } else {
            size_t length = static_cast<size_t>(needed);
            bool cut = length > kMaxLineLength;
            if (cut) length = kMaxLineLength;
            // vsnprintf writes length characters plus a terminator into length + 1 bytes, and the
            // resize then drops the terminator. Texts longer than kMaxLineLength are cut and end
            // with "...".
            entry.text.resize(length + 1);
            std::vsnprintf(entry.text.data(), length + 1, format, arguments);
            entry.text.resize(length);
            if (cut) entry.text += "...";
        }

        LoggerState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        // The capture and hook get the unescaped entry. The hook runs under the mutex, so it must
        // not log or call any DebugLog function that locks.
        if (state.capture) state.capture->push_back(entry);
        if (state.hook) state.hook(entry);
        if (state.muted || state.stopped) return;
        DebugLog* installed = state.installed;
        // Without an installed logger, both the timestamp and the source prefix are written.
        bool withTime = installed ? installed->WantsTimeStamp() : true;
        bool withSource = installed ? installed->WantsSourceLocation() : true;
        std::string physical;
        physical.reserve(entry.text.size() + entry.unit.size() + 64);
        if (withTime) {
            physical += TimeStamp();
            physical += ' ';
        }
        if (withSource) {
            physical += GetLevelName(level);
            physical += " [";
            AppendEscaped(physical, entry.category);
            physical += "] ";
            AppendEscaped(physical, entry.unit);
            physical += ':';
            physical += std::to_string(line);
            physical += ": ";
        }
        AppendEscaped(physical, entry.text);
        if (installed) {
            // An installed logger gets the line without its newline and replaces the sink
            // entirely.
            installed->WriteLine(physical);
            return;
        }
        physical += '\n';
        std::FILE* out = state.sink == SinkKind::kStderr ? stderr
                         : state.sink == SinkKind::kFile ? state.file
                                                         : nullptr;
        if (out) {
            std::fwrite(physical.data(), 1, physical.size(), out);
            // Flushed after each record, so every line reaches the file or terminal before Log
            // returns.
            std::fflush(out);
        }
    } catch (...) {
        // Logging never fails its caller (out of memory, a throwing hook).
    }
}

// The current level is saved first so that the destructor can restore it.
DebugLogCapture::DebugLogCapture(int level, bool keepSink) : previousLevel_(DebugLog::GetLevel()) {
    LoggerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.capture = &entries_;
        // With keepSink false, output is muted for as long as this capture is active.
        state.muted = !keepSink;
    }
    DebugLog::SetLevel(level);
}

DebugLogCapture::~DebugLogCapture() {
    DebugLog::SetLevel(previousLevel_);
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Detaches only if it is still the active capture, so a later capture's pointer is not
    // cleared.
    if (state.capture == &entries_) {
        state.capture = nullptr;
        state.muted = false;
    }
}

std::vector<DebugLog::Entry> DebugLogCapture::GetEntries() const {
    // Reads under the logger mutex, because LogV appends to entries_ from any thread.
    std::lock_guard<std::mutex> lock(State().mutex);
    return entries_;
}

bool DebugLogCapture::Contains(std::string_view part) const {
    std::lock_guard<std::mutex> lock(State().mutex);
    for (const auto& entry : entries_) {
        if (entry.text.find(part) != std::string::npos) return true;
    }
    return false;
}

size_t DebugLogCapture::Count() const {
    std::lock_guard<std::mutex> lock(State().mutex);
    return entries_.size();
}

size_t DebugLogCapture::Count(std::string_view part) const {
    std::lock_guard<std::mutex> lock(State().mutex);
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) {
        return e.text.find(part) != std::string::npos;
    }));
}

void DebugLogCapture::Clear() {
    std::lock_guard<std::mutex> lock(State().mutex);
    entries_.clear();
}

}  // namespace KelSys
