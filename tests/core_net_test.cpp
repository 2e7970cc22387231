// Loopback sockets for real: listening, accepting, waiting, receiving and
// whole sends, including a peer that never reads and one that hangs up.
#include "core/memory.h"
#include "core/net.h"
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

TestNetOptions options_of(NetSocket s) {
    TestNetOptions options = {};
    EXPECT_TRUE(test_net_options(s, &options));
    return options;
}

bool is_nonblocking(NetSocket s) {
    return options_of(s).nonblocking;
}

bool is_cloexec(NetSocket s) {
    return !options_of(s).inherited;
}

bool has_nodelay(NetSocket s) {
    return options_of(s).nodelay;
}

// A listener with one connection: `client` from net_connect, `server` from net_accept.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        live_at_start = mem_live_blocks();
        ASSERT_TRUE(net_startup());
        listener = net_listen(0, &port);
        ASSERT_NE(listener, NET_NONE);
        ASSERT_NE(port, 0u);
        client = net_connect(port);
        ASSERT_NE(client, NET_NONE);
        net_wait(&listener, 1, 2000);
        server = net_accept(listener);
        ASSERT_NE(server, NET_NONE);
    }
    void TearDown() override {
        net_close(client);
        net_close(server);
        net_close(listener);
        EXPECT_EQ(mem_live_blocks(), live_at_start) << "blocks leaked";
    }
    // Receives until `want` bytes arrived or the peer is gone.
    std::string receive(NetSocket s, size_t want) {
        std::string got;
        std::vector<char> buffer(70000);
        double start = clock_seconds();
        while (got.size() < want && clock_seconds() - start < 5.0) {
            net_wait(&s, 1, 100);
            int64_t n = net_recv(s, buffer.data(), buffer.size());
            if (n < 0) break;
            got.append(buffer.data(), (size_t)n);
        }
        return got;
    }
    NetSocket listener = NET_NONE, client = NET_NONE, server = NET_NONE;
    uint32_t port = 0;
    int64_t live_at_start = 0;
};

TEST_F(NetTest, SocketsCarryTheRightOptions) {
    EXPECT_TRUE(is_nonblocking(listener));
    EXPECT_TRUE(is_nonblocking(server));
    EXPECT_FALSE(is_nonblocking(client)) << "the client side stays blocking";
    for (NetSocket s : {listener, server, client}) EXPECT_TRUE(is_cloexec(s));
    EXPECT_TRUE(has_nodelay(server));
    EXPECT_TRUE(has_nodelay(client));

    net_set_blocking(client, false);
    EXPECT_TRUE(is_nonblocking(client));
    net_set_blocking(client, true);
    EXPECT_FALSE(is_nonblocking(client));
}

TEST_F(NetTest, ListenerIsOnLoopbackAndItsPortCannotBeTakenTwice) {
    uint32_t host = 0, bound_port = 0;
    ASSERT_TRUE(test_net_local_address(listener, &host, &bound_port));
    EXPECT_EQ(host, k_test_loopback);
    EXPECT_EQ(bound_port, port);

    uint32_t second_port = 12345;
    EXPECT_EQ(net_listen(port, &second_port), NET_NONE);
    EXPECT_EQ(second_port, 12345u);
    EXPECT_EQ(net_listen(70000, nullptr), NET_NONE) << "not a port number";

    // Nothing else is waiting, and the listener never blocks.
    double start = clock_seconds();
    EXPECT_EQ(net_accept(listener), NET_NONE);
    EXPECT_LT(clock_seconds() - start, 1.0);
    EXPECT_EQ(net_accept(NET_NONE), NET_NONE);
}

TEST_F(NetTest, ConnectToAClosedPortFails) {
    uint32_t free_port = 0;
    NetSocket probe = net_listen(0, &free_port);
    ASSERT_NE(probe, NET_NONE);
    net_close(probe);
    EXPECT_EQ(net_connect(free_port), NET_NONE);
}

TEST_F(NetTest, RecvGivesZeroWhenIdleBytesWhenSentAndMinusOneAfterClose) {
    char buffer[64];
    EXPECT_EQ(net_recv(server, buffer, sizeof buffer), 0);

    ASSERT_TRUE(net_send_all(client, "hello\n", 6));
    EXPECT_EQ(receive(server, 6), "hello\n");
    EXPECT_EQ(net_recv(server, buffer, sizeof buffer), 0);

    net_close(client);
    client = NET_NONE;
    net_wait(&server, 1, 2000);
    EXPECT_EQ(net_recv(server, buffer, sizeof buffer), -1);
    EXPECT_EQ(net_recv(NET_NONE, buffer, sizeof buffer), -1);
}

TEST_F(NetTest, WaitWithNoSocketsReturnsAtOnce) {
    NetSocket none[3] = {NET_NONE, NET_NONE, NET_NONE};
    double start = clock_seconds();
    net_wait(none, 3, 5000);
    net_wait(nullptr, 0, 5000);
    net_wait(none, 0, 5000);
    EXPECT_LT(clock_seconds() - start, 1.0);
}

