/*
 * Writes a one-line crash report to standard error from a signal handler, formatting into a fixed
 * buffer without allocating. InstallCrashHandler captures the program name and the UTC offset
 * once, sets up an alternate signal stack and routes segmentation faults, bus errors, illegal
 * instructions, arithmetic faults and aborts to HandleCrash. HandleCrash finds the faulting
 * instruction and has WriteCrashReport build the line through LineBuffer and AppendTime. It then
 * restores the default action, so the signal, repeated or raised again, still ends the process.
 */
#include <app/CrashReport.h>

#include <dlfcn.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kProgramNameLength = 64;
constexpr size_t kLineLength = 1024;
constexpr int kHandledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Holds at most 63 characters plus the terminator; an empty first byte means the report has no
// name prefix.
char gProgramName[kProgramNameLength];
// Local time minus UTC, fixed at installation: converting time zones is not async-signal-safe.
long gUTCOffsetSeconds = 0;

// Appends into a fixed buffer, cutting what does not fit; nothing here allocates or locks.
class LineBuffer {
public:
    void Text(const char* text) {
        while (text != nullptr && *text != '\0' && mLength < kLineLength)
            mBuffer[mLength++] = *text++;
    }
    void Char(char c) {
        if (mLength < kLineLength) mBuffer[mLength++] = c;
    }
    // Collects digits least significant first, pads with zeros up to width, then emits them
    // reversed: 5 with width 2 gives "05", 7 with width 3 gives "007", and a value longer than
    // width is not shortened.
    void Decimal(uint64_t value, int width) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count < width) digits[count++] = '0';
        while (count > 0) Char(digits[--count]);
    }
    // Lower case, without leading zeros.
    void ShortHex(uint64_t value) {
        // Signal 11 gives "b" and zero gives "0", since the do-while always emits at least one
        // digit.
        char digits[16];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count > 0) Char(digits[--count]);
    }
    // Upper case, one digit per nibble of a pointer.
    void Pointer(const void* pointer) {
        const uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
        // Starts at the top nibble, so a 64-bit pointer always yields 16 digits and a null pointer
        // sixteen zeros.
        for (int shift = static_cast<int>(sizeof(uintptr_t) * 8) - 4; shift >= 0; shift -= 4) {
            Char("0123456789ABCDEF"[(value >> shift) & 0xF]);
        }
    }
    void WriteTo(int fd) const {
        size_t done = 0;
        // Retries after a partial write and gives up silently on an error or a zero-byte write.
        while (done < mLength) {
            const ssize_t n = ::write(fd, mBuffer + done, mLength - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

private:
    char mBuffer[kLineLength];
    size_t mLength = 0;
};

// "14 Dec 13:20:01.123" from seconds and milliseconds of local time.
void AppendTime(LineBuffer& line, int64_t seconds, long millis) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Keeps the time of day in 0..86399 for times before the epoch: seconds -1 becomes day -1 at
    // 86399, printed as 31 Dec 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const int64_t z = days + 719468;
    // Worked through for seconds 0: z is 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear
    // 306, mp 10, so day 1 and month 1, printed as "01 Jan"; no year is printed.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;

    line.Decimal(static_cast<uint64_t>(day), 2);
    line.Char(' ');
    line.Text(kMonths[month - 1]);
    line.Char(' ');
    line.Decimal(static_cast<uint64_t>(rest / 3600), 2);
    line.Char(':');
    line.Decimal(static_cast<uint64_t>(rest / 60 % 60), 2);
    line.Char(':');
    line.Decimal(static_cast<uint64_t>(rest % 60), 2);
    line.Char('.');
    line.Decimal(static_cast<uint64_t>(millis), 3);
}

const void* FaultingInstruction(const siginfo_t* info, void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    // Prefers the program counter saved in the signal context; the fallback si_addr is, for a
    // memory fault, the faulting data address rather than the instruction.
    if (uc != nullptr) return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (uc != nullptr) return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#endif
    return info != nullptr ? info->si_addr : nullptr;
}

void HandleCrash(int signalNumber, siginfo_t* info, void* context) {
    WriteCrashReport(signalNumber, FaultingInstruction(info, context));
    // The default action follows once the handler returns: a fault repeats at the same
    // instruction, a raised signal is delivered again.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signalNumber, &standard, nullptr);
    // A non-positive si_code marks a signal sent by kill, raise or sigqueue rather than by a
    // fault, so returning alone would not end the process; the signal stays blocked until the
    // handler returns, then the default action takes it.
    if (info == nullptr || info->si_code <= 0) ::raise(signalNumber);
}

}  // namespace

void WriteCrashReport(int signalNumber, const void* address) {
    LineBuffer line;
    if (gProgramName[0] != '\0') {
        line.Text(gProgramName);
        line.Char(' ');
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The offset fixed at installation is added to wall-clock seconds so AppendTime stays plain
    // arithmetic; milliseconds come from truncated nanoseconds.
    AppendTime(line, static_cast<int64_t>(now.tv_sec) + gUTCOffsetSeconds, now.tv_nsec / 1000000);
    line.Text(" - ERROR: System Error 0x");
    line.ShortHex(static_cast<uint64_t>(signalNumber));
    line.Text(" at memory location 0x");
    line.Pointer(address);
    Dl_info module{};
    // A null or unmatched address prints "unknown module" with a zero base address.
    const bool found = address != nullptr && ::dladdr(address, &module) != 0;
    line.Text(" (");
    line.Text(found && module.dli_fname != nullptr ? module.dli_fname : "unknown module");
    line.Text(" loaded at base address 0x");
    line.Pointer(found ? module.dli_fbase : nullptr);
    line.Text(")\n\n");
    line.WriteTo(STDERR_FILENO);
}

void InstallCrashHandler(const char* programName) {
    gProgramName[0] = '\0';
    if (programName != nullptr) {
        std::strncpy(gProgramName, programName, kProgramNameLength - 1);
        gProgramName[kProgramNameLength - 1] = '\0';
    }
    tzset();
    const time_t now = ::time(nullptr);
    tm local{};
    // tm_gmtoff is the offset in seconds east of UTC at installation; if localtime_r fails it
    // stays zero and times print as UTC.
    if (::localtime_r(&now, &local) != nullptr) gUTCOffsetSeconds = local.tm_gmtoff;

    // Kept for the process's life: the handler may run until the very end.
    static char* alternateStack = nullptr;
    // The alternate stack lets the handler run after the ordinary stack is exhausted; it is at
    // least 64 KiB, a repeated installation reuses the first allocation, and sigaltstack applies
    // only to the calling thread.
    const size_t stackSize = SIGSTKSZ > 65536 ? SIGSTKSZ : 65536;
    if (alternateStack == nullptr) alternateStack = new char[stackSize];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = stackSize;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = HandleCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kHandledSignals) ::sigaction(signalNumber, &action, nullptr);
}
