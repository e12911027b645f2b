/*
 * Tests ParallelSender, which takes a vector of Item records (socket, data, length, sent), writes
 * each buffer to its socket and fills in sent. Each case uses Pair, a connected Unix socket pair:
 * the sender writes to ours and the test reads back from theirs without blocking.
 */
#include "ParallelSender.h"

#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

// Many sockets written at once from several threads: every byte the kernel took is reported,
// nothing is sent twice, a full socket and a dead one are told apart from a good one.
class TestParallelSender : public QObject {
    Q_OBJECT
private slots:
    void everySocketGetsItsLineOnce_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("sockets");
        QTest::newRow("one thread, below the spread") << 1 << 10;
        // kSpreadFrom - 1 is the largest socket count the rows class as below the spread. The 400
        // and 450 rows are above it.
        QTest::newRow("two threads, below the spread") << 2 << int(ParallelSender::kSpreadFrom - 1);
        QTest::newRow("two threads, spread") << 2 << 400;
        QTest::newRow("four threads, spread") << 4 << 450;
    }
    void everySocketGetsItsLineOnce()
    {
        QFETCH(int, threads);
        QFETCH(int, sockets);
        ParallelSender sender(threads);
        QCOMPARE(sender.threads(), threads);
        std::vector<Pair> pairs(static_cast<size_t>(sockets));
        std::vector<QByteArray> lines;
        std::vector<ParallelSender::Item> items;
        for (int i = 0; i < sockets; ++i)
            lines.push_back("LINE " + QByteArray::number(i) + "\r\n");
        // Several rounds through the same threads: a round must not see the last one's items.
        for (int round = 0; round < 3; ++round) {
            items.clear();
            for (int i = 0; i < sockets; ++i)
                items.push_back({pairs[size_t(i)].ours, lines[size_t(i)].constData(),
                                 lines[size_t(i)].size(), -1});
            sender.send(items);
            for (int i = 0; i < sockets; ++i) {
                QCOMPARE(items[size_t(i)].sent, lines[size_t(i)].size());
                // readAll drains everything queued. A line sent twice, or one left over from an
                // earlier round, would show up here as extra bytes.
                QCOMPARE(pairs[size_t(i)].readAll(), lines[size_t(i)]);
            }
        }
    }

    void fullAndDeadSocketsAreReported()
    {
        ParallelSender sender(2);
        std::vector<Pair> pairs(400); // within the usual limit of 1,024 descriptors
        // One peer reads nothing until its buffer is full; another has gone.
        Pair& full = pairs[17];
        const int small = 4096;
        // A small send buffer lets the loop below fill it quickly. The loop stops as soon as a
        // non-blocking send takes no more bytes.
        setsockopt(full.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        const QByteArray filler(1 << 20, 'x');
        while (::send(full.ours, filler.constData(), size_t(filler.size()), MSG_DONTWAIT) > 0) {
        }
        ::close(pairs[301].theirs);
        // Set to -1 so ~Pair does not close this descriptor a second time.
        pairs[301].theirs = -1;

        const QByteArray line = "GOT: http://127.0.0.1/m.wav\r\n";
        std::vector<ParallelSender::Item> items;
        for (const Pair& p : pairs)
            items.push_back({p.ours, line.constData(), line.size(), -1});
        sender.send(items);
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (i == 17 || i == 301)
                QCOMPARE(items[i].sent, 0);
            else
                QCOMPARE(items[i].sent, line.size());
        }
    }

private:
    // Declared after the slots that use it, which C++ allows inside a class body. Copying is
    // deleted because two copies would close the same descriptors. If socketpair fails, both ends
    // stay -1.
    struct Pair {
        int ours = -1, theirs = -1;
        Pair()
        {
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
                ours = fds[0];
                theirs = fds[1];
            }
        }
        ~Pair()
        {
            ::close(ours);
            if (theirs >= 0)
                ::close(theirs);
        }
        Pair(const Pair&) = delete;
        Pair& operator=(const Pair&) = delete;
        QByteArray readAll() const
        {
            QByteArray all;
            char buf[256];
            ssize_t n;
            // MSG_DONTWAIT never waits. The loop ends when recv returns 0 at end of stream, or -1
            // once nothing more is queued.
            while ((n = ::recv(theirs, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                all.append(buf, n);
            return all;
        }
    };
};

QTEST_APPLESS_MAIN(TestParallelSender)
#include "tst_parallelsender.moc"
