// Makes the connections of the FTP hot folder; supplied by whoever creates the processor.
#pragma once

#include <KelNet/FTPConnection.h>

#include <cstdint>
#include <memory>

namespace KelNet {

class FTPConnectionFactory {
public:
    virtual ~FTPConnectionFactory() = default;
    // A new connection, not yet connected, for `notifier` (may be null) and `timeout` (ms).
    virtual std::shared_ptr<FTPConnection> CreateConnection(FTPNotifier* notifier,
                                                            std::uint32_t timeout) = 0;
};

}  // namespace KelNet
