// The receiver on Linux: a Unix-domain socket (SOCK_SEQPACKET, so that one
// record is one packet) in the user's receiver folder, named after the
// title. One connection per message: connect is the lookup, the record is
// the message, and the receiver's one-byte answer says it has handled it.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "service/receiver_channel.h"
#include "service/receiver_socket_posix.h"

namespace ostrel {

namespace {

using Clock = std::chrono::steady_clock;

// Sets both socket time limits to what is left until deadline; false when
// nothing is left.
bool LimitTo(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(left.count() / 1000000);
  limit.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
  return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

class SocketEndpoint : public ReceiverEndpoint {
 public:
  SocketEndpoint(int fd, Clock::time_point deadline, SendPatience& patience)
      : fd_(fd), deadline_(deadline), patience_(patience) {}
  ~SocketEndpoint() override {
    if (fd_ >= 0) close(fd_);
  }

  void Send(const ReceiverRecord& record) override { patience_.Answered(Handed(record)); }

 private:
  // True when the receiver took the record and answered within the limit;
  // a receiver that went away (a failed send, its end) is not a stalled one.
  bool Handed(const ReceiverRecord& record) {
    if (fd_ < 0 || !LimitTo(fd_, deadline_)) return false;
    ssize_t sent;
    do {
      sent = send(fd_, record.data(), record.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR && LimitTo(fd_, deadline_));
    if (sent != static_cast<ssize_t>(record.size())) return !TimedOut(sent);
    // Wait for the answer (or the receiver's end, or the limit).
    char answer = 0;
    ssize_t got;
    do {
      got = recv(fd_, &answer, 1, 0);
    } while (got < 0 && errno == EINTR && LimitTo(fd_, deadline_));
    return !TimedOut(got);
  }

  static bool TimedOut(ssize_t result) {
    return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }

  int fd_;
  Clock::time_point deadline_;
  SendPatience& patience_;
};

class SocketChannel : public ReceiverChannel {
 public:
  explicit SocketChannel(std::chrono::milliseconds limit) : patience_(limit) {}

  ReceiverLookup Find(std::u16string_view title) override {
    ReceiverLookup lookup;
    sockaddr_un address{};
    if (const int error = ReceiverSocketAddress(title, false, address); error != 0) {
      lookup.error = static_cast<std::uint32_t>(error);
      return lookup;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lookup.error = static_cast<std::uint32_t>(errno);
      return lookup;
    }
    // The whole message, connect included, gets one time limit.
    const Clock::time_point deadline = Clock::now() + patience_.next();
    int result = -1;
    if (LimitTo(fd, deadline)) {
      do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      } while (result != 0 && errno == EINTR && LimitTo(fd, deadline));
    } else {
      errno = ETIMEDOUT;
    }
    if (result == 0) {
      lookup.endpoint = std::make_unique<SocketEndpoint>(fd, deadline, patience_);
    } else if (errno == EAGAIN || errno == ETIMEDOUT) {
      // Someone listens but does not take the connection in time: found,
      // but the message cannot be handed over.
      close(fd);
      lookup.endpoint = std::make_unique<SocketEndpoint>(-1, deadline, patience_);
    } else {
      // Nobody listens (ENOENT, ECONNREFUSED, ...): not found.
      lookup.error = static_cast<std::uint32_t>(errno);
      close(fd);
    }
    return lookup;
  }

 private:
  SendPatience patience_;  // for the whole job: one channel serves it
};

}  // namespace

std::unique_ptr<ReceiverChannel> MakeSystemReceiverChannel(std::chrono::milliseconds limit) {
  return std::make_unique<SocketChannel>(limit);
}

}  // namespace ostrel
