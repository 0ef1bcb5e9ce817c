// ostrel-receiver on Linux: listens on the title's socket in the user's
// receiver folder and answers every packet with one byte once it is printed.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "service/receiver_record.h"
#include "service/receiver_socket_posix.h"
#include "text/text.h"
#include "tools/receiver/receiver_output.h"

namespace {

using namespace ostrel;

// The socket file this process made, for removal on the way out (also from
// a signal handler, hence plain data).
char g_socketPath[sizeof(sockaddr_un::sun_path)];
ino_t g_socketInode = 0;

// Removes the socket file, unless another receiver has taken the name since.
void RemoveOwnSocket() {
  struct stat info {};
  if (g_socketPath[0] != '\0' && lstat(g_socketPath, &info) == 0 && info.st_ino == g_socketInode) {
    unlink(g_socketPath);
  }
}

void OnSignal(int signal) {
  RemoveOwnSocket();
  _exit(128 + signal);
}

int Fail(const char* what, int error) {
  std::fprintf(stderr, "ostrel-receiver: %s: %s\n", what, std::strerror(error));
  return 1;
}

// Binds fd to address. A socket file that nobody listens on any more is
// left over from an earlier receiver and is replaced; a live one is not.
int BindSocket(int fd, const sockaddr_un& address) {
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (bind(fd, raw, sizeof address) == 0) return 0;
  if (errno != EADDRINUSE) return errno;
  const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (probe < 0) return errno;
  const int connected = connect(probe, raw, sizeof address);
  const int connectError = errno;
  close(probe);
  if (connected == 0) return EADDRINUSE;
  if (connectError != ECONNREFUSED) return connectError;
  struct stat info {};
  if (lstat(address.sun_path, &info) != 0 || !S_ISSOCK(info.st_mode)) return EADDRINUSE;
  unlink(address.sun_path);
  return bind(fd, raw, sizeof address) == 0 ? 0 : errno;
}

// Handles one connection: one packet, printed when it is a record, then
// the answer. Returns true when the receiver should stop.
bool HandleConnection(int connection, bool untilEnd) {
  // A sender that connects and sends nothing must not stop the receiver.
  timeval limit{10, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::uint8_t buffer[kReceiverRecordSize + 1];
  ssize_t size;
  do {
    // MSG_TRUNC: the packet's real length, also when it is longer than buffer.
    size = recv(connection, buffer, sizeof buffer, MSG_TRUNC);
  } while (size < 0 && errno == EINTR);
  if (size <= 0) return false;
  bool stop = false;
  // Only a whole record is a message; any other packet is answered and ignored.
  if (static_cast<std::size_t>(size) == kReceiverRecordSize) {
    if (auto message = ParseReceiverRecord(buffer, kReceiverRecordSize)) {
      const std::string line = ReceiverJsonLine(*message);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      stop = untilEnd && message->text == u"end";
    }
  }
  send(connection, "k", 1, MSG_NOSIGNAL);
  return stop;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(FromUtf8(argv[i]));
  const auto options = ParseReceiverOptions(arguments);
  if (!options) {
    std::fputs(kReceiverUsage, stderr);
    return 2;
  }

  sockaddr_un address{};
  if (const int error = ReceiverSocketAddress(options->title, true, address); error != 0) {
    return Fail("cannot use the receiver folder", error);
  }
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listener < 0) return Fail("cannot make a socket", errno);
  if (const int error = BindSocket(listener, address); error != 0) {
    return Fail(error == EADDRINUSE ? "another receiver listens under this title" : "cannot listen", error);
  }
  std::memcpy(g_socketPath, address.sun_path, sizeof g_socketPath);
  struct stat info {};
  if (lstat(g_socketPath, &info) == 0) g_socketInode = info.st_ino;

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (listen(listener, 16) != 0) {
    const int error = errno;
    RemoveOwnSocket();
    return Fail("cannot listen", error);
  }
  std::fputs("listening\n", stderr);
  std::fflush(stderr);

  for (;;) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      const int error = errno;
      RemoveOwnSocket();
      return Fail("cannot take a message", error);
    }
    const bool stop = HandleConnection(connection, options->untilEnd);
    close(connection);
    if (stop) break;
  }
  RemoveOwnSocket();
  close(listener);
  return 0;
}
