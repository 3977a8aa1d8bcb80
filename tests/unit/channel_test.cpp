/*
 * Checks a channel from both ends: the order of delivery, how an empty queue differs from a
 * disconnected one, and when undelivered messages are destroyed. Tests that need one side gone
 * move its handle into a scope that closes, because the test's own variable lives until the test
 * returns. The first four tests run on one thread, so every result is fixed by the order of the
 * calls. The last two receive from worker threads and rely on the senders' destruction to end the
 * stream.
 */
#include "core/src/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tessavane::core;

namespace {

// Counts the live instances, to see where messages are destroyed.
struct Tracked {
    explicit Tracked(std::shared_ptr<std::atomic<int>> live, int value = 0) : live(std::move(live)), value(value) {
        // The parameter of the same name has been moved from and is null here, so the member must
        // be named through this.
        ++*this->live;
    }
    // Copies the pointer instead of moving it: the source's destructor still decrements through
    // its own, which keeps the count balanced.
    Tracked(Tracked&& other) noexcept : live(other.live), value(other.value) { ++*live; }
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked() { --*live; }
    std::shared_ptr<std::atomic<int>> live;
    int value;
};

TEST(Channel, DeliversInOrderAndTellsEmptyFromDisconnected) {
    auto [sender, receiver] = Channel<std::string>::create();
    EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::Empty));
    EXPECT_TRUE(sender.send("one"));
    EXPECT_TRUE(sender.send("two"));
    {
        Sender<std::string> dropped = std::move(sender);
        EXPECT_FALSE(sender.send("from a moved-from sender"));
    }
    // Queued messages are still delivered after every sender is gone.
    EXPECT_EQ(receiver.try_recv(), "one");
    EXPECT_EQ(receiver.try_recv(), "two");
    EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::Disconnected));
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, CopiedSendersKeepTheChannelOpen) {
    auto [sender, receiver] = Channel<int>::create();
    auto copy = std::make_unique<Sender<int>>(sender);
    { Sender<int> gone = std::move(sender); }
    EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::Empty));
    EXPECT_TRUE(copy->send(7));
    copy.reset();
    EXPECT_EQ(receiver.try_recv(), 7);
    EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::Disconnected));
}

TEST(Channel, SendToDroppedReceiverFailsAndDestroysTheMessage) {
    auto live = std::make_shared<std::atomic<int>>(0);
    auto channel = Channel<Tracked>::create();
    Sender<Tracked> sender = std::move(channel.sender);
    {
        Receiver<Tracked> receiver = std::move(channel.receiver);
        EXPECT_TRUE(sender.send(Tracked(live, 1)));
        // The temporary passed to send has died by now, so the count covers just the instance in
        // the queue.
        EXPECT_EQ(*live, 1);  // queued
    }
    EXPECT_EQ(*live, 0);  // queued messages went with the receiver
    EXPECT_FALSE(sender.send(Tracked(live, 2)));
    EXPECT_EQ(*live, 0);  // the refused message is already destroyed
}

TEST(Channel, MovedFromReceiverReportsDisconnected) {
    auto [sender, receiver] = Channel<int>::create();
    Receiver<int> other = std::move(receiver);
    EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::Disconnected));
    EXPECT_TRUE(sender.send(3));
    EXPECT_EQ(other.try_recv(), 3);
}

TEST(Channel, BlockingReceiveWaitsForAWorker) {
    auto [sender, receiver] = Channel<std::vector<int>>::create();
    // The thread owns the sender, so the channel disconnects when its function ends. It touches
    // nothing of the test's stack and can be detached.
    std::thread([sender = std::move(sender)]() mutable {
        for (int i = 0; i < 1000; ++i) sender.send({i, i * 2});
    }).detach();
    for (int i = 0; i < 1000; ++i) {
        const auto message = receiver.recv();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(*message, (std::vector<int>{i, i * 2}));
    }
    EXPECT_EQ(receiver.recv(), std::nullopt);  // the worker's sender is gone
}

TEST(Channel, ManySendersFromThreads) {
    auto [sender, receiver] = Channel<int>::create();
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([copy = sender, t]() mutable {
            // With i below 1000 the value carries both parts: 2037 is message 37 of sender 2.
            for (int i = 0; i < 500; ++i) copy.send(t * 1000 + i);
        });
    }
    { Sender<int> gone = std::move(sender); }
    // Starts below 0 so that each sender's first message, number 0, passes the greater-than check.
    std::vector<int> last(4, -1);
    int received = 0;
    // Ends once the four copies are gone and the queue is drained. Were the original sender still
    // alive, recv would block forever after the last value.
    while (auto value = receiver.recv()) {
        const int t = *value / 1000;
        EXPECT_GT(*value % 1000, last[t]);  // per-sender order holds
        last[t] = *value % 1000;
        ++received;
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(received, 2000);
}

}  // namespace
