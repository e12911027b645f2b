#include "LocalHttpServer.h"
#include "NetworkActivityIndicator.h"
#include "SendHttpRequest.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

class TestSendHttpRequest : public QObject {
    Q_OBJECT
private slots:
    void postsBodyAsUtf8WithHeaders_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("ASCII") << QStringLiteral("<a>plain</a>") << 200;
        QTest::newRow("non-ASCII user")
            << QStringLiteral("<username>\u00c5sa \u65e5\u672c \U0001F600</username>") << 200;
        // A fault or error status is a completed request like any other.
        QTest::newRow("server error") << QStringLiteral("<x/>") << 500;
        QTest::newRow("large") << QString(300000, QLatin1Char('Q')) << 200;
    }
    void postsBodyAsUtf8WithHeaders()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.route("/QuindleWS/Service1.asmx",
                     {status, "application/soap+xml", "<ok/>", {}, 0, false});
        QNetworkAccessManager manager;
        NetworkActivityIndicator indicator;
        QSignalSpy shown(&indicator, &NetworkActivityIndicator::visibleChanged);
        SendHttpRequest sender(&manager, &indicator);

        QVERIFY(sender.sendHttpRequest(
            QString::fromLatin1(server.baseUrl() + "/QuindleWS/Service1.asmx"), body));
        QVERIFY(indicator.isVisible());
        QCOMPARE(sender.pendingCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sender.pendingCount(), 0, 10000);
        QVERIFY(!indicator.isVisible());
        QCOMPARE(shown.size(), 2);

        QCOMPARE(server.requests().size(), 1);
        const LocalHttpServer::Request& request = server.requests().first();
        const QByteArray utf8 = body.toUtf8();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/QuindleWS/Service1.asmx"));
        QCOMPARE(request.body, utf8);
        QCOMPARE(request.headers.value("content-length"), QByteArray::number(utf8.size()));
        QCOMPARE(request.headers.value("content-type"),
                 QByteArray("application/soap+xml; charset=utf-8"));
        QVERIFY(!request.headers.contains("soapaction"));
    }

    void refusedConnectionHidesIndicator()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QNetworkAccessManager manager;
        NetworkActivityIndicator indicator;
        SendHttpRequest sender(&manager, &indicator);
        QVERIFY(sender.sendHttpRequest(
            QStringLiteral("http://127.0.0.1:%1/QuindleWS/Service1.asmx").arg(port),
            QStringLiteral("<x/>")));
        QVERIFY(indicator.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(sender.pendingCount(), 0, 10000);
        QVERIFY(!indicator.isVisible());
    }

    void noConnectionForInvalidUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("relative") << QStringLiteral("QuindleWS/Service1.asmx");
        QTest::newRow("no host") << QStringLiteral("http://");
    }
    void noConnectionForInvalidUrl()
    {
        QFETCH(QString, url);
        QNetworkAccessManager manager;
        NetworkActivityIndicator indicator;
        QSignalSpy shown(&indicator, &NetworkActivityIndicator::visibleChanged);
        SendHttpRequest sender(&manager, &indicator);
        QVERIFY(!sender.sendHttpRequest(url, QStringLiteral("<x/>")));
        QCOMPARE(shown.size(), 0);
        QCOMPARE(sender.pendingCount(), 0);
    }

    // The indicator is a flag, not a count: the first request to end hides it.
    void severalRequestsShareOneFlag()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.route("/fast", {200, "text/plain", "", {}, 0, false});
        server.route("/slow", {200, "text/plain", "", {}, 300, false});
        QNetworkAccessManager manager;
        NetworkActivityIndicator indicator;
        SendHttpRequest sender(&manager, &indicator);
        QVERIFY(sender.sendHttpRequest(QString::fromLatin1(server.baseUrl() + "/slow"),
                                       QStringLiteral("1")));
        QVERIFY(sender.sendHttpRequest(QString::fromLatin1(server.baseUrl() + "/fast"),
                                       QStringLiteral("2")));
        QCOMPARE(sender.pendingCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(sender.pendingCount(), 1, 10000);
        QVERIFY(!indicator.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(sender.pendingCount(), 0, 10000);
        QCOMPARE(server.requests().size(), 2);
    }

    void destroyedWhilePendingLeavesNoIndicator()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.route("/slow", {200, "text/plain", "", {}, 5000, false});
        QNetworkAccessManager manager;
        NetworkActivityIndicator indicator;
        {
            SendHttpRequest sender(&manager, &indicator);
            QVERIFY(sender.sendHttpRequest(QString::fromLatin1(server.baseUrl() + "/slow"),
                                           QStringLiteral("x")));
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        }
        QVERIFY(!indicator.isVisible());
    }
};

QTEST_GUILESS_MAIN(TestSendHttpRequest)
#include "tst_sendhttprequest.moc"
