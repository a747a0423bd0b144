// Live intake under load, against the real server over real sockets:
//   steady: D devices each send one OsmAnd position a second for S seconds,
//           spread over C keep-alive connections;
//   burst:  N positions pipelined on one connection as fast as they are answered.
// Reports positions/s held, p50/p99 time from request to 200, positions lost
// (answered 200 but not in the store afterwards; must be 0), answers other
// than 200, and the server's CPU.
//
//   bench_kestrava_live [--seconds S] [--devices D] [--connections C] [--burst N]
#include "core/store.h"
#include "tests/support/live_server.h"
#include "tests/support/private_bus.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <unistd.h>
#include <vector>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// One Results is shared by every Sender in a phase. latencyMs and acked gain one entry per 200
// answer, other counts every other answer, and sent counts every request queued.
struct Results {
    std::vector<double> latencyMs;
    std::vector<std::pair<int, std::int64_t>> acked; // device, time
    std::int64_t other = 0; // answers other than 200
    std::int64_t sent = 0;
};

// One keep-alive connection sending pipelined GETs and reading the answers in order.
class Sender : public QObject {
public:
    // Connecting blocks for up to 5 s, and callers check connected() afterwards. LowDelayOption
    // turns off Nagle's algorithm, so small pipelined writes are not held back.
    Sender(quint16 port, Results &results)
        : m_results(results)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(5000);
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
    }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    std::size_t inFlight() const { return m_inFlight.size(); }

    // Only appends the request to m_out and queues its record with the current clock reading.
    // Nothing is written until flush, so a latency includes the wait before the flush.
    void send(int device, std::int64_t timeMs, double lat, double lon)
    {
        m_out += "GET /?id=" + QByteArray::number(device) + "&timestamp=" + QByteArray::number(timeMs) +
            "&lat=" + QByteArray::number(lat, 'f', 6) + "&lon=" + QByteArray::number(lon, 'f', 6) +
            "&speed=20 HTTP/1.1\r\nHost: b\r\n\r\n";
        m_inFlight.push_back({device, timeMs, m_clock.nsecsElapsed()});
        ++m_results.sent;
    }
    void flush()
    {
        if (!m_out.isEmpty())
            m_socket.write(m_out);
        m_out.clear();
    }

private:
    // One request still waiting for its answer. A keep-alive connection answers in request order,
    // so the front of m_inFlight belongs to the next complete answer.
    struct Sent {
        int device;
        std::int64_t timeMs;
        qint64 sentNs;
    };

    // Parses every complete response in the buffer: the header ends at the blank line, and the
    // body length comes from Content-Length, or is 0. Parsing stops at a partial response, and
    // only the consumed bytes are removed. Example: for "HTTP/1.1 200 OK\r\n…" the three
    // characters at offset 9 read 200.
    void read()
    {
        m_buffer += m_socket.readAll();
        qsizetype at = 0;
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n", at);
            if (end < 0)
                break;
            // Content-Length counts only when it lies before this header's end; otherwise a later
            // response's length would be taken.
            const qsizetype cl = m_buffer.indexOf("Content-Length: ", at);
            const qsizetype length =
                cl >= 0 && cl < end ? m_buffer.mid(cl + 16, m_buffer.indexOf('\r', cl) - cl - 16).toLongLong() : 0;
            if (m_buffer.size() < end + 4 + length)
                break;
            const int status = m_buffer.mid(at + 9, 3).toInt();
            at = end + 4 + length;
            // An answer with no request waiting is consumed and skipped.
            if (m_inFlight.empty())
                continue;
            const Sent s = m_inFlight.front();
            m_inFlight.pop_front();
            if (status == 200) {
                m_results.latencyMs.push_back(static_cast<double>(m_clock.nsecsElapsed() - s.sentNs) / 1e6);
                m_results.acked.emplace_back(s.device, s.timeMs);
            } else {
                ++m_results.other;
            }
        }
        m_buffer.remove(0, at);
    }

    QTcpSocket m_socket;
    QByteArray m_buffer, m_out;
    std::deque<Sent> m_inFlight;
    Results &m_results;
    // One clock started at static initialisation is shared by all senders, so send times and
    // answer times come from the same clock.
    static QElapsedTimer m_clock;
};

