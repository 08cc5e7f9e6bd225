// The floor of forwarding: a one-thread epoll relay that copies bytes between each client and its
// own connection to the measurement server, without looking at them.
//
//   scpirelay UPSTREAM_HOST UPSTREAM_PORT
//
// Listens on a free loopback port and prints "PORT <n>". Whenever a line arrives on its standard
// input it prints "CPU_US <user+system microseconds>"; when that input closes it prints it once
// more and exits.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Pairs each accepted client with a fresh upstream connection and shuttles bytes both ways from a
// single epoll loop. Both sockets of a pair have an entry in pipes, keyed by descriptor and naming
// the other as peer, so one code path serves both directions. Bytes read from one side go straight
// to the other; what the kernel will not take stays in the reader's entry until EPOLLOUT on the
// other side lets flush send it. closePair removes both entries together.
struct Pipe
{
    int peer = -1;
    std::string pending; // bytes read from this side that the peer has not taken yet
};

std::map<int, Pipe> pipes;
int epollFd = -1;

// Makes calls return EAGAIN instead of stalling the one thread that serves all clients;
// TCP_NODELAY sends short query lines at once rather than holding them for an acknowledgement.
void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void watch(int fd, unsigned events, int op)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epollFd, op, fd, &ev);
}

void closePair(int fd)
{
    const auto it = pipes.find(fd);
    if (it == pipes.end())
        return;
    // Copied out before the erase, which destroys the entry it is read from.
    const int peer = it->second.peer;
    pipes.erase(it);
    close(fd);
    if (pipes.erase(peer))
        close(peer);
}

// Writes what it can to `to`; the rest waits for EPOLLOUT on `to`.
bool flush(int to, std::string &pending)
{
    while (!pending.empty()) {
        const ssize_t n = send(to, pending.data(), pending.size(), MSG_NOSIGNAL);
        // A full socket buffer counts as success with bytes left in pending, so the caller must
        // still check whether it is empty; false means the connection failed.
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        pending.erase(0, size_t(n));
    }
    return true;
}

void printCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // 1 s and 250000 us user plus 0 s and 50000 us system give 1300000.
    const long long us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                         usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    std::printf("CPU_US %lld\n", us);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: scpirelay UPSTREAM_HOST UPSTREAM_PORT\n");
        return 2;
    }
    sockaddr_in upstream{};
    upstream.sin_family = AF_INET;
    upstream.sin_port = htons(uint16_t(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &upstream.sin_addr) != 1) {
        std::fprintf(stderr, "scpirelay: bad host %s\n", argv[1]);
        return 2;
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    // The port in local is zero, so bind picks a free one; getsockname then writes it back into
    // local for the PORT line.
    if (bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        std::perror("scpirelay: listen");
        return 1;
    }
    std::printf("PORT %d\n", ntohs(local.sin_port));
    std::fflush(stdout);

    epollFd = epoll_create1(0);
    watch(listener, EPOLLIN, EPOLL_CTL_ADD);
    watch(STDIN_FILENO, EPOLLIN, EPOLL_CTL_ADD);
    std::vector<char> buffer(1 << 20);
    epoll_event events[64];
    for (;;) {
        const int ready = epoll_wait(epollFd, events, 64, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == STDIN_FILENO) {
                const bool open = read(STDIN_FILENO, buffer.data(), buffer.size()) > 0;
                printCpu();
                if (!open)
                    return 0;
                continue;
            }
            if (fd == listener) {
                const int client = accept(listener, nullptr, nullptr);
                if (client < 0)
                    continue;
                const int server = socket(AF_INET, SOCK_STREAM, 0);
                if (connect(server, reinterpret_cast<const sockaddr *>(&upstream), sizeof upstream) != 0) {
                    close(client);
                    close(server);
                    continue;
                }
                // Done only after connect, so that connect itself blocks until it has succeeded or
                // failed.
                setNonBlocking(client);
                setNonBlocking(server);
                pipes[client].peer = server;
                pipes[server].peer = client;
                watch(client, EPOLLIN, EPOLL_CTL_ADD);
                watch(server, EPOLLIN, EPOLL_CTL_ADD);
                continue;
            }
            auto it = pipes.find(fd);
            // closePair may have removed this descriptor while handling an earlier event of the
            // same batch.
            if (it == pipes.end())
                continue;
            const int peer = it->second.peer;
            if (events[i].events & EPOLLOUT) {
                // What waits for fd was read from its peer, hence the peer's entry and not its
                // own.
                if (!flush(fd, pipes[peer].pending)) {
                    closePair(fd);
                    continue;
                }
                // EPOLLOUT is level-triggered here, so leaving it on with nothing to send would
                // wake the loop continually.
                if (pipes[peer].pending.empty())
                    watch(fd, EPOLLIN, EPOLL_CTL_MOD);
            }
            if (!(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                continue;
            // Bytes beyond one buffer are reported again by the next epoll_wait.
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                closePair(fd);
                continue;
            }
            std::string &pending = it->second.pending;
            // Sending directly is right only with nothing queued; otherwise new bytes would
            // overtake older ones.
            if (pending.empty()) {
                const ssize_t sent = send(peer, buffer.data(), size_t(n), MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    closePair(fd);
                    continue;
                }
                // With n 1000 and sent 600, the 400 bytes from offset 600 are kept; with sent -1
                // on a full socket buffer, all 1000 are.
                if (sent < n)
                    pending.assign(buffer.data() + (sent < 0 ? 0 : sent), size_t(n - (sent < 0 ? 0 : sent)));
            } else {
                pending.append(buffer.data(), size_t(n));
            }
            if (!pending.empty())
                watch(peer, EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
        }
    }
}
