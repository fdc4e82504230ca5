// The frame of a test-server program over the test model (soap-testserver, the server's test
// host): options, seed, control channel, idle purge, the first and last output lines and the
// stop on SIGTERM or SIGINT (see README.md). A program adds its own parts through the hooks.
#pragma once

#include "TestService.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace SOAPTest {

struct TestServerProgram {
    // Starts the output lines ("<name>: listening on ...", "<name>: stopped ...").
    std::string name;
    // The program's own options, for the usage line.
    std::string usage;
    // Takes a program option at argv[i] (advancing i past its value); false when it is not
    // one of the program's.
    std::function<bool(int& i, int argc, char** argv)> parseOption;
    // Called once after the options; the rights installed in place of the test rights (the
    // job service owns them), or null to keep the test rights. Throws to refuse the start.
    std::function<Vessa::SOAPAccessRights*()> makeRights;
    // Called once after the rights; the database installed in place of the test database
    // (owned by the program, outliving the service), or null to keep the test database.
    // Throws to refuse the start.
    std::function<Vessa::Database*()> makeDatabase;
    // Called once after the database; the parameter assistant installed with it in place of
    // the test one (owned by the program, outliving the service), or null to keep
    // --assistant's choice. Throws to refuse the start.
    std::function<KelTrackParametersAccessor*()> makeAccessor;
    // With a database from makeDatabase: the data folders served in place of the service's
    // own, when set.
    std::function<std::vector<KelSys::FileSpecURL>()> dataFolders;
    // Called once after the seed is loaded; false (with `error`) refuses the start.
    std::function<bool(TestService&, std::string& error)> prepare;
    // Answers a control command the frame should not handle itself, or nothing.
    std::function<std::optional<nlohmann::json>(TestService&, const nlohmann::json&)> control;
    // What the last line says in brackets, asked after the contexts were dropped; by default
    // the test rights' login and logout counts.
    std::function<std::string(TestService&)> stopSummary;
};

// Runs the program until SIGTERM or SIGINT; answers its exit code (0, 1 failed start, 2 bad
// options).
int RunTestServerProgram(const TestServerProgram& program, int argc, char** argv);

}  // namespace SOAPTest
