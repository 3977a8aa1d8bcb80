#pragma once
// An unbounded channel that carries the results of background jobs from a worker thread to the
// thread that polls for them.
//
//   auto [sender, receiver] = Channel<Result>::create();
//   std::thread([sender = std::move(sender)]() mutable { sender.send(work()); }).detach();
//   ... later, once a frame:  auto got = receiver.try_recv();
//
// - Unbounded: send never blocks.
// - The receiver tells an empty channel (RecvError::Empty: senders still alive) from a closed one
//   (RecvError::Disconnected: every sender is gone and every message has been taken).
// - Dropping the receiver cancels: a later send fails (returns false) and the message is destroyed
//   on the sending thread; messages still queued are destroyed with the receiver.
// Senders may be copied (each copy keeps the channel open); all operations are thread safe.
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessavane::core {

enum class RecvError { Empty, Disconnected };

namespace channel_detail {
template <typename T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace channel_detail

template <typename T>
class Sender;
template <typename T>
class Receiver;

template <typename T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;

    // A new channel with one sender and its receiver.
    static Channel create();
};

template <typename T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues the message for the receiver. When the receiver is gone, returns false and the
    // message is destroyed here, before send returns. A moved-from sender also returns false.
    bool send(T message) {
        if (!state_) return false;
        {
            std::unique_lock lock(state_->mutex);
            if (state_->receiver_alive) {
                state_->queue.push_back(std::move(message));
                lock.unlock();
                state_->ready.notify_one();
                return true;
            }
        }
        // Destroyed outside the lock: a message may own things that take locks of their own.
        { [[maybe_unused]] T discarded = std::move(message); }
        return false;
    }

private:
    friend struct Channel<T>;
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The oldest message without waiting; Empty while senders remain and nothing is queued,
    // Disconnected when nothing is queued and every sender is gone (or this receiver was moved).
    std::expected<T, RecvError> try_recv() {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::lock_guard lock(state_->mutex);
        if (!state_->queue.empty()) {
            T message = std::move(state_->queue.front());
            state_->queue.pop_front();
            return message;
        }
        return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }

    // Waits for the oldest message; none once the channel is empty and every sender is gone.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::nullopt;
        T message = std::move(state_->queue.front());
        state_->queue.pop_front();
        return message;
    }

private:
    friend struct Channel<T>;
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    void close() {
        if (!state_) return;
        std::deque<T> pending;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            pending.swap(state_->queue);
        }
        state_.reset();
        // `pending` is destroyed here, outside the lock.
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
Channel<T> Channel<T>::create() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return Channel{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tessavane::core
