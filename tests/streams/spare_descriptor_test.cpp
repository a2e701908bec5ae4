// The spare descriptor in a process out of descriptors (its own limit lowered for the case): a
// waiting connection is turned away with its last word and the spare is taken back; with nobody
// waiting it stays; a spare that could not be taken is taken once a descriptor is free.
#include "brallo/streams/spare_descriptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "brallo/streams/listen.h"

namespace {

using brallo::streams::SpareDescriptor;

/// Lowers the process's descriptor limit to a few above those open now and fills it; the limit
/// and the descriptors are given back at the end of the case.
class Shortage {
  public:
    Shortage() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 8;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler_.push_back(fd);
        error_ = errno;
    }
    ~Shortage() {
        for (int fd : filler_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    int error() const { return error_; }
    /// Gives one descriptor back.
    void freeOne() {
        close(filler_.back());
        filler_.pop_back();
    }

  private:
    rlimit saved_{};
    std::vector<int> filler_;
    int error_ = 0;
};

bool connectTo(int fd, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::string readAll(int fd) {
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

TEST(SpareDescriptor, OutOfDescriptorsOneWaitingConnectionIsTurnedAwayAndTheSpareStays) {
    std::uint16_t port = 0;
    const int listening = brallo::streams::listenTcp("test", "127.0.0.1", 0, 8, port);
    SpareDescriptor spare;
    // Made before the shortage: connecting takes no new descriptor.
    const int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int second = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        Shortage shortage;
        ASSERT_EQ(shortage.error(), EMFILE);
        EXPECT_EQ(spare.shed(listening, "bye\n"), SpareDescriptor::Shed::noneWaiting);
        for (int round = 0; round < 2; ++round) {
            const int client = round == 0 ? first : second;
            ASSERT_TRUE(connectTo(client, port));
            EXPECT_EQ(SpareDescriptor::accept(listening), -1);
            EXPECT_EQ(errno, EMFILE);
            EXPECT_EQ(spare.shed(listening, "bye\n"), SpareDescriptor::Shed::refused) << round;
            EXPECT_EQ(readAll(client), "bye\n");
        }
        // One made while nothing is free has no spare until a descriptor is.
        SpareDescriptor late;
        EXPECT_FALSE(late.restore());
        EXPECT_EQ(late.shed(listening, "bye\n"), SpareDescriptor::Shed::noSpare);
        shortage.freeOne();
        EXPECT_TRUE(late.restore());
    }
    for (int fd : {first, second, listening}) close(fd);
}

}  // namespace
