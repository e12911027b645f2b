// Load on quindle-service: many clients in one process (non-blocking sockets on one epoll),
// each saying HELO and INFO like the real client and then INFO every ten seconds, while voice
// messages are uploaded. Measures HELO answer time, GOT delivery after the upload's POST, the
// service's CPU for the INFO traffic, its memory per client, and checks every delivery against
// the listener rule computed pair by pair.
//
// Usage: bench_service [--clients N] [--spread] [--break] [--info-seconds S] [--uploads U]
//   default: one channel with 1,000 and 10,000 clients, then the spread case with 10,000;
//   --break goes on with 15,000, 19,800, 30,000, 50,000 clients until a goal is missed (or the
//   descriptor limit stops it).
// Prints one FIGURE line per measured goal (see scripts/bench).
#include "ListenerSelection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Wall-clock milliseconds: the kernel stamps arriving data on the same clock.
double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const auto i = std::min(v.size() - 1, size_t(std::ceil(p / 100.0 * double(v.size())) - 1));
    return v[i];
}

void figure(const std::string& name, const std::string& goal, double median, double spread,
            std::optional<bool> met)
{
    std::printf("FIGURE\t%s\t%s\t%.1f\t%.1f\t%s\n", name.c_str(), goal.c_str(), median, spread,
                !met   ? "-"
                : *met ? "met"
                       : "NOT met");
    std::fflush(stdout);
}

// The service as a child process; its chat and HTTP ports come from its first output line.
struct Service {
    pid_t pid = -1;
    int chatPort = 0;
    int httpPort = 0;

    // The service's connection caps (total and per address) are lifted to the crowd's size:
    // all of the bench's clients come from a few loopback addresses.
    bool start(const char* binary, int clients)
    {
        const std::string cap = std::to_string(clients + 100);
        int out[2];
        if (pipe(out) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl(binary, binary, "--chat-port", "0", "--http-port", "0", "--max-connections",
                  cap.c_str(), "--max-per-address", cap.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        return std::sscanf(line.c_str(), "chat %d http %d", &chatPort, &httpPort) == 2;
    }
    // User plus system CPU time in milliseconds.
    double cpuMs() const
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE* f = std::fopen(path, "r");
        if (!f)
            return -1;
        char buf[1024] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        const char* p = std::strrchr(buf, ')');
        unsigned long utime = 0, stime = 0;
        // Fields after the name: state, then 10 numbers, then utime and stime (fields 14, 15).
        if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                              &stime) != 2)
            return -1;
        return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    double rssKb() const
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/status", pid);
        FILE* f = std::fopen(path, "r");
        if (!f)
            return -1;
        char line[256];
        double kb = -1;
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "VmRSS: %lf", &kb) == 1)
                break;
        }
        std::fclose(f);
        return kb;
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Service() { stop(); }
};

struct Conn {
    int fd = -1;
    bool connected = false;
    std::string in;
    std::string userId;
    std::string infoLine;
    ClientReport report;
    double heloSentMs = -1;
    double heloMs = -1;   // HELO answer time
    int peers = -1;       // from the latest STAT
    std::vector<int> got; // numbers of the uploads announced to this client
};

struct Layout {
    bool spread = false;
    int filters = 1;
};

class Bench {
public:
    Bench(int n, Layout layout, Service& service)
        : m_n(n)
        , m_layout(layout)
        , m_service(service)
        , m_conns(size_t(n))
    {
        m_epoll = epoll_create1(0);
    }
    ~Bench()
    {
        for (Conn& c : m_conns) {
            if (c.fd >= 0)
                close(c.fd);
        }
        close(m_epoll);
    }

