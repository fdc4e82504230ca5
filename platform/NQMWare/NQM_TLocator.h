// The service locator, hostable by any process: services register their name
// and port on a connection they keep open; the name goes when that connection
// drops. "Locate"(name[, uint16, uint8]) answers {"Host", "Port"} for a
// registered name and throws NQ_EException otherwise. A later registration of
// the same name replaces an earlier one.
#pragma once

#include <nqtypes/NQ_TDict.h>

#include <cstdint>
#include <memory>

class NQM_TLocator {
public:
    // Listens on 127.0.0.1:`port` (0: a free port) and serves on its own
    // thread. Throws NQ_EException when the port cannot be bound.
    explicit NQM_TLocator(uint16_t port);
    ~NQM_TLocator();
    NQM_TLocator(const NQM_TLocator&) = delete;
    NQM_TLocator& operator=(const NQM_TLocator&) = delete;

    uint16_t Port() const;
    // Registered names to {"Host", "Port"}.
    NQ_TDict Services() const;

private:
    class Impl;
    std::unique_ptr<Impl> mImpl;
};