QElapsedTimer Sender::m_clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
}();

// Sorts a copy and takes index floor(q·n), capped at n−1. For n = 200, q = 0.99 gives index 198,
// and q = 1.0 gives 200, capped to 199, the maximum. An empty list gives 0.
double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// utime + stime of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The text after the last ')' skips the command name, which may hold spaces. The first field
    // after it is the process state, so indexes 11 and 12 are utime and stime in clock ticks,
    // divided here by ticks per second.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Counts the acked (device, time) pairs whose time is not stored for that device. If the store
// cannot be opened, every acked position counts as lost.
std::int64_t lost(const QString &database, const Results &r)
{
    QString err;
    const auto store = Store::open(database, Store::Mode::ReadOnly, &err);
    if (!store)
        return static_cast<std::int64_t>(r.acked.size());
    std::map<int, std::vector<std::int64_t>> byDevice;
    for (const auto &[device, t] : r.acked)
        byDevice[device].push_back(t);
    std::int64_t missing = 0;
    for (const auto &[device, times] : byDevice) {
        std::vector<Position> stored;
        store->readPositions(device, 0, std::numeric_limits<std::int64_t>::max(), stored);
        std::set<std::int64_t> have;
        for (const Position &p : stored)
            have.insert(p.timeMs);
        for (const std::int64_t t : times)
            missing += have.count(t) ? 0 : 1;
    }
    return missing;
}

