// The demo installation in-process (CoreSim) with the demo's localisation databases.
#pragma once

#include "CoreSim.h"

#include <tickets/DV_TTagwell.h>

#include <cstdlib>
#include <string>

namespace TicketTest {

inline int RunWithDemoInstallation(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* source = std::getenv("DOVEL_SOURCE_DIR"))
        ::setenv("NQ_DAT_LOCALE", (std::string(source) + "/site/demo/locale").c_str(), 1);
    ::testing::AddGlobalTestEnvironment(new CoreTest::CoreSim());
    return RUN_ALL_TESTS();
}

inline std::u16string U(const char* utf8) {
    return NQ_TString(utf8).U16();
}

}  // namespace TicketTest
