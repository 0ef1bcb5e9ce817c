#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "service/receiver_channel.h"
#include "service/receiver_record.h"
#include "service/receiver_socket_posix.h"
#include "test_support/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Points XDG_RUNTIME_DIR at a temporary folder for the test's life.
class RuntimeDir {
 public:
  RuntimeDir() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  ~RuntimeDir() {
    if (old_) setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

// A socket bound and listening under title, as a receiver would have it.
int Listen(std::u16string_view title) {
  sockaddr_un address{};
  EXPECT_EQ(ReceiverSocketAddress(title, true, address), 0);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  return fd;
}

TEST(ReceiverSocketFolderTest, RuntimeFolderWhenItExistsElseTmp) {
  TempDir dir;
  const std::string tmp = "/tmp/ostrel-" + std::to_string(geteuid());
  EXPECT_EQ(ReceiverSocketFolder(dir.path().c_str()), dir.path().string() + "/ostrel");
  EXPECT_EQ(ReceiverSocketFolder(nullptr), tmp);
  EXPECT_EQ(ReceiverSocketFolder(""), tmp);
  EXPECT_EQ(ReceiverSocketFolder("relative/dir"), tmp);
  EXPECT_EQ(ReceiverSocketFolder((dir.path() / "missing").c_str()), tmp);
}

TEST(ReceiverSocketFolderTest, OnlyAPrivateFolderOfTheUserIsAccepted) {
  TempDir dir;
  const std::string made = (dir / "made").string();
  EXPECT_EQ(PrepareReceiverSocketFolder(made, false), ENOENT);
  ASSERT_EQ(PrepareReceiverSocketFolder(made, true), 0);
  struct stat info {};
  ASSERT_EQ(stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(PrepareReceiverSocketFolder(made, true), 0);  // already there

  const std::string open = (dir / "open").string();
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  EXPECT_EQ(PrepareReceiverSocketFolder(open, true), EACCES);

  const std::string link = (dir / "link").string();
  ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
  EXPECT_EQ(PrepareReceiverSocketFolder(link, true), ENOTDIR);

  const std::string file = (dir / "file").string();
  testing::WriteFileBytes(file, "x");
  EXPECT_EQ(PrepareReceiverSocketFolder(file, true), ENOTDIR);
}

TEST(ReceiverSocketAddressTest, PathTooLongForASocketIsRefused) {
  RuntimeDir runtime;
  std::filesystem::path deep = runtime.path() / std::string(100, 'd');
  std::filesystem::create_directories(deep);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  sockaddr_un address{};
  EXPECT_EQ(ReceiverSocketAddress(u"Receiver", true, address), ENAMETOOLONG);
}

TEST(SocketChannelTest, NobodyListeningIsNotFoundWithTheConnectError) {
  RuntimeDir runtime;
  auto channel = MakeSystemReceiverChannel(1s);
  // The folder does not even exist yet.
  ReceiverLookup lookup = channel->Find(u"Receiver");
  EXPECT_FALSE(lookup.endpoint);
  EXPECT_EQ(lookup.error, static_cast<std::uint32_t>(ENOENT));

  // A socket left behind by a receiver that has gone.
  const int fd = Listen(u"Receiver");
  close(fd);
  lookup = channel->Find(u"Receiver");
  EXPECT_FALSE(lookup.endpoint);
  EXPECT_EQ(lookup.error, static_cast<std::uint32_t>(ECONNREFUSED));

  // Another title's receiver is not this one's.
  const int other = Listen(u"Other");
  lookup = channel->Find(u"Receiver");
  EXPECT_FALSE(lookup.endpoint);
  close(other);
}

TEST(SocketChannelTest, RecordArrivesAsOnePacketAndSendWaitsForTheAnswer) {
  RuntimeDir runtime;
  const int listener = Listen(u"Receiver");
  std::optional<ReceiverMessage> got;
  ssize_t size = 0;
  std::atomic<bool> answered{false};
  std::thread receiver([&] {
    const int conn = accept(listener, nullptr, nullptr);
    std::uint8_t buffer[4096];
    size = recv(conn, buffer, sizeof buffer, 0);
    got = ParseReceiverRecord(buffer, static_cast<std::size_t>(size));
    std::this_thread::sleep_for(100ms);  // handling takes a moment
    answered = true;
    send(conn, "k", 1, MSG_NOSIGNAL);
    close(conn);
  });
  auto channel = MakeSystemReceiverChannel(5s);
  ReceiverLookup lookup = channel->Find(u"Receiver");
  ASSERT_TRUE(lookup.endpoint);
  lookup.endpoint->Send(BuildReceiverRecord(-7, u"/jobs/a_1.jpg"));
  EXPECT_TRUE(answered);  // Send returned only after the answer
  receiver.join();
  close(listener);
  EXPECT_EQ(size, 2084);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->jobId, -7);
  EXPECT_EQ(got->text, u"/jobs/a_1.jpg");
}

TEST(SocketChannelTest, ReceiverThatNeverAnswersCostsAtMostTheLimit) {
  RuntimeDir runtime;
  const int listener = Listen(u"Receiver");
  auto channel = MakeSystemReceiverChannel(300ms);
  // Accepted by the system but never taken, read or answered.
  const auto start = std::chrono::steady_clock::now();
  ReceiverLookup lookup = channel->Find(u"Receiver");
  ASSERT_TRUE(lookup.endpoint);
  lookup.endpoint->Send(BuildReceiverRecord(1, u"start"));
  // A bound, not a speed measurement: it must come back at all.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  close(listener);
}

TEST(SocketChannelTest, AStalledReceiverCostsTheShortLimitForTheRestOfTheJob) {
  RuntimeDir runtime;
  const int listener = Listen(u"Receiver");
  auto channel = MakeSystemReceiverChannel(3s);
  // Twenty messages that nobody takes: at the full limit each they would
  // take a minute; after the first, each waits only the short limit.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    ReceiverLookup lookup = channel->Find(u"Receiver");
    if (lookup.endpoint) lookup.endpoint->Send(BuildReceiverRecord(1, u"page"));
  }
  // A bound with a wide margin, not a speed measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s + 19 * kStalledReceiverLimit + 20s);
  close(listener);
}

TEST(SocketChannelTest, ReceiverThatGoesAwayMidMessageDoesNotHurtTheSender) {
  RuntimeDir runtime;
  const int listener = Listen(u"Receiver");
  std::thread receiver([&] {
    const int conn = accept(listener, nullptr, nullptr);
    close(conn);
  });
  auto channel = MakeSystemReceiverChannel(5s);
  ReceiverLookup lookup = channel->Find(u"Receiver");
  ASSERT_TRUE(lookup.endpoint);
  receiver.join();
  lookup.endpoint->Send(BuildReceiverRecord(1, u"start"));  // no SIGPIPE, no hang
  close(listener);
}

}  // namespace
}  // namespace ostrel
