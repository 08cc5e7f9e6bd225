// A plain client of the simulated server as a careful outside program would write it, the floor of
// the window's fetch rate: it sets the points, starts the continuous sweep and fetches one VTF1
// frame per completed sweep, at the moment the sweep should be complete (from the sweep time the
// server states and the progress of a partial frame, when it meets one).
//
//   plainsweepclient PORT POINTS
//
// Runs until its standard input closes or it is terminated; prints "READY" once sweeping, or
// "ERROR <text>" and exits 1.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int g_fd = -1;
std::string g_buffer;

[[noreturn]] void fail(const char *what)
{
    std::printf("ERROR %s\n", what);
    std::fflush(stdout);
    std::exit(1);
}

void sendLine(const std::string &line)
{
    const std::string out = line + "\n";
    size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(g_fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            fail("send failed");
        sent += size_t(n);
    }
}

void fill()
{
    char chunk[65536];
    const ssize_t n = ::recv(g_fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        fail("the server closed the connection");
    g_buffer.append(chunk, size_t(n));
}

// One reply: a line, or a definite-length block ("#<d><length><bytes>" and its line feed).
std::string reply()
{
    while (g_buffer.empty())
        fill();
    if (g_buffer[0] == '#') {
        while (g_buffer.size() < 2)
            fill();
        const size_t digits = size_t(g_buffer[1] - '0');
        while (g_buffer.size() < 2 + digits)
            fill();
        const size_t length = std::strtoul(g_buffer.substr(2, digits).c_str(), nullptr, 10);
        const size_t total = 2 + digits + length;
        while (g_buffer.size() < total + 1)
            fill();
        std::string block = g_buffer.substr(2 + digits, length);
        g_buffer.erase(0, total + (g_buffer[total] == '\n' ? 1 : 0));
        return block;
    }
    size_t end;
    while ((end = g_buffer.find('\n')) == std::string::npos)
        fill();
    std::string line = g_buffer.substr(0, end);
    g_buffer.erase(0, end + 1);
    return line;
}

std::string query(const std::string &line)
{
    sendLine(line);
    return reply();
}

std::uint32_t be32(const std::string &b, size_t at)
{
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

std::uint64_t be64(const std::string &b, size_t at)
{
    return (std::uint64_t(be32(b, at)) << 32) | be32(b, at + 4);
}

bool stdinClosed()
{
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 0) <= 0)
        return false;
    char byte;
    return ::read(0, &byte, 1) <= 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        fail("usage: plainsweepclient PORT POINTS");
    const int port = std::atoi(argv[1]);
    const std::string points = argv[2];
    g_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(g_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail("cannot connect");
    const int one = 1;
    ::setsockopt(g_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    sendLine(":VNA:ACQuisition:POINTS " + points);
    if (query(":VNA:ACQuisition:POINTS?") != points)
        fail("the server did not take the points");
    const double sweepSeconds = std::atof(query(":VNA:ACQuisition:SWEep:TIME?").c_str());
    if (!(sweepSeconds > 0.0))
        fail("no sweep time");
    sendLine(":VNA:ACQuisition:RUN");
    if (query(":VNA:ACQuisition:RUN?") != "TRUE")
        fail("the sweep does not run");
    std::printf("READY\n");
    std::fflush(stdout);

    const auto sweep =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sweepSeconds));
    const auto margin = std::chrono::milliseconds(5);
    std::uint64_t lastSweep = 0;
    Clock::time_point due = Clock::now();
    bool known = false; // `due` was judged from a partial frame or from the last completion
    while (!stdinClosed()) {
        std::this_thread::sleep_until(due);
        const std::string frame = query(":VNA:TRACe:FRAME?");
        const Clock::time_point now = Clock::now();
        if (frame.size() < 136 || frame.compare(0, 4, "VTF1") != 0) {
            due = now + std::chrono::milliseconds(20); // NO_DATA before the first sweep
            known = false;
            continue;
        }
        const bool complete = be32(frame, 8) & 1u;
        const std::uint64_t physicalSweep = be64(frame, 64);
        const double have = double(be32(frame, 80));
        if (complete && physicalSweep != lastSweep) {
            // The next one completes a sweep time after this one did; where that was is known only
            // when the schedule already held.
            const bool inStep = known && physicalSweep == lastSweep + 1;
            lastSweep = physicalSweep;
            due = inStep ? due + sweep : now + std::chrono::milliseconds(20);
            known = inStep;
            continue;
        }
        // A partial frame: what remains of this sweep, from how far it has come.
        const double left = std::max(0.0, 1.0 - have / std::atof(points.c_str()));
        due =
            now +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(left * sweepSeconds)) +
            margin;
        known = true;
    }
    return 0;
}
