// The preferences text lives in KelSys; this name stays until its last includer moves.
#pragma once

#include <KelSys/PreferencesStream.h>
