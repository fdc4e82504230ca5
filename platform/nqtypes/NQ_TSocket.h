// Host facts of the socket layer.
#pragma once

#include <nqtypes/NQ_TString.h>

class NQ_TSocket {
public:
    // The local host's name; with `fullyQualified` the canonical name when the
    // resolver knows one (else the plain name).
    static NQ_TString HostName(bool fullyQualified = false);
};
