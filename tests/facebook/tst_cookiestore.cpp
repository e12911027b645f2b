/*
 * Tests CookieStore both as a plain cookie container and as a jar shared by several
 * QNetworkAccessManager instances, with LocalHttpServer routes that set a cookie and echo what
 * requests carry. cookie builds a cookie with value "v" and path "/", and get issues a GET through
 * a chosen manager. The checks cover matching by domain and secure flag, replacing and deleting
 * with the cookiesChanged signal, refusing cookies foreign to an origin URL, one store serving two
 * managers and being cleared for both, and a manager that keeps working after its store is
 * destroyed.
 */
#include "CookieStore.h"
#include "LocalHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

namespace {
// A domain with a leading dot covers its subdomains, which is how ".example.org" below matches
// login.example.org.
QNetworkCookie cookie(const char* name, const QString& domain, bool secure = false)
{
    QNetworkCookie c(name, "v");
    c.setDomain(domain);
    c.setPath(QStringLiteral("/"));
    c.setSecure(secure);
    return c;
}

QNetworkReply* get(QNetworkAccessManager& manager, const QByteArray& url)
{
    return manager.get(QNetworkRequest(QUrl(QString::fromLatin1(url))));
}
} // namespace

class TestCookieStore : public QObject {
    Q_OBJECT
private slots:
    void matchesUrls()
    {
        CookieStore store;
        QVERIFY(store.setCookie(cookie("plain", QStringLiteral(".example.org"))));
        QVERIFY(store.setCookie(cookie("secure", QStringLiteral(".example.org"), true)));
        QVERIFY(store.setCookie(cookie("other", QStringLiteral("other.net"))));
        auto names = [&](const char* url) {
            QStringList out;
            for (const QNetworkCookie& c : store.cookiesForUrl(QUrl(QString::fromLatin1(url))))
                out << QString::fromLatin1(c.name());
            out.sort();
            return out;
        };
        // Plain http gets only the non-secure cookie, https adds the secure one, and the other.net
        // cookie matches neither URL.
        QCOMPARE(names("http://login.example.org/"), QStringList{QStringLiteral("plain")});
        QCOMPARE(names("https://login.example.org/"),
                 (QStringList{QStringLiteral("plain"), QStringLiteral("secure")}));
        QCOMPARE(store.allCookies().size(), 3);

        // Replacing keeps one cookie per name, domain and path.
        QNetworkCookie changed = cookie("plain", QStringLiteral(".example.org"));
        changed.setValue("w");
        // Same name, domain and path with value "w" replaces the old cookie instead of adding one,
        // so the count stays 3.
        QVERIFY(store.setCookie(changed));
        QCOMPARE(store.allCookies().size(), 3);
        QVERIFY(!store.setCookie(changed)); // no change

        // The spy starts after the replacement, so only deletions count: the first removes the
        // cookie and emits once, the second finds nothing, returns false and emits nothing.
        QSignalSpy changes(&store, &CookieStore::cookiesChanged);
        QVERIFY(store.deleteCookie(changed));
        QVERIFY(!store.deleteCookie(changed));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(names("https://login.example.org/"), QStringList{QStringLiteral("secure")});
    }

    void originChecksCookie()
    {
        CookieStore store;
        QNetworkCookie foreign = cookie("x", QStringLiteral("elsewhere.com"));
        // Given an origin URL, a cookie for a domain unrelated to the URL's host is refused.
        QVERIFY(!store.setCookie(foreign, QUrl(QStringLiteral("http://example.org/"))));
        QNetworkCookie hostOnly("y", "1");
        // A cookie without a domain takes the URL's host, "example.org" with no leading dot.
        QVERIFY(store.setCookie(hostOnly, QUrl(QStringLiteral("http://example.org/a/b"))));
        QCOMPARE(store.allCookies().first().domain(), QStringLiteral("example.org"));
    }

    void sharedByManagers()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.route("/set",
                     {200, "text/plain", "ok", {{"Set-Cookie", "session=abc; Path=/"}}, 0, false});
        server.route("/read", {200, "text/plain", "ok", {}, 0, false});
        CookieStore store;
        QNetworkAccessManager first;
        QNetworkAccessManager second;
        // Both managers are attached to this one store, so a cookie received through either is
        // visible to both.
        store.attachTo(&first);
        store.attachTo(&second);

        QNetworkReply* set = get(first, server.baseUrl() + "/set");
        QTRY_VERIFY(set->isFinished());
        set->deleteLater();
        QCOMPARE(store.allCookies().size(), 1);
        QCOMPARE(store.allCookies().first().value(), QByteArray("abc"));

        QNetworkReply* read = get(second, server.baseUrl() + "/read");
        QTRY_VERIFY(read->isFinished());
        read->deleteLater();
        // The request through the second manager carries the cookie that arrived through the
        // first.
        QCOMPARE(server.requests().last().headers.value("cookie"), QByteArray("session=abc"));

        // Deleted from the store, gone for every manager.
        store.clear();
        QNetworkReply* again = get(first, server.baseUrl() + "/read");
        QTRY_VERIFY(again->isFinished());
        again->deleteLater();
        // After clear no Cookie header is sent, even through the manager that received the cookie.
        QVERIFY(!server.requests().last().headers.contains("cookie"));
    }

    void managerOutlivesStore()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.route("/set", {200, "text/plain", "ok", {{"Set-Cookie", "a=b"}}, 0, false});
        QNetworkAccessManager manager;
        {
            // The store is destroyed at the end of this block while the manager stays attached;
            // the request afterwards gets a Set-Cookie reply and must still finish without error.
            CookieStore store;
            store.attachTo(&manager);
        }
        QNetworkReply* reply = get(manager, server.baseUrl() + "/set");
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        delete reply;
    }
};

QTEST_GUILESS_MAIN(TestCookieStore)
#include "tst_cookiestore.moc"
