// The public tickets of a site folder as queues of the test model: one queue per public
// ticket, "/TaskType/TicketName", whose parameter set is made from the ticket per request.
#pragma once

#include <filesystem>
#include <string>

namespace SOAPTest {
class TestService;
}

// Adds the queues; false (with `error`) when the folder or a public ticket cannot be read.
bool AddSiteQueues(SOAPTest::TestService& service, const std::filesystem::path& site,
                   std::string& error);