TEST_F(NetTest, WaitWakesForDataAndForNewConnections) {
    // Many copies of an idle socket count once, so a readable socket after
    // them is still in the set.
    std::vector<NetSocket> sockets(100, server);
    sockets[3] = NET_NONE;
    sockets.push_back(client);
    ASSERT_TRUE(net_send_all(server, "x", 1));
    double start = clock_seconds();
    net_wait(sockets.data(), (int32_t)sockets.size(), 5000);
    EXPECT_LT(clock_seconds() - start, 2.0);

    NetSocket other = net_connect(port);
    ASSERT_NE(other, NET_NONE);
    start = clock_seconds();
    net_wait(&listener, 1, 5000);
    EXPECT_LT(clock_seconds() - start, 2.0);
    NetSocket accepted = net_accept(listener);
    EXPECT_NE(accepted, NET_NONE);
    net_close(accepted);
    net_close(other);
}

TEST_F(NetTest, WaitWithNothingReadableWaitsForItsTime) {
    double start = clock_seconds();
    net_wait(&server, 1, 150);
    EXPECT_GE(clock_seconds() - start, 0.14);
}

// The server reads only what the wait names, so a readable socket named
// idle would leave its request unanswered until something else wakes it.
TEST_F(NetTest, WaitReadyNamesTheReadableSockets) {
    std::vector<NetSocket> sockets = {listener, server, NET_NONE, client};
    bool ready[4] = {true, true, true, true};
    EXPECT_EQ(net_wait_ready(sockets.data(), 4, 0, ready), 0);
    EXPECT_FALSE(ready[0] || ready[1] || ready[2] || ready[3]);

    ASSERT_TRUE(net_send_all(client, "x", 1));
    EXPECT_EQ(net_wait_ready(sockets.data(), 4, 2000, ready), 1);
    EXPECT_TRUE(ready[1]);
    EXPECT_FALSE(ready[0] || ready[2] || ready[3]);

    // A waiting connection makes the listener ready; a hang-up, its peer.
    NetSocket other = net_connect(port);
    ASSERT_NE(other, NET_NONE);
    net_close(client);
    client = NET_NONE;
    double start = clock_seconds();
    while (net_wait_ready(sockets.data(), 2, 100, ready) < 2 && clock_seconds() - start < 2.0) {
    }
    EXPECT_TRUE(ready[0] && ready[1]);
    net_close(other);

    // A copy of a watched socket gets that socket's answer; sockets past the
    // 64 watched can't be told about, so they count as ready.
    std::vector<NetSocket> many;
    for (int i = 0; i < 65; i++) many.push_back(net_listen(0, nullptr));
    many.insert(many.begin(), {server, server});
    bool flags[67] = {};
    ASSERT_EQ(many.size(), sizeof flags);
    net_wait_ready(many.data(), (int32_t)many.size(), 0, flags);
    EXPECT_TRUE(flags[0] && flags[1]);
    for (size_t i = 2; i < 65; i++) EXPECT_FALSE(flags[i]) << i;
    EXPECT_TRUE(flags[65] && flags[66]);
    for (size_t i = 2; i < many.size(); i++) net_close(many[i]);
}

TEST_F(NetTest, LargeSendArrivesWhole) {
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 7 + i / 65536);
    std::string got;
    // The reader runs beside the sender since the message may not fit the
    // system's buffers.
    std::thread reader([&] { got = receive(client, bytes.size()); });
    bool sent = net_send_all(server, bytes.data(), bytes.size());
    reader.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(net_send_all(server, nullptr, 0));
    EXPECT_TRUE(net_send_all(NET_NONE, nullptr, 0)) << "nothing to send succeeds at once";
}

TEST_F(NetTest, SendToAPeerThatHungUpFailsWithoutKillingUs) {
    net_close(client);
    client = NET_NONE;
    std::vector<char> bytes(1 << 20, 'z');
    bool sent = true;
    for (int attempt = 0; attempt < 20 && sent; attempt++) {
        sent = net_send_all(server, bytes.data(), bytes.size());
        sleep_ms(10);
    }
    EXPECT_FALSE(sent);
}

TEST_F(NetTest, SendToAPeerThatNeverReadsGivesUpAfterTenSeconds) {
    // Small system buffers fill quickly; the rest must time out.
    test_net_shrink_buffers(server, client, 4096);
    std::vector<char> bytes(32 << 20, 'q');
    double start = clock_seconds();
    EXPECT_FALSE(net_send_all(server, bytes.data(), bytes.size()));
    double spent = clock_seconds() - start;
    EXPECT_GE(spent, 9.9);
    EXPECT_LT(spent, 12.0);
}

} // namespace
