#pragma once

namespace KelNet {
class TCPSocket;
}

namespace KelNet::Detail {

// A receive that meets the peer's close still throws SocketPeerDisconnectedException but
// leaves the socket open, so that an answer can go to a peer that only shut down its sending
// side. The server sets this on accepted sockets; the owner closes them.
void KeepOpenOnPeerClose(TCPSocket& socket);

// The system's descriptor of the socket, -1 when it has none; the socket keeps owning it.
int NativeHandle(TCPSocket& socket);

}  // namespace KelNet::Detail
