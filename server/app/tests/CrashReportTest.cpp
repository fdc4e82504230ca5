// A forked child installs the handler and faults; the parent reads what it wrote.
#include <app/CrashReport.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {

// What the child wrote to stderr and its wait status. When the pipe cannot be made, both stay
// empty and zero, so the WIFSIGNALED assertions fail rather than pass.
struct Outcome {
    std::string stderrText;
    int status = 0;
};

__attribute__((noinline)) void WriteToBadAddress() {
    // Not null (the undefined-behaviour checker would stop first), never mapped either.
    // Read through a volatile so that the compiler cannot see the address it writes to.
    const volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// The child sends its stderr into the pipe and runs the fault. The parent closes its own write end
// before reading. Otherwise read would never see end-of-file and would block after the child dies.
// It then reads to the end and reaps the child with waitpid.
Outcome RunChild(void (*fault)(), const char* programName) {
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0) return {};
    const pid_t child = ::fork();
    // Only the child gets 0 from fork. Its _exit(0) is reached only when the fault returns, and
    // that normal exit fails every test's WIFSIGNALED check.
    if (child == 0) {
        ::dup2(pipeFDs[1], STDERR_FILENO);
        ::close(pipeFDs[0]);
        ::close(pipeFDs[1]);
        InstallCrashHandler(programName);
        fault();
        ::_exit(0);
    }
    ::close(pipeFDs[1]);
    Outcome outcome;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFDs[0], buffer, sizeof buffer)) > 0)
        outcome.stderrText.append(buffer, n);
    ::close(pipeFDs[0]);
    ::waitpid(child, &outcome.status, 0);
    return outcome;
}

// The expected code is the signal number in hex: SIGSEGV is 11, written "b"; SIGABRT is 6 and
// SIGFPE is 8.
struct Case {
    const char* name;
    void (*fault)();
    int signalNumber;
    const char* code;
};

class CrashReportTest : public ::testing::TestWithParam<Case> {};

// The handler writes its line and the child still ends by the same signal, not by an exit.
TEST_P(CrashReportTest, TheChildWritesOneCrashLineAndDiesByItsSignal) {
    const Case& c = GetParam();
    const Outcome outcome = RunChild(c.fault, "DovelServer");

    ASSERT_TRUE(WIFSIGNALED(outcome.status)) << outcome.stderrText;
    EXPECT_EQ(WTERMSIG(outcome.status), c.signalNumber);

    // The line is the program name, a day, month and time to the millisecond, the code, a 16-digit
    // address, the module name captured as group 1 and its base address. It ends with a blank
    // line.
    const std::regex line(std::string(R"(DovelServer \d\d [A-Z][a-z]{2} \d\d:\d\d:\d\d\.\d{3} - )"
                                      R"(ERROR: System Error 0x)") +
                          c.code +
                          R"( at memory location 0x[0-9A-F]{16} \((.+) loaded at base address )"
                          R"(0x[0-9A-F]{16}\)\n\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(outcome.stderrText, match, line)) << outcome.stderrText;
    // Group 1 must name a real module, not the handler's fallback text.
    EXPECT_NE(match[1].str(), "unknown module");
    // Exactly one crash line.
    EXPECT_EQ(outcome.stderrText.find("System Error", match.position(0) + match.length(0)),
              std::string::npos)
        << outcome.stderrText;
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashReportTest,
                         ::testing::Values(Case{"Segv", WriteToBadAddress, SIGSEGV, "b"},
                                           Case{"Abort", [] { std::abort(); }, SIGABRT, "6"},
                                           Case{"Fpe", [] { ::raise(SIGFPE); }, SIGFPE, "8"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(CrashReport, TheFaultingModuleIsNamed) {
    const Outcome outcome = RunChild(WriteToBadAddress, "DovelServer");
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    // The fault lies in this test program.
    EXPECT_NE(outcome.stderrText.find("dovelapp_crash_test loaded at base address 0x"),
              std::string::npos)
        << outcome.stderrText;
}

// With a null name, the ^ anchor shows that nothing comes before the time in the child's stderr.
TEST(CrashReport, WithoutAProgramNameTheLineStartsWithTheTime) {
    const Outcome outcome = RunChild([] { std::abort(); }, nullptr);
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_TRUE(std::regex_search(
        outcome.stderrText, std::regex(R"(^\d\d [A-Z][a-z]{2} \d\d:\d\d:\d\d\.\d{3} - ERROR)")))
        << outcome.stderrText;
}

}  // namespace
