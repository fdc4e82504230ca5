/*
 * Tests TCPGenericStream and TCPStreamBuffer over a socket pair that Pair() connects. The tests
 * check that buffered output reaches the peer on flush or on destruction. They check that a closed
 * peer surfaces as SocketPeerDisconnectedException. They check that a wide character split across
 * two sends is rebuilt, and that the client stream opens its own connection. Reads on the far side
 * pass a timeout, so a peer that never answers fails the test instead of blocking it.
 */
#include <KelNet/Exception.h>
#include <KelNet/TCPStream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>

using namespace KelNet;

namespace {

using SocketPtr = std::unique_ptr<TCPSocket>;

std::pair<SocketPtr, SocketPtr> Pair() {
    SocketPtr a(TCPSocket::CreateSocket());
    SocketPtr b(TCPSocket::CreateSocket());
    a->ConnectPair(*b);
    return {std::move(a), std::move(b)};
}

// Collects bytes until Receive returns zero or reports a disconnect, so the caller gets the whole
// stream either way. Each receive waits at most 5000 ms.
std::string ReadUntilClosed(TCPSocket& socket) {
    std::string got;
    char buffer[8192];
    try {
        for (;;) {
            const std::size_t n = socket.Receive(buffer, sizeof(buffer), 5000, false);
            if (n == 0) break;
            got.append(buffer, n);
        }
    } catch (const SocketPeerDisconnectedException&) {
    }
    return got;
}

TEST(TCPStreamTest, WritesEverythingByDestruction) {
    auto [a, b] = Pair();
    // Reads on another thread so the receive runs while the stream's destructor is sending.
    auto reader = std::async(std::launch::async, [&b = b] { return ReadUntilClosed(*b); });
    std::string data(10000, 'q');
    // Distinct first and last bytes expose a lost head or tail of the data.
    data[0] = 'A';
    data[9999] = 'Z';
    {
        TCPGenericStream<char> stream(*a, true);
        stream << data;
    }
    EXPECT_EQ(reader.get(), data);
}

TEST(TCPStreamTest, DestructorSkipsSendWhenNotConnected) {
    auto [a, b] = Pair();
    {
        TCPGenericStream<char> stream(*a, false);
        stream << "pending";
        // The socket closes while "pending" is still buffered, so the destructor must not send,
        // and the peer sees only the disconnect.
        a->Close(false);
    }
    char buffer[16];
    EXPECT_THROW(b->ReceiveAll(buffer, 1, 1000, false), SocketPeerDisconnectedException);
}

TEST(TCPStreamTest, ReadingFromClosedPeerThrowsSocketException) {
    auto [a, b] = Pair();
    b->SendAll("word ", 5, 1000);
    b->Close(false);
    TCPGenericStream<char> stream(*a, false);
    std::string word;
    stream >> word;
    EXPECT_EQ(word, "word");
    // The first extraction stops at the space. The next one reaches the closed peer, and the
    // exception leaves operator>> instead of just setting a stream flag.
    EXPECT_THROW(stream >> word, SocketPeerDisconnectedException);
}

TEST(TCPStreamTest, FailedFlushIsReportedAndNotRepeated) {
    auto [a, b] = Pair();
    // Destroying b closes the peer, so the 1 MiB writes eventually fail. Leaving the block then
    // destroys the stream after that failure, which must not raise a second error.
    b.reset();
    std::string data(1 << 20, 'x');
    bool raised = false;
    {
        TCPGenericStream<char> stream(*a, false);
        try {
            for (int i = 0; i < 20; ++i) {
                stream << data;
                stream.flush();
            }
        } catch (const SocketException&) {
            raised = true;
        }
    }
    EXPECT_TRUE(raised);
}

TEST(TCPStreamTest, WideStreamCarriesPartialCharacters) {
    auto [a, b] = Pair();
    TCPGenericStream<wchar_t> stream(*a, false);
    const wchar_t chars[2] = {L'\x12345', L'x'};
    const char* bytes = reinterpret_cast<const char*>(chars);
    // One whole character and part of the next.
    b->SendAll(bytes, sizeof(wchar_t) + 1, 1000);
    // get() returns a character only once all of its bytes have arrived. The one extra byte waits
    // for the rest, sent below.
    EXPECT_EQ(stream.get(), chars[0]);
    b->SendAll(bytes + sizeof(wchar_t) + 1, sizeof(wchar_t) - 1, 1000);
    EXPECT_EQ(stream.get(), chars[1]);
    stream << L"ab";
    stream.flush();
    wchar_t back[2];
    b->ReceiveAll(back, sizeof(back), 1000, false);
    EXPECT_EQ(std::wstring(back, 2), L"ab");
}

TEST(TCPStreamTest, SetbufAfterFirstReadChangesNothing) {
    auto [a, b] = Pair();
    TCPStreamBuffer<char> buffer(*a, false, 16);
    b->SendAll("xy", 2, 1000);
    EXPECT_EQ(buffer.sgetc(), 'x');
    char own[4];
    // pubsetbuf still returns the buffer. The 'x' and 'y' already read in are nevertheless served
    // from the internal buffer.
    EXPECT_EQ(buffer.pubsetbuf(own, 4), &buffer);
    EXPECT_EQ(buffer.sbumpc(), 'x');
    EXPECT_EQ(buffer.sbumpc(), 'y');
}

TEST(TCPStreamTest, ClientStreamConnectsAndOwnsItsSocket) {
    SocketPtr listener(TCPSocket::CreateSocket());
    listener->Bind(true);
    listener->Listen(1);
    InternetAddress address;
    listener->GetLocalAddress(address);
    std::string served;
    {
        // The constructor connects, and Accept can follow because the listen backlog of 1 holds
        // the pending connection.
        TCPGenericClientStream<char> client("127.0.0.1", address.GetHostPort(), 1000);
        EXPECT_TRUE(client.GetSocket().IsConnected());
        SocketPtr peer(listener->Accept());
        // 42 is written as text, so the peer reads exactly the seven bytes "hello42".
        client << "hello" << 42;
        client.flush();
        char buffer[7];
        peer->ReceiveAll(buffer, 7, 1000, false);
        served.assign(buffer, 7);
    }
    EXPECT_EQ(served, "hello42");
}

}  // namespace
