/*
 * Tests FBSession's pacing of requests: at most three start within a two-second window counted
 * from the first request of the burst, and later ones queue until a flush timer drains them,
 * oldest first. The session's clock reads m_now, which the tests set by hand, and calling
 * requestTimerReady directly stands in for the timer firing, so timing is checked without waiting.
 * Starts records each request that begins loading by its URL path.
 */
#include "FBRequest.h"
#include "FBSession.h"

#include <QTest>

namespace {
constexpr double kStart = 1000.0;

// Notes which requests started, by the path they ask for.
struct Starts : FBRequestDelegate {
    QStringList started;
    void requestLoading(FBRequest* request) override
    {
        started << QUrl(request->url()).path().mid(1);
    }
};
} // namespace

// The session's pacing of requests, driven by a clock that the test moves. Requests go nowhere
// (there is no network manager): what counts is when they start.
class TestFBThrottle : public QObject {
    Q_OBJECT
private:
    double m_now = kStart;
    Starts m_starts;
    std::unique_ptr<FBSession> m_session;

    // Returns a weak_ptr so that only the session keeps a queued request alive, which the
    // destruction test relies on.
    std::weak_ptr<FBRequest> submit(const QString& name)
    {
        auto request = FBRequest::requestWithSession(m_session.get(), &m_starts);
        request->post(QStringLiteral("http://127.0.0.1/") + name);
        return request;
    }
    void submitAll(const QStringList& names)
    {
        for (const QString& name : names)
            submit(name);
    }

private slots:
    // A fresh session for every test, with only a clock in its environment.
    void init()
    {
        m_now = kStart;
        m_starts.started.clear();
        FBEnvironment env;
        env.clock = [this] { return m_now; };
        m_session = std::make_unique<FBSession>(QStringLiteral("k"), QStringLiteral("s"),
                                                std::nullopt, env);
    }
    void cleanup() { m_session.reset(); }

    // Requests 1 and 2 start at 1000 and 3 at 1000.5, which fills the window; the window closes at
    // 1002, so the timer waits 1002 - 1000.5 = 1.5 s, that is 1500 ms.
    void fourthWaitsForTheWindow()
    {
        submitAll({QStringLiteral("1"), QStringLiteral("2")});
        m_now += 0.5;
        submitAll(
            {QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")});
        QCOMPARE(m_starts.started,
                 (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
        QCOMPARE(m_session->queuedRequestCount(), 3);
        QVERIFY(m_session->isFlushTimerPending());
        // The window closes 2 s after the burst's first request, not after the last.
        QCOMPARE(m_session->flushTimerInterval(), 1500);

        m_now = kStart + 2.0;
        m_session->requestTimerReady();
        QCOMPARE(m_starts.started.mid(3),
                 (QStringList{QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")}));
        QCOMPARE(m_session->queuedRequestCount(), 0);
        QVERIFY(!m_session->isFlushTimerPending());
    }

    // Eight at once: 3 start and 5 wait. At +2 three more start and open a burst at 1002, so the
    // timer is set for 2000 ms; firing at +3 leaves 1004 - 1003 = 1000 ms, and at +4 the last two
    // start.
    void queueLeavesInOrderThreePerBurst()
    {
        QStringList names;
        for (int i = 1; i <= 8; ++i)
            names << QString::number(i);
        submitAll(names);
        QCOMPARE(m_starts.started.size(), 3);
        QCOMPARE(m_session->queuedRequestCount(), 5);

        m_now = kStart + 2.0;
        m_session->requestTimerReady();
        QCOMPARE(m_starts.started.size(), 6);
        QCOMPARE(m_session->queuedRequestCount(), 2);
        QVERIFY(m_session->isFlushTimerPending());
        QCOMPARE(m_session->flushTimerInterval(), 2000);

        // A timer that fires early finds the window still open and waits again.
        m_now = kStart + 3.0;
        m_session->requestTimerReady();
        QCOMPARE(m_starts.started.size(), 6);
        QCOMPARE(m_session->flushTimerInterval(), 1000);

        m_now = kStart + 4.0;
        m_session->requestTimerReady();
        QCOMPARE(m_starts.started, names);
        QCOMPARE(m_session->queuedRequestCount(), 0);
    }

    // The window is closed once elapsed time reaches 2.0 s: 1.999 still queues request 4, while
    // 2.0 starts it at once.
    void windowBoundary_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<bool>("startsAtOnce");
        QTest::newRow("just inside") << 1.999 << false;
        QTest::newRow("exactly 2.0 s") << 2.0 << true;
        QTest::newRow("later") << 5.0 << true;
    }
    void windowBoundary()
    {
        QFETCH(double, elapsed);
        QFETCH(bool, startsAtOnce);
        submitAll({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        m_now = kStart + elapsed;
        submit(QStringLiteral("4"));
        QCOMPARE(m_starts.started.contains(QStringLiteral("4")), startsAtOnce);
        if (startsAtOnce) {
            // A new burst opened: two more fit, the third waits.
            submitAll({QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7")});
            QCOMPARE(m_starts.started.size(), 6);
            QCOMPARE(m_session->queuedRequestCount(), 1);
        }
    }

    // At +2.5 the window is closed but the timer has not yet run, so request 5 starts at once
    // ahead of the still-queued 4.
    void newRequestsPassTheQueueWhenThereIsRoom()
    {
        submitAll(
            {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
        m_now = kStart + 2.5;
        submit(QStringLiteral("5"));
        QCOMPARE(m_starts.started.last(), QStringLiteral("5"));
        QCOMPARE(m_session->queuedRequestCount(), 1);
    }

    // A request that has not begun loading stays queued after cancel and still starts when the
    // queue is flushed.
    void cancelOfQueuedRequestDoesNothing()
    {
        submitAll({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        auto queued = submit(QStringLiteral("4")).lock();
        QVERIFY(queued);
        QVERIFY(!queued->loading());
        queued->cancel();
        QCOMPARE(m_session->queuedRequestCount(), 1);
        m_now = kStart + 2.0;
        m_session->requestTimerReady();
        QCOMPARE(m_starts.started.last(), QStringLiteral("4"));
    }

    // Only 0.01 s of the window remains, giving a 10 ms timer; here the real timer fires from the
    // event loop, and QTRY waits up to 5 s for request 4 to start.
    void realTimerFlushes()
    {
        submitAll({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        m_now = kStart + 1.99;
        submit(QStringLiteral("4"));
        QCOMPARE(m_session->flushTimerInterval(), 10);
        m_now = kStart + 2.0;
        QTRY_COMPARE_WITH_TIMEOUT(m_starts.started.size(), 4, 5000);
    }

    // Destroying the session releases queued requests (the weak_ptr expires) and stops the pending
    // timer.
    void destroyedSessionDropsQueueAndTimer()
    {
        submitAll({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        m_now = kStart + 1.99;
        std::weak_ptr<FBRequest> queued = submit(QStringLiteral("4"));
        QVERIFY(!queued.expired());
        m_session.reset();
        QVERIFY(queued.expired());
        QTest::qWait(50); // the 10 ms timer would have fired by now
        QCOMPARE(m_starts.started.size(), 3);
    }

    // A request's timestamp is the clock reading at which it started.
    void requestTimestampOpensTheBurst()
    {
        auto request = submit(QStringLiteral("1")).lock();
        // Still held: its failure (no network) is reported from the event loop.
        QVERIFY(request);
        QCOMPARE(request->timestamp(), std::optional(kStart));
    }
};

QTEST_GUILESS_MAIN(TestFBThrottle)
#include "tst_fbthrottle.moc"
