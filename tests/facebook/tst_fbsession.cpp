/*
 * Tests FBSession against a settings file in a QTemporaryDir, a CookieStore and a clock the test
 * sets, all handed in through FBEnvironment. Before every test, init recreates the UserDefaults on
 * the same file, removes the four session keys, clears the cookies and checks that no shared
 * session is left over. Recorder delegates append "name:event" lines to one shared log, so the
 * order of notifications across several delegates can be compared. Their onNotify hook lets a test
 * act from inside a notification, for example by editing the delegate list or destroying the
 * session. LoginOnly is a delegate that overrides only sessionDidLogin.
 */
#include "CookieStore.h"
#include "FBSession.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Keys under which the session keeps its login in the defaults; tests write them directly to fake
// an earlier login and read them back to see what begin and logout left.
const QString kUserId = QStringLiteral("FBUserId");
const QString kKey = QStringLiteral("FBSessionKey");
const QString kSecret = QStringLiteral("FBSessionSecret");
const QString kExpires = QStringLiteral("FBSessionExpires");
// Fixed clock reading in seconds; m_now is reset to it before each test, and FBDateFromTime(kNow)
// is the "present moment" row in resume_data.
constexpr double kNow = 1700000000.0;

// Records every notification as text, in order.
struct Recorder : FBSessionDelegate {
    // Not owned; several Recorders share one list, so the interleaving of their notifications
    // stays visible.
    QStringList* log;
    QString name;
    // Runs after the line is appended, so the hook sees its own event as log->last().
    std::function<void(Recorder*)> onNotify;
    Recorder(QStringList* l, const QString& n)
        : log(l)
        , name(n)
    {}
    void note(const QString& what)
    {
        log->append(name + QLatin1Char(':') + what);
        if (onNotify)
            onNotify(this);
    }
    void sessionDidLogin(FBSession*, quint64 uid) override
    {
        note(QStringLiteral("login %1").arg(uid));
    }
    void sessionDidLogout(FBSession*) override { note(QStringLiteral("logout")); }
    void sessionWillLogout(FBSession* s, quint64 uid) override
    {
        // The test expects 1 for isConnected here, which shows the session still reports itself
        // connected while willLogout is delivered.
        note(QStringLiteral("willLogout %1 %2").arg(uid).arg(s->isConnected()));
    }
    void sessionDidNotLogin(FBSession*) override { note(QStringLiteral("notLogin")); }
};

// Implements only what it must: the optional notifications pass it by.
struct LoginOnly : FBSessionDelegate {
    // Counts logins only; the tests check that it stays 0 while the other notifications pass it
    // by.
    int logins = 0;
    void sessionDidLogin(FBSession*, quint64) override { ++logins; }
};
} // namespace

class TestFBSession : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    CookieStore m_cookies;
    // The clock lambda reads this on every call, so assigning it moves the session's idea of now.
    double m_now = kNow;

    // The environment holds raw pointers into this fixture, so a session built from it must not
    // outlive the fixture or the current m_defaults.
    FBEnvironment environment()
    {
        FBEnvironment env;
        env.userDefaults = m_defaults.get();
        env.cookieStore = &m_cookies;
        env.clock = [this] { return m_now; };
        return env;
    }
    // Default secret "s" and no session proxy (the third argument).
    std::unique_ptr<FBSession>
    makeSession(const std::optional<QString>& secret = QStringLiteral("s"))
    {
        return std::make_unique<FBSession>(QStringLiteral("key"), secret, std::nullopt,
                                           environment());
    }
    // Writes the four keys as a previous login would leave them; an invalid QVariant leaves the
    // expiry key out, and synchronize flushes to the file so a new session or reader sees the
    // values.
    void store(qint64 uid, const QVariant& expires)
    {
        m_defaults->setInteger(uid, kUserId);
        m_defaults->setString(QStringLiteral("sk"), kKey);
        m_defaults->setString(QStringLiteral("ss"), kSecret);
        if (expires.isValid())
            m_defaults->setObject(expires, kExpires);
        m_defaults->synchronize();
    }