    void makeReports(unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        // Ranges a user picks on the slider (metres), the last one unlimited.
        const qint64 ranges[] = {500, 1000, 3000, 10000, 50000, 300000, 790000, 24000000};
        for (int i = 0; i < m_n; ++i) {
            double lat, lon;
            qint64 range;
            QString filter;
            if (m_layout.spread) {
                // A country of about 800 x 700 km, with clusters around a few cities.
                if (u(rng) < 0.6) {
                    const double cities[][2] = {{52.52, 13.40},
                                                {48.14, 11.58},
                                                {50.94, 6.96},
                                                {53.55, 9.99},
                                                {50.11, 8.68}};
                    const auto& c = cities[rng() % 5];
                    lat = c[0] + (u(rng) - 0.5) * 0.3;
                    lon = c[1] + (u(rng) - 0.5) * 0.45;
                } else {
                    lat = 47.3 + u(rng) * 7.7;
                    lon = 5.9 + u(rng) * 9.1;
                }
                range = ranges[rng() % std::size(ranges)];
                filter = QStringLiteral("CH%1-de").arg(rng() % unsigned(m_layout.filters));
            } else {
                // One town, everyone in everyone's range.
                lat = 59.30 + u(rng) * 0.1;
                lon = 18.00 + u(rng) * 0.2;
                range = 300000;
                filter = QStringLiteral("ALL");
            }
            char line[200];
            std::snprintf(line, sizeof line, "INFO: %f,%f,%lld,MP3,%s,1,0\n", lat, lon,
                          static_cast<long long>(range), filter.toLatin1().constData());
            Conn& c = m_conns[size_t(i)];
            c.infoLine = line;
            // The service sees the six decimals of the line, and so does the rule below.
            char latText[32], lonText[32];
            std::snprintf(latText, sizeof latText, "%f", lat);
            std::snprintf(lonText, sizeof lonText, "%f", lon);
            c.report = {std::atof(latText), std::atof(lonText), range, filter};
        }
    }

    // Connects everyone, paced; each says HELO and INFO at once like the real client.
    bool connectAll(double perSecond)
    {
        const double start = nowMs();
        int next = 0;
        while (m_answered < m_n) {
            const double now = nowMs();
            const int due = std::min(m_n, int((now - start) * perSecond / 1000.0) + 1);
            for (; next < due; ++next) {
                if (!open(next))
                    return false;
            }
            poll(1);
            if (now - start > 60000.0 + m_n / perSecond * 1000.0) {
                std::printf("# only %d of %d clients answered HELO\n", m_answered, m_n);
                return false;
            }
        }
        return true;
    }

    std::vector<double> heloTimes() const
    {
        std::vector<double> v;
        for (const Conn& c : m_conns)
            v.push_back(c.heloMs);
        return v;
    }

    // Every client says INFO once per ten seconds, evenly spread; runs for `ms`.
    void infoTraffic(double ms, const std::function<void()>& during = {})
    {
        const double start = nowMs();
        const double every = 10000.0 / m_n;
        double due = start;
        while (nowMs() - start < ms) {
            const double now = nowMs();
            while (due <= now) {
                Conn& c = m_conns[size_t(m_infoCursor)];
                m_infoCursor = (m_infoCursor + 1) % m_n;
                sendAll(c.fd, c.infoLine);
                due += every;
            }
            if (during)
                during();
            poll(1);
        }
    }

