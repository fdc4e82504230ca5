// The crash line: one line on standard error for a fault that nothing handled, then the
// signal's default action (the process ends by that signal).
#pragma once

// Sets the program name that starts the line (copied; null leaves it out) and installs the
// handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack of the calling
// thread, so a stack overflow there is still reported.
void InstallCrashHandler(const char* programName);

// Writes the line for a signal at an address; async-signal-safe. The module is the one that
// holds the address, found with dladdr.
void WriteCrashReport(int signalNumber, const void* address);
