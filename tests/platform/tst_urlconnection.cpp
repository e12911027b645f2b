/*
 * Checks the order and content of UrlConnection's delegate callbacks against local test servers,
 * while the event loop runs until a finished or failed event arrives. Recorder logs each callback
 * as a word and gathers the body. Runs of data chunks collapse into one word, so how a body splits
 * into reads doesn't matter. The tests cover status and body delivery, POST, a refused connection,
 * a transfer timeout, byte and deadline limits against hostile servers, and invalid URLs. They
 * also cover cancelling or destroying a connection from inside one of its own callbacks.
 */
#include "EndlessHttpServer.h"
#include "LocalHttpServer.h"
#include "UrlConnection.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>

namespace {
struct Recorder : UrlConnectionDelegate {
    QStringList events;
    QByteArray data;
    UrlResponse response;
    bool cancelOnResponse = false;
    // When set, the data callback destroys the connection through this pointer. The test checks
    // that no callback follows once the connection is destroyed this way.
    std::unique_ptr<UrlConnection>* deleteOnData = nullptr;

    void connectionDidReceiveResponse(UrlConnection* c, const UrlResponse& r) override
    {
        events << QStringLiteral("response");
        response = r;
        if (cancelOnResponse)
            c->cancel();
    }
    void connectionDidReceiveData(UrlConnection*, const QByteArray& d) override
    {
        // Consecutive chunks record one "data" entry, so a 100000-byte body arriving in many reads
        // still gives a single event.
        if (events.isEmpty() || events.last() != QLatin1String("data"))
            events << QStringLiteral("data");
        data += d;
        if (deleteOnData)
            deleteOnData->reset();
    }
    void connectionDidFinishLoading(UrlConnection*) override
    {
        events << QStringLiteral("finished");
    }
    void connectionDidFailWithError(UrlConnection*, const UrlError&) override
    {
        events << QStringLiteral("failed");
    }
    bool ended() const
    {
        // True once either terminal callback has run, which is what the QTRY waits poll for.
        return events.contains(QLatin1String("finished")) ||
               events.contains(QLatin1String("failed"));
    }
};
} // namespace