    // Uploads a voice message as client `sender`; returns the time its request was handed to
    // the kernel (one send of about 22 KB on loopback).
    double upload(int sender, int number)
    {
        const Conn& s = m_conns[size_t(sender)];
        char values[400];
        std::snprintf(values, sizeof values,
                      "<filter>%s</filter><username>%s</username><latitude>%f</latitude>"
                      "<longitude>%f</longitude>",
                      s.report.channelFilter.toLatin1().constData(), s.userId.c_str(),
                      s.report.latitude, s.report.longitude);
        const std::string audio(21336, 'A'); // about 1.3 s of 8 kHz audio in Base64
        const std::string body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                             "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/"
                                             "2003/05/soap-envelope\"><soap12:Body>"
                                             "<Upload xmlns=\"http://tempuri.org/\"><audioFile>") +
                                 audio + "</audioFile>" + values +
                                 "</Upload></soap12:Body></soap12:Envelope>";
        char head[300];
        std::snprintf(head, sizeof head,
                      "POST /QuindleWS/Service1.asmx HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                      "Content-Type: application/soap+xml; charset=utf-8\r\n"
                      "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                      m_service.httpPort, body.size());
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(m_service.httpPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        m_currentUpload = number;
        m_uploadSender = sender;
        const std::string request = head + body;
        // Taken before the request goes: the service may answer before this process runs again.
        const double posted = nowMs();
        size_t done = 0;
        while (done < request.size()) {
            const ssize_t w = ::send(fd, request.data() + done, request.size() - done, 0);
            if (w <= 0)
                break;
            done += size_t(w);
        }
        m_uploadFd = fd; // the answer is read and dropped by the loop
        fcntl(fd, F_SETFL, O_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = ~0ull;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        return posted;
    }

    std::vector<int> expectedListeners(int sender) const
    {
        std::vector<int> out;
        const ClientReport& s = m_conns[size_t(sender)].report;
        for (int i = 0; i < m_n; ++i) {
            if (i != sender && reaches(s, m_conns[size_t(i)].report))
                out.push_back(i);
        }
        return out;
    }
    int expectedPeers(int client) const { return int(expectedListeners(client).size()); }

    std::vector<double>& gotTimes() { return m_gotTimes; }
    const Conn& conn(int i) const { return m_conns[size_t(i)]; }
    int dropped() const { return m_dropped; }
    void poll(int timeoutMs)
    {
        epoll_event events[512];
        const int k = epoll_wait(m_epoll, events, 512, timeoutMs);
        for (int e = 0; e < k; ++e) {
            if (events[e].data.u64 == ~0ull) {
                char sink[4096];
                const ssize_t r = read(m_uploadFd, sink, sizeof sink);
                if (r == 0 || (r < 0 && errno != EAGAIN)) {
                    epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_uploadFd, nullptr);
                    close(m_uploadFd);
                    m_uploadFd = -1;
                }
                continue;
            }
            Conn& c = m_conns[events[e].data.u64];
            if (events[e].events & EPOLLOUT && !c.connected) {
                c.connected = true;
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u64 = events[e].data.u64;
                epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
                c.heloSentMs = nowMs();
                sendAll(c.fd, "HELO: iPhone,10,en,BENCH" + std::to_string(events[e].data.u64) +
                                  ",MP3\n" + c.infoLine);
            }
            if (events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                readFrom(c);
        }
    }

private:
    bool open(int i)
    {
        Conn& c = m_conns[size_t(i)];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (c.fd < 0) {
            std::printf("# socket: %s\n", std::strerror(errno));
            return false;
        }
        // Past about 28,000 connections one source address runs out of ports: use others
        // of the loopback network.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + quint32(i / 20000));
        const int one = 1;
        setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        // Lines are timed when the kernel received them, not when this one busy process got
        // round to reading them.
        const int stamping = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
        setsockopt(c.fd, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping);
        bind(c.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(m_service.chatPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
            errno != EINPROGRESS) {
            std::printf("# connect: %s\n", std::strerror(errno));
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN;
        ev.data.u64 = quint64(i);
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
        return true;
    }

    static void sendAll(int fd, const std::string& bytes)
    {
        // Lines are short and socket buffers empty: a partial write would mean the service
        // stopped reading, which the figures show anyway.
        if (fd >= 0)
            (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void readFrom(Conn& c)
    {
        char buf[8192];
        double arrived = -1;
        for (;;) {
            iovec iov{buf, sizeof buf};
            alignas(cmsghdr) char control[256];
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t r = recvmsg(c.fd, &msg, 0);
            if (r > 0) {
                for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
                    if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SO_TIMESTAMPING) {
                        timespec ts[3];
                        std::memcpy(ts, CMSG_DATA(cm), sizeof ts);
                        arrived = double(ts[0].tv_sec) * 1000.0 + double(ts[0].tv_nsec) / 1e6;
                    }
                }
                c.in.append(buf, size_t(r));
                continue;
            }
            if (r == 0 || errno != EAGAIN) {
                if (c.fd >= 0) {
                    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                    close(c.fd);
                    c.fd = -1;
                    ++m_dropped;
                }
            }
            break;
        }
        const double now = arrived > 0 ? arrived : nowMs();
        size_t start = 0;
        for (;;) {
            const size_t end = c.in.find("\r\n", start);
            if (end == std::string::npos)
                break;
            line(c, std::string_view(c.in).substr(start, end - start), now);
            start = end + 2;
        }
        c.in.erase(0, start);
    }

    void line(Conn& c, std::string_view l, double now)
    {
        if (l.starts_with("HELO: ")) {
            if (c.heloMs < 0) {
                c.heloMs = now - c.heloSentMs;
                ++m_answered;
            }
            const size_t comma = l.rfind(',');
            c.userId = std::string(l.substr(comma + 1));
        } else if (l.starts_with("STAT: ")) {
            c.peers = std::atoi(std::string(l.substr(6)).c_str());
        } else if (l.starts_with("GOT: ")) {
            // The bench's uploads end in "#<number>" nowhere; the service names the file, so
            // the one under way is the one announced.
            c.got.push_back(m_currentUpload);
            m_gotTimes.push_back(now);
        }
    }

    int m_n;
    Layout m_layout;
    Service& m_service;
    std::vector<Conn> m_conns;
    int m_epoll = -1;
    int m_answered = 0;
    int m_dropped = 0;
    int m_infoCursor = 0;
    int m_currentUpload = -1;
    int m_uploadSender = -1;
    int m_uploadFd = -1;
    std::vector<double> m_gotTimes;
};

// Raises the descriptor limit of this process and of the service it starts. Past the hard limit
// only a process with CAP_SYS_RESOURCE may go; returns the limit in force.
rlim_t raiseDescriptorLimit(rlim_t want)
{
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur >= want)
        return lim.rlim_cur;
    rlimit more = lim;
    more.rlim_cur = want;
    more.rlim_max = std::max(lim.rlim_max, want);
    if (setrlimit(RLIMIT_NOFILE, &more) == 0)
        return want;
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    return lim.rlim_cur;
}

struct Outcome {
    double heloP99 = -1;
    double gotP99 = -1; // median over the uploads of each upload's p99
    double infoCpuPercent = -1;
    double kbPerClient = -1;
    int wrong = 0; // deliveries that the rule does not give, or missing ones
    bool ok = true;
    bool limited = false; // the descriptor limit did not let the run start
};

Outcome run(const char* binary, int n, Layout layout, double infoSeconds, int uploads)
{
    Outcome o;
    const char* name = layout.spread ? "spread" : "one channel";
    std::printf("# %s, %d clients\n", name, n);
    const rlim_t limit = raiseDescriptorLimit(rlim_t(n) + 2000);
    if (limit < rlim_t(n) + 100) {
        std::printf("# the descriptor limit is %llu and only a process with CAP_SYS_RESOURCE may "
                    "raise it: no more than about %llu clients on this machine\n",
                    static_cast<unsigned long long>(limit),
                    static_cast<unsigned long long>(limit - 100));
        o.ok = false;
        o.limited = true;
        return o;
    }
    Service service;
    if (!service.start(binary, n)) {
        std::printf("# the service did not start\n");
        o.ok = false;
        return o;
    }
    usleep(200000);
    const double rssBefore = service.rssKb();
    Bench bench(n, layout, service);
    bench.makeReports(unsigned(n) + (layout.spread ? 7 : 0));
    const double t0 = nowMs();
    const double cpuStart = service.cpuMs();
    if (!bench.connectAll(2000.0)) {
        o.ok = false;
        return o;
    }
    const std::vector<double> helo = bench.heloTimes();
    o.heloP99 = percentile(helo, 99);
    std::printf("# connected in %.1f s; HELO answer median %.1f ms, p99 %.1f ms, max %.1f ms; "
                "service CPU %.0f us per arrival\n",
                (nowMs() - t0) / 1000, percentile(helo, 50), o.heloP99, percentile(helo, 100),
                (service.cpuMs() - cpuStart) * 1000.0 / n);

    // Let the arrivals' counts settle, then measure memory and the steady INFO traffic.
    bench.infoTraffic(3000);
    o.kbPerClient = (service.rssKb() - rssBefore) / n;
    const double cpu0 = service.cpuMs();
    const double w0 = nowMs();
    bench.infoTraffic(infoSeconds * 1000);
    o.infoCpuPercent = (service.cpuMs() - cpu0) / (nowMs() - w0) * 100.0;
    std::printf(
        "# service memory %.1f KB per client; CPU with %d INFO lines/s: %.1f %% of a core\n",
        o.kbPerClient, n / 10, o.infoCpuPercent);

    // Peer counts of a sample of clients against the rule, pair by pair.
    int wrongPeers = 0;
    const int sample = std::min(n, 300);
    for (int i = 0; i < sample; ++i) {
        const int c = int((long long)i * n / sample);
        if (bench.conn(c).peers != bench.expectedPeers(c))
            ++wrongPeers;
    }

    std::vector<double> p99s;
    std::mt19937 rng(42);
    for (int u = 0; u < uploads; ++u) {
        const int sender = int(rng() % unsigned(n));
        const std::vector<int> expected = bench.expectedListeners(sender);
        bench.gotTimes().clear();
        const double cpuBefore = service.cpuMs();
        const double posted = bench.upload(sender, u);
        bench.infoTraffic(2000, [] {});
        // The window's CPU less what the INFO traffic costs in the same time.
        const double fanOutCpu =
            service.cpuMs() - cpuBefore - o.infoCpuPercent / 100.0 * (nowMs() - posted);
        std::vector<double> lat;
        for (double t : bench.gotTimes())
            lat.push_back(t - posted);
        while (lat.size() < expected.size())
            lat.push_back(1e9); // never arrived
        const double p99 = percentile(lat, 99);
        std::printf("# first GOT after %.1f ms, median %.1f ms\n", percentile(lat, 0.1),
                    percentile(lat, 50));
        p99s.push_back(p99);
        // Exactly the rule's listeners, each once.
        int wrong = 0;
        std::vector<char> should(size_t(n), 0);
        for (int i : expected)
            should[size_t(i)] = 1;
        for (int i = 0; i < n; ++i) {
            const auto& got = bench.conn(i).got;
            const auto times = std::count(got.begin(), got.end(), u);
            if (times != (should[size_t(i)] ? 1 : 0))
                ++wrong;
        }
        o.wrong += wrong;
        std::printf("# upload %d by client %d: %zu listeners by the rule, %zu GOT lines, p99 %.1f "
                    "ms, %d clients wrong; service CPU for the upload about %.0f ms\n",
                    u, sender, expected.size(), bench.gotTimes().size(), p99, wrong, fanOutCpu);
    }
    std::sort(p99s.begin(), p99s.end());
    o.gotP99 = p99s.empty() ? -1 : p99s[p99s.size() / 2];
    std::printf("# peer counts: %d of %d sampled clients differ from the rule; %d connections "
                "dropped\n",
                wrongPeers, sample, bench.dropped());
    o.wrong += wrongPeers + bench.dropped();
    return o;
}

} // namespace

int main(int argc, char* argv[])
{
    signal(SIGPIPE, SIG_IGN);
    std::vector<int> sizes;
    bool spread = false, breakSearch = false, defaults = true;
    double infoSeconds = 20;
    int uploads = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--clients" && i + 1 < argc) {
            sizes.push_back(std::atoi(argv[++i]));
            defaults = false;
        } else if (a == "--spread") {
            spread = true;
            defaults = false;
        } else if (a == "--break") {
            breakSearch = true;
        } else if (a == "--info-seconds" && i + 1 < argc) {
            infoSeconds = std::atof(argv[++i]);
        } else if (a == "--uploads" && i + 1 < argc) {
            uploads = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--clients N]... [--spread] [--break] "
                         "[--info-seconds S] [--uploads U]\n",
                         argv[0]);
            return 2;
        }
    }
    if (defaults) {
        sizes = {1000, 10000};
        spread = true;
    }
    const char* binary = QUINDLE_SERVICE_BINARY;
    bool allMet = true;
    auto report = [&](int n, const char* what, const Outcome& o) {
        const std::string tag = std::string(what) + " N=" + std::to_string(n);
        const bool full = n >= 10000;
        const bool heloMet = o.heloP99 >= 0 && o.heloP99 <= 100;
        const double gotGoal = n >= 10000 ? 100 : 10;
        const bool gotMet = o.gotP99 >= 0 && o.gotP99 <= gotGoal;
        const bool cpuMet = o.infoCpuPercent >= 0 && o.infoCpuPercent <= 25;
        const bool memMet = o.kbPerClient >= 0 && o.kbPerClient <= 20;
        figure("service " + tag + ": HELO answer p99 (ms)", "<= 100", o.heloP99, 0, heloMet);
        figure("service " + tag + ": GOT to all listeners p99 (ms)",
               "<= " + std::to_string(int(gotGoal)), o.gotP99, 0, gotMet);
        figure("service " + tag + ": CPU for INFO traffic (% of a core)", full ? "<= 25" : "-",
               o.infoCpuPercent, 0, full ? std::optional<bool>(cpuMet) : std::nullopt);
        figure("service " + tag + ": memory per client (KB)", full ? "<= 20" : "-", o.kbPerClient,
               0, full ? std::optional<bool>(memMet) : std::nullopt);
        figure("service " + tag + ": deliveries and counts off the rule", "0", o.wrong, 0,
               o.wrong == 0);
        const bool met = o.ok && heloMet && gotMet && o.wrong == 0 && (!full || (cpuMet && memMet));
        allMet = allMet && met;
        return met;
    };
    int lastGood = 0; // the most clients on one channel that met every goal
    for (int n : sizes) {
        if (report(n, "one channel", run(binary, n, {false, 1}, infoSeconds, uploads)))
            lastGood = std::max(lastGood, n);
    }
    if (spread)
        report(10000, "spread, 20 filters", run(binary, 10000, {true, 20}, infoSeconds, uploads));
    if (breakSearch) {
        // Every size is tried, so that one noisy figure does not hide how the next size does;
        // 19,800 is as far as a hard descriptor limit of 20,000 lets the service go.
        int firstMiss = 0;
        for (int n : {15000, 19800, 30000, 50000}) {
            const Outcome o = run(binary, n, {false, 1}, infoSeconds, uploads);
            if (o.limited)
                break;
            if (report(n, "one channel", o))
                lastGood = std::max(lastGood, n);
            else if (firstMiss == 0)
                firstMiss = n;
        }
        if (firstMiss)
            std::printf("# the goals held up to %d clients and were first missed at %d\n", lastGood,
                        firstMiss);
        else
            std::printf("# the goals held up to %d clients\n", lastGood);
    }
    return allMet ? 0 : 1;
}