// Pumps events until no sender has a request in flight, or the timeout passes. It returns quietly
// on timeout, and answers still unread are then left out of the results.
void waitDrained(const std::vector<std::unique_ptr<Sender>> &senders, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        bool empty = true;
        for (const auto &s : senders)
            empty = empty && s->inFlight() == 0;
        if (empty)
            return;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

// Positions per second is the 200 answers over the elapsed seconds. CPU percent is CPU seconds
// over wall seconds: 1.5 s over 10 s prints 15 %.
void report(const char *name, const Results &r, double seconds, double cpu, std::int64_t missing)
{
    std::printf("%-7s sent %lld, answered 200: %zu, other answers: %lld, over %.1f s\n", name,
                static_cast<long long>(r.sent), r.acked.size(), static_cast<long long>(r.other), seconds);
    std::printf("        positions/s held: %.0f   request->200 p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                static_cast<double>(r.acked.size()) / seconds, percentile(r.latencyMs, 0.5),
                percentile(r.latencyMs, 0.99), percentile(r.latencyMs, 1.0));
    std::printf("        positions lost: %lld   server CPU: %.2f s (%.0f%% of one core)\n",
                static_cast<long long>(missing), cpu, 100.0 * cpu / seconds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10, devices = 2000, connections = 500, burst = 50000;
    const QStringList args = QCoreApplication::arguments();
    // Arguments are read as flag-value pairs. Unknown flags are ignored, a trailing flag with no
    // value is dropped, and a non-numeric value becomes 0.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const int v = args[i + 1].toInt();
        if (args[i] == QLatin1String("--seconds"))
            seconds = v;
        else if (args[i] == QLatin1String("--devices"))
            devices = v;
        else if (args[i] == QLatin1String("--connections"))
            connections = v;
        else if (args[i] == QLatin1String("--burst"))
            burst = v;
    }
    // A 0 from a bad value fails these checks for seconds, devices and connections.
    if (seconds < 1 || devices < 1 || connections < 1 || connections > 1000 || burst < 0) {
        std::fprintf(stderr,
                     "usage: bench_kestrava_live [--seconds S] [--devices D] [--connections C<=1000] "
                     "[--burst N]\n");
        return 2;
    }

    PrivateBus bus;
    if (!bus.start() || bus.runCli({"group", "add", "--file-id", "bench", "--name", "Bench"}) != 0) {
        std::fprintf(stderr, "cannot start the private bus\n");
        return 1;
    }
    {
        // Device ids 1 to devices are added in one transaction. The senders use the same ids.
        QString err;
        const auto store = Store::open(bus.databasePath(), Store::Mode::ReadWrite, &err);
        Store::Transaction transaction(*store);
        const auto group = store->groupByFileId(QStringLiteral("bench"));
        for (int d = 1; d <= devices; ++d)
            store->addVehicle({d, group->id, {}, {}, {}, {}, {}, {}, {}}, &err);
        if (!transaction.commit()) {
            std::fprintf(stderr, "cannot add vehicles: %s\n", qPrintable(store->lastError()));
            return 1;
        }
    }
    LiveServer server(bus);
    if (!server.start()) {
        std::fprintf(stderr, "cannot start kestrava\n");
        return 1;
    }
    // The server's pid is used to read its CPU time before and after each phase.
    const qint64 pid = server.process().processId();
    std::printf("kestrava live intake: %d devices, %d keep-alive connections, %d s; burst of %d on one connection\n",
                devices, connections, seconds, burst);

    // Steady: each connection sends for its devices once a second, the
    // connections' seconds spread evenly.
    Results steady;
    {
        std::vector<std::unique_ptr<Sender>> senders;
        // All connections open before the clock starts, and any that fails to connect ends the
        // run.
        for (int c = 0; c < connections; ++c) {
            senders.push_back(std::make_unique<Sender>(server.osmandPort(), steady));
            if (!senders.back()->connected()) {
                std::fprintf(stderr, "connection %d failed\n", c);
                return 1;
            }
        }
        std::vector<QTimer *> timers;
        const double cpu0 = cpuSeconds(pid);
        QElapsedTimer clock;
        clock.start();
        // Connection c sends for devices c+1, c+1+C, and so on. With 2000 devices and 500
        // connections, each carries 4 devices. Its first send comes after c·1000/C ms, so c = 250
        // starts at 500 ms, spreading the sends across each second.
        for (int c = 0; c < connections; ++c) {
            auto *timer = new QTimer(&app);
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(1000);
            Sender *s = senders[static_cast<std::size_t>(c)].get();
            QObject::connect(timer, &QTimer::timeout, s, [s, c, connections, devices] {
                const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
                for (int d = c + 1; d <= devices; d += connections)
                    s->send(d, now, 55.0 + d * 1e-4 + double(now % 100000) * 1e-7, 37.0);
                s->flush();
            });
            // With the timer as context, deleting the timer cancels a start still pending. The
            // emitted timeout makes the first send at start, not one interval later.
            QTimer::singleShot(c * 1000 / connections, timer, [timer] {
                timer->start();
                emit timer->timeout({});
            });
            timers.push_back(timer);
        }
        // The senders' answers are read inside these event-loop calls.
        while (clock.elapsed() < seconds * 1000LL)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Deleting the timers stops new sends before the drain.
        for (QTimer *t : timers)
            delete t;
        waitDrained(senders, 10000);
        // The elapsed time includes the drain, so positions per second is over send time plus
        // drain.
        const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
        const double cpu = cpuSeconds(pid) - cpu0;
        report("steady", steady, elapsed, cpu, lost(bus.databasePath(), steady));
    }

    // Burst: one connection, up to kWindow requests in flight.
    if (burst > 0) {
        // kWindow caps the requests still unanswered, and each pass refills up to it.
        constexpr std::size_t kWindow = 2000;
        Results r;
        std::vector<std::unique_ptr<Sender>> one;
        one.push_back(std::make_unique<Sender>(server.osmandPort(), r));
        Sender &s = *one.front();
        // Times start two hours before now, on a whole second. Request n goes to device n % D + 1
        // at base + (n / D) s, so with D = 2000, request 2001 is device 2 at base + 1 s, and no
        // (device, time) pair repeats.
        const std::int64_t base = (QDateTime::currentMSecsSinceEpoch() / 1000 - 7200) * 1000;
        const double cpu0 = cpuSeconds(pid);
        QElapsedTimer clock;
        clock.start();
        int next = 0;
        while (next < burst || s.inFlight() > 0) {
            while (next < burst && s.inFlight() < kWindow) {
                const int device = next % devices + 1;
                s.send(device, base + static_cast<std::int64_t>(next / devices) * 1000, 50.0, 30.0 + next * 1e-6);
                ++next;
            }
            s.flush();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            // After 120 s the burst ends, even with requests outstanding.
            if (clock.elapsed() > 120000)
                break;
        }
        const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
        const double cpu = cpuSeconds(pid) - cpu0;
        report("burst", r, elapsed, cpu, lost(bus.databasePath(), r));
    }
    server.stop();
    return 0;
}
