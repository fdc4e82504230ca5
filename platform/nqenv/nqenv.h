// The process environment of a server: what it needs before any socket or file is opened.
#pragma once

// Ignores SIGPIPE (a peer that goes away turns writes into errors, not process ends) and raises
// the soft limit of open files to the hard limit. Safe to call more than once.
void NQ_EnvironmentSetup();
