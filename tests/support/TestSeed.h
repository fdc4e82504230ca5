// Seeds and changes the test model from JSON (the seed file and the control channel of
// soap-testserver); the format is described in README.md.
#pragma once

#include "TestService.h"

#include <nlohmann/json.hpp>

#include <string>

namespace SOAPTest {

// Applies the fields present in `fields` (unknown names are refused with an error text).
bool ApplyJobFields(TestJobData& data, const nlohmann::json& fields, std::string& error);
bool ApplyQueueFields(TestQueueData& data, const nlohmann::json& fields, std::string& error);
bool ApplyUser(TestAccessRights& rights, const nlohmann::json& user, std::string& error);

// Users, super-user ClientID, queues and jobs of a seed document.
bool ApplySeed(TestService& service, const nlohmann::json& seed, std::string& error);
bool LoadSeedFile(TestService& service, const std::string& path, std::string& error);

}  // namespace SOAPTest