class TestUrlConnection : public QObject {
    Q_OBJECT
private slots:
    void callbacksInOrderWithBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ok") << 200 << QByteArray(100000, 'x');
        QTest::newRow("empty") << 200 << QByteArray();
        // An HTTP error still completes: the caller reads the status.
        QTest::newRow("not found") << 404 << QByteArray("gone");
    }
    void callbacksInOrderWithBody()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        LocalHttpServer server;
        QVERIFY(server.listen());
        // The server answers on /f with the row's status, an audio/wav type and the row's body.
        server.route("/f", {status, "audio/wav", body, {}, 0, false});
        QNetworkAccessManager nam;
        Recorder r;
        auto c = UrlConnection::start(
            &nam, QNetworkRequest(QUrl(QString::fromLatin1(server.baseUrl() + "/f"))), &r);
        QVERIFY(c);
        QTRY_VERIFY_WITH_TIMEOUT(r.ended(), 10000);
        // An empty body produces no data callback, so the expected sequence is just response,
        // finished.
        QStringList expected{QStringLiteral("response")};
        if (!body.isEmpty())
            expected << QStringLiteral("data");
        expected << QStringLiteral("finished");
        QCOMPARE(r.events, expected);
        QCOMPARE(r.data, body);
        QCOMPARE(r.response.statusCode, status);
        QCOMPARE(r.response.mimeType, QStringLiteral("audio/wav"));
    }

    void postSendsMethodAndBody()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        QNetworkAccessManager nam;
        Recorder r;
        QNetworkRequest req(QUrl(QString::fromLatin1(server.baseUrl() + "/post")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml"));
        auto c = UrlConnection::start(&nam, req, &r, "POST", "<a/>");
        QVERIFY(c);
        QTRY_VERIFY_WITH_TIMEOUT(r.ended(), 10000);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].method, QByteArray("POST"));
        QCOMPARE(server.requests()[0].body, QByteArray("<a/>"));
    }

    void refusedConnectionFails()
    {
        // Binding and then closing yields a local port with no listener, so the connect is refused
        // and only "failed" arrives, with no response.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QNetworkAccessManager nam;
        Recorder r;
        auto c = UrlConnection::start(
            &nam, QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))), &r);
        QVERIFY(c);
        QTRY_VERIFY_WITH_TIMEOUT(r.ended(), 10000);
        QCOMPARE(r.events, QStringList{QStringLiteral("failed")});
    }

    void timeoutFails()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.route("/slow", {200, "text/plain", "late", {}, 3000, false});
        QNetworkAccessManager nam;
        Recorder r;
        QNetworkRequest req(QUrl(QString::fromLatin1(server.baseUrl() + "/slow")));
        // The request allows 200 ms without transfer, against a route given 3000, and only
        // "failed" is expected.
        req.setTransferTimeout(200);
        auto c = UrlConnection::start(&nam, req, &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.ended(), 10000);
        QCOMPARE(r.events, QStringList{QStringLiteral("failed")});
    }

    void hostileDownloadsEnd_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<bool>("timedOut");
        // 1 << 20 is 1048576 bytes. The rows with deadline -1 must end on the byte limit, with
        // timedOut false.
        QTest::newRow("endless flood")
            << int(EndlessHttpServer::Mode::Flood) << qint64(1 << 20) << -1 << false;
        QTest::newRow("huge declared length")
            << int(EndlessHttpServer::Mode::DeclaredHuge) << qint64(1 << 20) << -1 << false;
        // Too slow for the deadline, never silent long enough for the transfer timeout.
        QTest::newRow("endless drip")
            << int(EndlessHttpServer::Mode::Drip) << qint64(1 << 20) << 1500 << true;
    }
    void hostileDownloadsEnd()
    {
        QFETCH(int, mode);
        QFETCH(qint64, maxBytes);
        QFETCH(int, deadlineMs);
        QFETCH(bool, timedOut);
        EndlessHttpServer server{EndlessHttpServer::Mode(mode)};
        QVERIFY(server.listen());
        QNetworkAccessManager nam;
        // The subclass keeps the error so that timedOut can be compared, and still records
        // "failed" through the base.
        struct Ends : Recorder {
            UrlError error;
            void connectionDidFailWithError(UrlConnection* c, const UrlError& e) override
            {
                error = e;
                Recorder::connectionDidFailWithError(c, e);
            }
        } recorder;
        auto connection = UrlConnection::start(
            &nam, QNetworkRequest(QUrl(QString::fromLatin1(server.url()))), &recorder);
        QVERIFY(connection);
        // Limits are set before the event loop runs, so they apply to the whole transfer.
        connection->setLimits(maxBytes, deadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
        QCOMPARE(recorder.events.last(), QStringLiteral("failed"));
        QCOMPARE(recorder.error.timedOut, timedOut);
        // The byte limit holds for what reached the delegate, not only for the server's side.
        QVERIFY(recorder.data.size() <= maxBytes);
        // The transfer is really over: the server sees the connection go.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
    }

    void invalidUrlsGiveNoConnection()
    {
        QNetworkAccessManager nam;
        Recorder r;
        // For each of these, start returns nothing at all, rather than a connection that later
        // fails.
        for (const char* url : {"", "relative/path", "http://"})
            QVERIFY2(
                !UrlConnection::start(&nam, QNetworkRequest(QUrl(QString::fromLatin1(url))), &r),
                url);
    }

    void delegateMayEndTheConnectionInsideACallback()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.route("/f", {200, "text/plain", QByteArray(5000, 'y'), {}, 0, false});
        QNetworkAccessManager nam;
        const QUrl url(QString::fromLatin1(server.baseUrl() + "/f"));

        Recorder cancels;
        cancels.cancelOnResponse = true;
        // Two connections fetch the same URL. One cancels in its response callback and must get
        // nothing more. The other is destroyed on its first data chunk and must get no finished
        // event.
        auto c1 = UrlConnection::start(&nam, QNetworkRequest(url), &cancels);
        Recorder deletes;
        std::unique_ptr<UrlConnection> c2 =
            UrlConnection::start(&nam, QNetworkRequest(url), &deletes);
        deletes.deleteOnData = &c2;
        // Waiting until the data callback has reset c2, then 100 ms more, lets any stray late
        // callback show up in the event lists.
        QTRY_VERIFY_WITH_TIMEOUT(!c2, 10000);
        QTest::qWait(100);
        QCOMPARE(cancels.events, QStringList{QStringLiteral("response")});
        QCOMPARE(deletes.events, (QStringList{QStringLiteral("response"), QStringLiteral("data")}));
    }
};

QTEST_GUILESS_MAIN(TestUrlConnection)
#include "tst_urlconnection.moc"