private slots:
    // QTest calls this before every test function and every data row, so each case starts with an
    // empty store.
    void init()
    {
        m_now = kNow;
        // The file survives between tests in m_dir, which is why the keys are removed explicitly
        // below.
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("d.ini")));
        for (const QString& k : {kUserId, kKey, kSecret, kExpires})
            m_defaults->removeObject(k);
        m_cookies.clear();
        // Every session from the previous test has been destroyed, so none is registered as the
        // shared one.
        QVERIFY(!FBSession::session());
    }

    // The first session constructed becomes the shared one and later ones do not replace it;
    // destroying it clears the slot rather than promoting another session, and setSession installs
    // one explicitly.
    void sharedSession()
    {
        auto first = makeSession();
        QCOMPARE(FBSession::session(), first.get());
        auto second = makeSession();
        QCOMPARE(FBSession::session(), first.get());
        first.reset();
        QCOMPARE(FBSession::session(), nullptr);
        FBSession::setSession(second.get());
        QCOMPARE(FBSession::session(), second.get());
        second.reset();
        QCOMPARE(FBSession::session(), nullptr);
    }

    // Both factories fill the delegate list with the given delegate and start disconnected with
    // uid 0; a secret means no proxy, and a proxy means no secret.
    void factories()
    {
        LoginOnly d;
        auto withSecret = FBSession::sessionForApplication(
            QStringLiteral("k"), QStringLiteral("secret"), &d, environment());
        QCOMPARE(withSecret->apiKey(), QStringLiteral("k"));
        QCOMPARE(withSecret->apiSecret(), std::optional(QStringLiteral("secret")));
        QVERIFY(!withSecret->getSessionProxy());
        QCOMPARE(withSecret->delegates().size(), 1);
        QCOMPARE(withSecret->delegates().at(0), &d);
        QVERIFY(!withSecret->isConnected());
        QCOMPARE(withSecret->uid(), 0u);

        // No environment is passed here, so the default one is used; the proxy URL is kept as its
        // full string, query included.
        auto withProxy = FBSession::sessionForApplication(
            QStringLiteral("k"), QUrl(QStringLiteral("http://example.org/proxy?a=1")), &d);
        QVERIFY(!withProxy->apiSecret());
        QCOMPARE(withProxy->getSessionProxy(),
                 std::optional(QStringLiteral("http://example.org/proxy?a=1")));
        QCOMPARE(withProxy->apiURL(),
                 QUrl(QStringLiteral("http://api.facebook.com/restserver.php")));
        QCOMPARE(withProxy->apiSecureURL(),
                 QUrl(QStringLiteral("https://api.facebook.com/restserver.php")));
    }

    // Expected outcomes: an expiry must be strictly later than the clock, so equal or past
    // refuses, as does a value that is not a date; with no expiry at all the login resumes
    // regardless of age.
    void resume_data()
    {
        QTest::addColumn<qint64>("uid");
        QTest::addColumn<QVariant>("expires");
        QTest::addColumn<bool>("resumed");
        const QDateTime now = FBDateFromTime(kNow);
        QTest::newRow("no expiry, however old") << qint64(7) << QVariant() << true;
        QTest::newRow("future") << qint64(7) << QVariant(now.addSecs(1)) << true;
        QTest::newRow("present moment") << qint64(7) << QVariant(now) << false;
        QTest::newRow("past") << qint64(7) << QVariant(now.addDays(-1)) << false;
        QTest::newRow("unreadable expiry")
            << qint64(7) << QVariant(QStringLiteral("soon")) << false;
        // Uid 0 makes resume() remove the id key after storing, so this row tests an absent id
        // rather than a zero one.
        QTest::newRow("missing id") << qint64(0) << QVariant() << false;
        // Ids above the signed range survive the store.
        QTest::newRow("large id") << qint64(-2) << QVariant() << true;
    }
    void resume()
    {
        QFETCH(qint64, uid);
        QFETCH(QVariant, expires);
        QFETCH(bool, resumed);
        // Only the id key is removed; the key and secret remain so that the refusal is caused by
        // the id alone.
        if (uid != 0)
            store(uid, expires);
        else
            store(0, expires), m_defaults->removeObject(kUserId);
        QStringList log;
        Recorder a(&log, QStringLiteral("a"));
        auto session = makeSession();
        session->delegates().append(&a);
        QCOMPARE(session->resume(), resumed);
        if (resumed) {
            // For the large-id row the stored qint64 -2 comes back as quint64
            // 18446744073709551614.
            QCOMPARE(session->uid(), quint64(uid));
            QCOMPARE(session->sessionKey(), std::optional(QStringLiteral("sk")));
            QCOMPARE(session->sessionSecret(), std::optional(QStringLiteral("ss")));
            // The session has an expiration date only when one was stored.
            QCOMPARE(session->expirationDate().isValid(), expires.isValid());
            QVERIFY(session->isConnected());
            // A successful resume notifies sessionDidLogin exactly once, carrying the stored uid.
            QCOMPARE(log, QStringList{QStringLiteral("a:login %1").arg(quint64(uid))});
        } else {
            QVERIFY(!session->isConnected());
            QCOMPARE(session->uid(), 0u);
            QVERIFY(log.isEmpty());
            // A refused resume leaves the store as it was.
            QCOMPARE(m_defaults->hasKey(kKey), true);
        }
    }

    // Differs from the "missing id" row: the id key is present but holds 0, and resume still
    // refuses.
    void resumeWithZeroIdAndKey()
    {
        store(0, {});
        QVERIFY(m_defaults->hasKey(kKey));
        auto session = makeSession();
        QVERIFY(!session->resume());
    }

    // 12345678901234 needs more than 32 bits, so this also checks 64-bit integer storage; a second
    // UserDefaults on the same file sees the values, so begin has written them out.
    void beginSavesAndRemovesAbsentValues()
    {
        auto session = makeSession();
        const QDateTime expires = FBDateFromTime(kNow + 3600);
        session->begin(12345678901234ULL, QStringLiteral("key1"), QStringLiteral("sec1"), expires);
        UserDefaults reread(m_defaults->fileName());
        QCOMPARE(reread.integerForKey(kUserId), 12345678901234LL);
        QCOMPARE(reread.stringForKey(kKey), std::optional(QStringLiteral("key1")));
        QCOMPARE(reread.stringForKey(kSecret), std::optional(QStringLiteral("sec1")));
        QCOMPARE(reread.objectForKey(kExpires).toDateTime(), expires);

        // Absent values remove their keys rather than storing empty ones.
        session->begin(0, QStringLiteral("key2"), std::nullopt, QDateTime());
        UserDefaults again(m_defaults->fileName());
        QVERIFY(!again.hasKey(kUserId));
        QCOMPARE(again.stringForKey(kKey), std::optional(QStringLiteral("key2")));
        QVERIFY(!again.hasKey(kSecret));
        QVERIFY(!again.hasKey(kExpires));
    }

    // begin persists the login without notifying anyone; a second session then resumes it,
    // notifies login 99 and keeps the absent secret absent.
    void beginThenResumeRoundTrip()
    {
        QStringList log;
        Recorder a(&log, QStringLiteral("a"));
        auto session = makeSession();
        session->delegates().append(&a);
        session->begin(99, QStringLiteral("k"), std::nullopt, FBDateFromTime(kNow + 60));
        QVERIFY(log.isEmpty()); // begin tells nobody
        auto later = makeSession();
        later->delegates().append(&a);
        QVERIFY(later->resume());
        QCOMPARE(later->uid(), 99u);
        QVERIFY(!later->sessionSecret());
        QCOMPARE(log, QStringList{QStringLiteral("a:login 99")});
    }

    void logout_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected") << true;
        QTest::newRow("not connected") << false;
    }
    // Logout must remove cookies on .facebook.com and on its www and login hosts, secure or not,
    // and keep other domains, including one whose name only ends in the same text.
    void logout()
    {
        QFETCH(bool, connected);
        const QUrl origin(QStringLiteral("https://login.facebook.com/"));
        auto cookie = [](const char* name, const char* domain, bool secure) {
            QNetworkCookie c(name, "v");
            c.setDomain(QString::fromLatin1(domain));
            c.setPath(QStringLiteral("/"));
            c.setSecure(secure);
            // Expiry a month ahead, so the store keeps each cookie as a persistent, unexpired one.
            c.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
            return c;
        };
        QVERIFY(m_cookies.setCookie(cookie("plain", ".facebook.com", false)));
        QVERIFY(m_cookies.setCookie(cookie("secure", ".facebook.com", true)));
        QVERIFY(m_cookies.setCookie(cookie("www", "www.facebook.com", true)));
        QVERIFY(m_cookies.setCookie(cookie("login", "login.facebook.com", false)));
        QVERIFY(m_cookies.setCookie(cookie("other", ".example.org", false)));
        QVERIFY(m_cookies.setCookie(cookie("lookalike", "notfacebook.com", false)));

        QStringList log;
        Recorder a(&log, QStringLiteral("a"));
        LoginOnly minimal;
        auto session = makeSession();
        session->delegates().append(&a);
        session->delegates().append(&minimal);
        // Checks from inside willLogout that nothing has been cleared yet: all six cookies and the
        // stored key are still present.
        a.onNotify = [&](Recorder*) {
            // While logging out the cookies and the stored login are still there.
            if (log.last().contains(QLatin1String("willLogout"))) {
                QCOMPARE(m_cookies.allCookies().size(), 6);
                QVERIFY(m_defaults->hasKey(kKey));
            }
        };
        if (connected) {
            // Connected through begin and then clears the log; the other case has only a stored
            // login that was never resumed.
            session->begin(5, QStringLiteral("k"), QStringLiteral("s"), QDateTime());
            log.clear();
        } else {
            store(5, {});
        }
        session->logout();

        QStringList names;
        for (const QNetworkCookie& c : m_cookies.allCookies())
            names << QString::fromLatin1(c.name());
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("lookalike"), QStringLiteral("other")}));
        // Every key is gone from the file even when the session was never connected.
        for (const QString& k : {kUserId, kKey, kSecret, kExpires})
            QVERIFY2(!UserDefaults(m_defaults->fileName()).hasKey(k), qPrintable(k));
        QVERIFY(!session->isConnected());
        QCOMPARE(session->uid(), 0u);
        QVERIFY(!session->sessionSecret());
        if (connected)
            QCOMPARE(log,
                     (QStringList{QStringLiteral("a:willLogout 5 1"), QStringLiteral("a:logout")}));
        else
            QVERIFY(log.isEmpty());
        // The optional notifications never reach a delegate that does not implement them.
        QCOMPARE(minimal.logins, 0);
    }

    // cancelLogin notifies each delegate in list order and skips one without sessionDidNotLogin;
    // once begin has connected the session, it notifies nobody.
    void cancelLogin()
    {
        QStringList log;
        Recorder a(&log, QStringLiteral("a"));
        Recorder b(&log, QStringLiteral("b"));
        LoginOnly minimal;
        auto session = makeSession();
        session->delegates().append(&a);
        session->delegates().append(&minimal);
        session->delegates().append(&b);
        session->cancelLogin();
        QCOMPARE(log, (QStringList{QStringLiteral("a:notLogin"), QStringLiteral("b:notLogin")}));
        log.clear();
        session->begin(1, QStringLiteral("k"), std::nullopt, QDateTime());
        session->cancelLogin();
        QVERIFY(log.isEmpty());
    }

    // Delegates removed during the pass are not told, and one added during the pass is not reached
    // either; afterwards b and late remain.
    void delegateChangesListDuringNotification()
    {
        QStringList log;
        Recorder a(&log, QStringLiteral("a"));
        Recorder b(&log, QStringLiteral("b"));
        Recorder c(&log, QStringLiteral("c"));
        auto session = makeSession();
        for (Recorder* r : {&a, &b, &c})
            session->delegates().append(r);
        // a removes itself and c; b adds a newcomer, who is not told this time.
        Recorder late(&log, QStringLiteral("late"));
        a.onNotify = [&](Recorder* self) {
            session->delegates().removeAll(self);
            session->delegates().removeAll(&c);
        };
        b.onNotify = [&](Recorder*) { session->delegates().append(&late); };
        session->cancelLogin();
        QCOMPARE(log, (QStringList{QStringLiteral("a:notLogin"), QStringLiteral("b:notLogin")}));
        QCOMPARE(session->delegates().size(), 2);
    }

    void delegateDropsSessionDuringNotification_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("cancelLogin") << QStringLiteral("cancelLogin");
        QTest::newRow("resume") << QStringLiteral("resume");
        QTest::newRow("logout in willLogout") << QStringLiteral("logout");
    }
    // A delegate removes itself and destroys the session from inside a notification; the operation
    // must stop there, so b is never told and no shared session remains.
    void delegateDropsSessionDuringNotification()
    {
        QFETCH(QString, operation);
        store(3, {});
        QStringList log;
        Recorder a(&log, QStringLiteral("a"));
        Recorder b(&log, QStringLiteral("b"));
        auto session = makeSession();
        session->delegates().append(&a);
        session->delegates().append(&b);
        // What the application does when a login fails: leave and let the session go.
        auto dropSession = [&](Recorder* self) {
            session->delegates().removeAll(self);
            // Destroys the FBSession while it is still inside its own cancelLogin, resume or
            // logout call.
            session.reset();
        };
        if (operation == QLatin1String("cancelLogin")) {
            a.onNotify = dropSession;
            session->cancelLogin();
        } else if (operation == QLatin1String("resume")) {
            a.onNotify = dropSession;
            QVERIFY(session->resume());
        } else {
            // resume notifies login first; the log is cleared so that the single expected line is
            // willLogout.
            QVERIFY(session->resume());
            log.clear();
            a.onNotify = dropSession;
            session->logout();
        }
        QVERIFY(!session);
        QCOMPARE(log.size(), 1);
        QVERIFY(log.first().startsWith(QLatin1String("a:")));
        QCOMPARE(FBSession::session(), nullptr);
    }

    // The list holds raw pointers: it neither keeps an object alive nor deletes one when cleared,
    // and reading objectName afterwards shows that owned is still alive.
    void nonRetainingList()
    {
        auto list = FBCreateNonRetainingArray<QObject>();
        {
            QObject o;
            list.append(&o);
            QVERIFY(list.contains(&o));
            list.removeAll(&o);
        }
        QVERIFY(list.isEmpty());
        auto* owned = new QObject;
        list.append(owned);
        list.clear(); // not deleted by the list
        QCOMPARE(owned->objectName(), QString());
        delete owned;
    }

    // FBIsDeviceIPad reads the application property "userInterfaceIdiom": 1 gives true, while 0 or
    // an unset property gives false.
    void deviceIdiom()
    {
        QVERIFY(!FBIsDeviceIPad());
        QCoreApplication::instance()->setProperty("userInterfaceIdiom", 1);
        QVERIFY(FBIsDeviceIPad());
        QCoreApplication::instance()->setProperty("userInterfaceIdiom", 0);
        QVERIFY(!FBIsDeviceIPad());
        QCoreApplication::instance()->setProperty("userInterfaceIdiom", QVariant());
        QVERIFY(!FBIsDeviceIPad());
    }

    // The api host, including its port, replaces the default host in apiURL, keeping the http
    // scheme and the path; apiHostName returns the host without the port.
    void hostsOverride()
    {
        FBEnvironment env = environment();
        env.hosts.api = QStringLiteral("127.0.0.1:8080");
        FBSession session(QStringLiteral("k"), std::nullopt, std::nullopt, env);
        QCOMPARE(session.apiURL(), QUrl(QStringLiteral("http://127.0.0.1:8080/restserver.php")));
        QCOMPARE(session.hosts().apiHostName(), QStringLiteral("127.0.0.1"));
    }
};

QTEST_GUILESS_MAIN(TestFBSession)
#include "tst_fbsession.moc"
