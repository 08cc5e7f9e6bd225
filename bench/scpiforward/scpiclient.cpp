// A plain blocking SCPI client in a process of its own, as an outside program is: round trips of
// one query line to several endpoints in turn, so that every road sees the same machine load.
//
//   scpiclient QUERY ITERATIONS NAME=PORT [NAME=PORT ...]
//
// Each reply is read up to its line feed. Prints per endpoint
// "RESULT <name> <count> <min> <median> <mean> <max> <reply bytes>" in microseconds, or
// "ERROR <text>" and exit code 1.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <numeric>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Endpoint
{
    std::string name;
    int fd = -1;
    std::string buffer;
    std::vector<double> times;
    size_t replyBytes = 0;
};

int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One line out, one line back; false when the peer went away.
bool roundTrip(Endpoint &e, const std::string &line, std::string *reply)
{
    size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = send(e.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    char chunk[1 << 16];
    for (;;) {
        const size_t end = e.buffer.find('\n');
        if (end != std::string::npos) {
            reply->assign(e.buffer, 0, end);
            e.buffer.erase(0, end + 1);
            return true;
        }
        const ssize_t n = recv(e.fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        e.buffer.append(chunk, size_t(n));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: scpiclient QUERY ITERATIONS NAME=PORT...\n");
        return 2;
    }
    const std::string line = std::string(argv[1]) + "\n";
    const int iterations = std::atoi(argv[2]);
    std::vector<Endpoint> endpoints;
    for (int i = 3; i < argc; ++i) {
        const char *eq = std::strchr(argv[i], '=');
        if (!eq)
            return 2;
        Endpoint e;
        e.name.assign(argv[i], size_t(eq - argv[i]));
        e.fd = connectTo(std::atoi(eq + 1));
        if (e.fd < 0) {
            std::printf("ERROR cannot connect to %s\n", argv[i]);
            return 1;
        }
        e.times.reserve(size_t(iterations));
        endpoints.push_back(std::move(e));
    }
    std::string reply;
    // A few untimed trips first: connections set up on every side, caches warm.
    for (int warm = 0; warm < 3; ++warm)
        for (Endpoint &e : endpoints)
            if (!roundTrip(e, line, &reply)) {
                std::printf("ERROR %s went away\n", e.name.c_str());
                return 1;
            }
    for (int i = 0; i < iterations; ++i) {
        // The order turns each iteration, so no road always follows another.
        for (size_t k = 0; k < endpoints.size(); ++k) {
            Endpoint &e = endpoints[(size_t(i) + k) % endpoints.size()];
            const auto start = std::chrono::steady_clock::now();
            if (!roundTrip(e, line, &reply)) {
                std::printf("ERROR %s went away\n", e.name.c_str());
                return 1;
            }
            const auto end = std::chrono::steady_clock::now();
            e.times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            e.replyBytes = reply.size();
            if (reply.empty() || reply.compare(0, 8, "GATEWAY_") == 0 ||
                reply.compare(0, 7, "SERVER_") == 0) {
                std::printf("ERROR %s replied \"%s\"\n", e.name.c_str(), reply.substr(0, 80).c_str());
                return 1;
            }
        }
    }
    for (Endpoint &e : endpoints) {
        std::vector<double> &t = e.times;
        std::sort(t.begin(), t.end());
        const double mean = std::accumulate(t.begin(), t.end(), 0.0) / double(t.size());
        std::printf("RESULT %s %zu %.1f %.1f %.1f %.1f %zu\n", e.name.c_str(), t.size(), t.front(),
                    t[t.size() / 2], mean, t.back(), e.replyBytes);
        close(e.fd);
    }
    return 0;
}
