/*
 * Drives the login, permission, feed and plain dialogs inside a real web engine view against a
 * LocalSocialNetwork started for each test, using its demo accounts. startNetwork builds an
 * FBSession whose API, web and login hosts all point at that network; SessionEvents and
 * DialogEvents record delegate callbacks as strings that each test compares with the sequence it
 * expects. Pages are awaited with waitForPage and filled in or clicked by running JavaScript
 * through js and logIn. init gives each test a fresh profile and UserDefaults, and cleanup tears
 * down the session before the network and the defaults it points at.
 */
#include "FBLoginDialog.h"
#include "FBSession.h"
#include "LocalHttpServer.h"
#include "LocalSocialNetwork.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {
// Timeout for page loads and login round trips in the web engine, 60 s.
constexpr int kPageTimeout = 60000;

// Records each session callback as "login <uid>" or "not logged in", in order.
struct SessionEvents : FBSessionDelegate {
    QStringList events;
    void sessionDidLogin(FBSession*, quint64 uid) override
    {
        events << QStringLiteral("login %1").arg(uid);
    }
    void sessionDidNotLogin(FBSession*) override { events << QStringLiteral("not logged in"); }
};

// asked collects every URL the dialog offers to the external browser and allowBrowser is the
// answer given; error keeps the last failure for domain and code checks.
struct DialogEvents : FBDialogDelegate {
    QStringList events;
    QList<QUrl> asked;
    bool allowBrowser = true;
    std::optional<FBError> error;
    bool dialogShouldOpenURLInExternalBrowser(FBDialog*, const QUrl& url) override
    {
        asked << url;
        return allowBrowser;
    }
    void dialogDidFailWithError(FBDialog*, const FBError& e) override
    {
        events << QStringLiteral("failed");
        error = e;
    }
    void dialogDidCancel(FBDialog*) override { events << QStringLiteral("cancelled"); }
    void dialogDidSucceed(FBDialog*) override { events << QStringLiteral("succeeded"); }
};

// Receives what would have gone to the system browser.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    // URLs that QDesktopServices hands to the "open" slot once this object is the http handler.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};
} // namespace

// The dialogs with the real browser engine (offscreen) against the service's social network:
// pages are filled in and submitted through their forms as a user would.
class TestFBDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalSocialNetwork> net;
    // Recreated for every test in init; holds s.ini for defaults.
    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<UserDefaults> defaults;
    // One QNetworkAccessManager shared by every session the tests build; FBEnvironment only points
    // at it.
    QNetworkAccessManager network;
    std::unique_ptr<FBSession> session;
    // The 320×480 top-level window shown once for the whole run; dialogs end up as its children.
    std::unique_ptr<QWidget> window;
    SessionEvents sessionEvents;
    // Reset to a default DialogEvents in init, which also restores allowBrowser to true.
    DialogEvents dialogEvents;

    void startNetwork(SocialNetwork::Config config = {})
    {
        net = std::make_unique<LocalSocialNetwork>(std::move(config));
        QVERIFY(net->start());
        net->network->addDemoAccountsIfEmpty();
        FBEnvironment env;
        env.network = &network;
        env.userDefaults = defaults.get();
        env.hosts.api = env.hosts.web = env.hosts.login = net->host();
        env.hosts.cookieDomain = QStringLiteral("127.0.0.1");
        session = std::make_unique<FBSession>(net->apiKey(), net->apiSecret(), std::nullopt, env);
        session->delegates().append(&sessionEvents);
    }
    // Logs alice in without a dialog.
    void connectAlice()
    {
        // A session for 100001 is created directly in the store, valid for an hour; begin and
        // resume connect with it, and the events are cleared so anything resume reported stays out
        // of the test's expected lists.
        const SocialStore::Session s = net->store().createSession(
            100001, net->apiKey(), QDateTime::currentSecsSinceEpoch() + 3600);
        session->begin(100001, s.sessionKey, s.secret, FBDateFromTime(double(s.expires)));
        QVERIFY(session->resume());
        sessionEvents.events.clear();
    }

    // The QPointer turns null once the dialog deletes itself, which tests use to see that it
    // closed.
    template <typename Dialog> QPointer<Dialog> showDialog(Dialog* dialog)
    {
        dialog->setDelegate(&dialogEvents);
        dialog->show();
        return QPointer<Dialog>(dialog);
    }
    // Waits until the dialog shows a page whose path ends with path.
    static bool waitForPage(FBDialog* dialog, const QString& path)
    {
        // A page counts as shown only when its path ends with path, the loading indicator is gone,
        // the dialog is not animating and the page has a non-empty title.
        return QTest::qWaitFor(
            [&] {
                return dialog && dialog->webView()->url().path().endsWith(path) &&
                       !dialog->isLoadingIndicatorShown() && !dialog->isAnimating() &&
                       !dialog->webView()->page()->title().isEmpty();
            },
            kPageTimeout);
    }
    static QVariant js(FBDialog* dialog, const QString& script)
    {
        QVariant result;
        bool done = false;
        // runJavaScript is asynchronous; the callback stores the value and sets done, and qWaitFor
        // spins the event loop until it runs, for up to 10 s.
        dialog->webView()->page()->runJavaScript(script, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            return QStringLiteral("<no answer>");
        return result;
    }
    static void logIn(FBDialog* dialog, const QString& email, const QString& password)
    {
        // The script ends in "true" so the value passed back is a plain boolean rather than the
        // clicked element.
        js(dialog, QStringLiteral("document.getElementById('email').value = '%1';"
                                  "document.getElementById('pass').value = '%2';"
                                  "document.getElementById('login').click(); true")
                       .arg(email, password));
    }

private slots:
    void initTestCase()
    {
        // Shown and activated once, before any test, so each dialog has an exposed window to open
        // into.
        window = std::make_unique<QWidget>();
        window->resize(320, 480);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
    }
    void init()
    {
        // A new temporary profile and UserDefaults per test, so a session key saved by one test is
        // not seen by the next.
        profile = std::make_unique<QTemporaryDir>();
        defaults = std::make_unique<UserDefaults>(profile->filePath(QStringLiteral("s.ini")));
        sessionEvents.events.clear();
        dialogEvents = DialogEvents();
    }
    void cleanup()
    {
        // The session holds the raw defaults pointer from its environment, so it is reset before
        // defaults; the network is reset after the session too.
        session.reset();
        net.reset();
        defaults.reset();
        profile.reset();
    }

    void loginThroughTheForm()
    {
        startNetwork();
        QPointer<FBLoginDialog> dialog = showDialog(new FBLoginDialog(session.get()));
        QCOMPARE(dialog->parentWidget(), window.get());
        // Before the page loads the dialog shows kDefaultTitle; it switches to the page's title
        // afterwards.
        QCOMPARE(dialog->title(), kDefaultTitle);
        QVERIFY(waitForPage(dialog, QStringLiteral("/login.php")));
        QTRY_COMPARE(dialog->title(), QStringLiteral("Log in | Quindle Social"));

        // A wrong password shows the form again and keeps the dialog.
        logIn(dialog, QStringLiteral("alice@example.org"), QStringLiteral("wrong"));
        // Waits until the page shows an error element whose text contains "Incorrect"; checking
        // dialog first keeps a deleted dialog from being used.
        QTRY_VERIFY_WITH_TIMEOUT(
            dialog && js(dialog, QStringLiteral("document.getElementById('error') ? "
                                                "document.getElementById('error').textContent "
                                                ": ''"))
                          .toString()
                          .contains(QLatin1String("Incorrect")),
            kPageTimeout);
        QVERIFY(dialog);
        QVERIFY(dialogEvents.events.isEmpty());
        QVERIFY(!session->isConnected());

        logIn(dialog, QStringLiteral("alice@example.org"), QStringLiteral("alice-talks"));
        QTRY_COMPARE_WITH_TIMEOUT(sessionEvents.events, QStringList{QStringLiteral("login 100001")},
                                  kPageTimeout);
        QVERIFY(session->isConnected());
        QCOMPARE(session->uid(), quint64(100001));
        // The new session key exists in the network's store and was saved to defaults under
        // FBSessionKey.
        QVERIFY(net->store().session(*session->sessionKey()));
        QCOMPARE(defaults->stringForKey(QStringLiteral("FBSessionKey")), session->sessionKey());
        // Expiry to the second, as the network said.
        QCOMPARE(qint64(FBTimeFromDate(session->expirationDate())),
                 net->store().session(*session->sessionKey())->expires);
        // After a successful login the dialog deletes itself and reports success once.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
        QCOMPARE(dialogEvents.events, QStringList{QStringLiteral("succeeded")});
    }

    void loginThroughTheSessionProxy()
    {
        startNetwork();
        // A client without the application secret: the proxy exchanges the token.
        session.reset();
        FBEnvironment env;
        env.network = &network;
        env.userDefaults = defaults.get();
        env.hosts.api = env.hosts.web = env.hosts.login = net->host();
        env.hosts.cookieDomain = QStringLiteral("127.0.0.1");
        session = FBSession::sessionForApplication(
            net->apiKey(), QUrl(net->baseUrl() + QStringLiteral("/session_proxy")), &sessionEvents,
            env);
        QPointer<FBLoginDialog> dialog = showDialog(new FBLoginDialog(session.get()));
        QVERIFY(waitForPage(dialog, QStringLiteral("/login.php")));
        logIn(dialog, QStringLiteral("chloe@example.org"), QStringLiteral("chloe-talks"));
        QTRY_COMPARE_WITH_TIMEOUT(sessionEvents.events, QStringList{QStringLiteral("login 100003")},
                                  kPageTimeout);
        // Exactly one call reached the network's API: a GET asking for a session secret with no
        // sig parameter.
        QCOMPARE(net->calls.size(), 1);
        QCOMPARE(net->calls.first().httpMethod, QByteArray("GET"));
        QCOMPARE(net->calls.first().params.value(QStringLiteral("generate_session_secret")),
                 QStringLiteral("1"));
        QVERIFY(!net->calls.first().params.contains(QStringLiteral("sig")));
        // The secret the session ends with is the one the store holds for its key.
        QCOMPARE(session->sessionSecret(),
                 std::optional(net->store().session(*session->sessionKey())->secret));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
    }

    void closedWhileTheTokenIsExchanged()
    {
        startNetwork();
        // The pages are the network's; the REST endpoint answers too late.
        LocalHttpServer slow;
        QVERIFY(slow.listen());
        slow.route("/restserver.php", {200, "text/xml", "<r/>", {}, 30000, false});
        session.reset();
        FBEnvironment env;
        env.network = &network;
        env.userDefaults = defaults.get();
        // Web and login stay with the network so the pages load, while the API host points at the
        // slow server, so the token exchange hangs.
        env.hosts.web = env.hosts.login = net->host();
        env.hosts.api = QStringLiteral("127.0.0.1:%1").arg(slow.port());
        env.hosts.cookieDomain = QStringLiteral("127.0.0.1");
        session = std::make_unique<FBSession>(net->apiKey(), net->apiSecret(), std::nullopt, env);
        session->delegates().append(&sessionEvents);
        QPointer<FBLoginDialog> dialog = showDialog(new FBLoginDialog(session.get()));
        QVERIFY(waitForPage(dialog, QStringLiteral("/login.php")));
        logIn(dialog, QStringLiteral("alice@example.org"), QStringLiteral("alice-talks"));
        // Waits until the dialog's session request exists and is still loading, then until the
        // slow server has actually received it.
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->getSessionRequest() &&
                                     dialog->getSessionRequest()->loading(),
                                 kPageTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(slow.requests().size(), 1, 10000);
        QPointer<FBRequest> request = dialog->getSessionRequest();
        // The close button is clicked while that request is in flight.
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        // The exchange is stopped with the dialog; no login comes of it.
        QVERIFY(request.isNull() || !request->loading());
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
        QCOMPARE(dialogEvents.events, QStringList{QStringLiteral("cancelled")});
        QCOMPARE(sessionEvents.events, QStringList{QStringLiteral("not logged in")});
        QVERIFY(!session->isConnected());
    }

    void drawnFrame()
    {
        startNetwork();
        QPointer<FBLoginDialog> dialog = showDialog(new FBLoginDialog(session.get()));
        QVERIFY(waitForPage(dialog, QStringLiteral("/login.php")));
        // 10 px in from each edge of the 320×480 window: 320 − 20 = 300 wide and 480 − 20 = 460
        // high.
        QCOMPARE(dialog->geometry(), QRect(10, 10, 300, 460));
        QTRY_COMPARE(dialog->title(), QStringLiteral("Log in | Quindle Social"));
        const QImage shot = window->grab().toImage();
        // When QUINDLE_SCREENSHOT_DIR is set, the grabbed window is saved there for inspection.
        if (const QString dir = qEnvironmentVariable("QUINDLE_SCREENSHOT_DIR"); !dir.isEmpty())
            shot.save(dir + QStringLiteral("/login-dialog.png"));
        const QPoint at = dialog->pos();
        // Takes dialog-local coordinates and shifts them by the dialog's position into the grabbed
        // window image.
        auto pixel = [&](QPointF p) { return shot.pixelColor((p + at).toPoint()); };
        // Allows up to 4 per channel, so blending and rounding do not fail the colour checks.
        auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 &&
                   std::abs(a.blue() - b.blue()) <= 4;
        };
        const QRectF title = dialog->titleBarRect();
        const QRectF web = dialog->webAreaRect();
        // The title bar starts 10 px inside the dialog and is 280 wide, 300 − 2 × 10.
        QCOMPARE(title, QRectF(10, 10, 280, title.height()));
        QVERIFY(title.height() > 10);
        // The blue bar left of the icon, its outline above, the web area's outline at its left.
        QCOMPARE(pixel({title.x() + 3, title.center().y()}), QColor(kFacebookBlue.rgb()));
        QCOMPARE(pixel({title.center().x(), title.top()}), QColor(kBorderBlue.rgb()));
        QCOMPARE(pixel({web.left(), web.center().y()}), QColor(kBorderBlack.rgb()));
        // The rounded frame: 80 % grey over the window, and the window itself beyond the corner.
        const QColor background = shot.pixelColor(at + QPoint(-3, 200));
        // 80 % of 76.5 plus 20 % of the background channel; for a white channel of 255 that is
        // round(61.2 + 51) = 112.
        auto over = [&](int channel) { return qRound(0.8 * 76.5 + 0.2 * channel); };
        const QColor frame(over(background.red()), over(background.green()),
                           over(background.blue()));
        QVERIFY2(near(pixel({4, 230}), frame), qPrintable(pixel({4, 230}).name()));
        QVERIFY2(near(pixel({295, 450}), frame), qPrintable(pixel({295, 450}).name()));
        // The point at 0.5, 0.5 is the dialog's very corner, outside the rounded frame, so it must
        // show the window unchanged.
        QVERIFY2(near(pixel({0.5, 0.5}), background), qPrintable(pixel({0.5, 0.5}).name()));
        // dismiss(false) hides the dialog at once, checked on the next line, and the dialog is
        // deleted afterwards.
        dialog->dismiss(false);
        QVERIFY(!dialog->isVisible());
        QTRY_VERIFY(dialog.isNull());
    }

    void cancelledLogins_data()
    {
        QTest::addColumn<QString>("how");
        // Two ways to cancel: the close button, or the page navigating to the fbconnect:cancel
        // URL, whose scheme main registers.
        QTest::newRow("close button") << QStringLiteral("close");
        QTest::newRow("cancel callback") << QStringLiteral("fbconnect:cancel");
    }
    void cancelledLogins()
    {
        QFETCH(QString, how);
        startNetwork();
        QPointer<FBLoginDialog> dialog = showDialog(new FBLoginDialog(session.get()));
        QVERIFY(waitForPage(dialog, QStringLiteral("/login.php")));
        if (how == QLatin1String("close"))
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        else
            js(dialog, QStringLiteral("window.location.href = '%1'; true").arg(how));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
        QCOMPARE(dialogEvents.events, QStringList{QStringLiteral("cancelled")});
        QCOMPARE(sessionEvents.events, QStringList{QStringLiteral("not logged in")});
        QVERIFY(!session->isConnected());
    }

    void sessionExpiredAlready()
    {
        SocialNetwork::Config config;
        // With a lifetime of -60, the login below is expected to fail with the login dialog's
        // error domain and to leave uid at 0.
        config.sessionLifetime = -60;
        startNetwork(config);
        QPointer<FBLoginDialog> dialog = showDialog(new FBLoginDialog(session.get()));
        QVERIFY(waitForPage(dialog, QStringLiteral("/login.php")));
        logIn(dialog, QStringLiteral("bruno@example.org"), QStringLiteral("bruno-talks"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), kPageTimeout);
        QCOMPARE(dialogEvents.events, QStringList{QStringLiteral("failed")});
        QCOMPARE(dialogEvents.error->domain, kFBLoginDialogErrorDomain);
        QCOMPARE(sessionEvents.events, QStringList{QStringLiteral("not logged in")});
        QVERIFY(!session->isConnected());
        QCOMPARE(session->uid(), quint64(0));
    }

    void offlineAccessLogsInAgain()
    {
        startNetwork();
        connectAlice();
        const QString oldKey = *session->sessionKey();
        // A permission dialog for offline_access, opened on an already connected session.
        auto* permission = new FBPermissionDialog(session.get());
        permission->setPermission(QStringLiteral("offline_access"));
        QPointer<FBPermissionDialog> dialog = showDialog(permission);
        QVERIFY(waitForPage(dialog, QStringLiteral("/connect/prompt_permission.php")));
        js(dialog, QStringLiteral("document.getElementById('allow').click(); true"));
        // The grant's "success" leads to the login page in the same dialog.
        QVERIFY(waitForPage(dialog, QStringLiteral("/login.php")));
        QVERIFY(dialogEvents.events.isEmpty());
        logIn(dialog, QStringLiteral("alice@example.org"), QStringLiteral("alice-talks"));
        QTRY_COMPARE_WITH_TIMEOUT(sessionEvents.events, QStringList{QStringLiteral("login 100001")},
                                  kPageTimeout);
        // Logging in again in the same dialog replaces the session key, and the new session has an
        // invalid expiration date.
        QVERIFY(*session->sessionKey() != oldKey);
        // Offline access: the new session does not expire.
        QVERIFY(!session->expirationDate().isValid());
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
        QCOMPARE(dialogEvents.events, QStringList{QStringLiteral("succeeded")});
    }

    void feedDialogPosts()
    {
        startNetwork();
        connectAlice();
        // The attachment JSON is passed verbatim and must come back from the store unchanged.
        const QString attachment = QStringLiteral(
            "{\"name\":\"Quindle\",\"href\":\"http://127.0.0.1:9/\",\"caption\":\"I am on "
            "Quindle now!\",\"description\":\"\",\"media\":[]}");
        auto* feed = new FBStreamDialog(session.get());
        feed->setUserMessagePrompt(QStringLiteral("Message"));
        feed->setAttachment(attachment);
        QPointer<FBStreamDialog> dialog = showDialog(feed);
        QVERIFY(waitForPage(dialog, QStringLiteral("/connect/prompt_feed.php")));
        QCOMPARE(js(dialog, QStringLiteral("document.getElementById('attachment_name')"
                                           ".textContent"))
                     .toString(),
                 QStringLiteral("Quindle"));
        // & and + have meanings of their own in URL-encoded form data; the stored message must
        // still equal the typed text exactly.
        js(dialog, QStringLiteral("document.getElementById('message').value = 'Talk to me & "
                                  "friends + more';"
                                  "document.getElementById('publish').click(); true"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), kPageTimeout);
        QCOMPARE(dialogEvents.events, QStringList{QStringLiteral("succeeded")});
        const QList<SocialStore::Post> posts = net->store().posts(100001);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().message, QStringLiteral("Talk to me & friends + more"));
        QCOMPARE(posts.first().attachment, attachment);
        // The post carries no target id.
        QCOMPARE(posts.first().targetId, QString());
    }

    void linksRedirectsAndFailures_data()
    {
        QTest::addColumn<bool>("allowBrowser");
        QTest::newRow("delegate lets the link go") << true;
        QTest::newRow("delegate keeps it") << false;
    }
    void linksRedirectsAndFailures()
    {
        QFETCH(bool, allowBrowser);
        startNetwork();
        LocalHttpServer site;
        QVERIFY(site.listen());
        // A link target outside the site; only where the dialog hands it matters, not whether it
        // loads.
        const QByteArray foreign = "http://127.0.0.1:9/elsewhere";
        site.route("/start",
                   {200,
                    "text/html",
                    "<html><head><title>Start</title></head><body><a id=\"out\" href=\"" + foreign +
                        "\">out</a><form id=\"go\" action=\"/hop\"></form>"
                        "</body></html>",
                    {},
                    0,
                    false});
        // /hop answers with a 302 to /landed, so the form submit ends on a page it did not name.
        site.route("/hop", {302, "text/html", "", {{"Location", "/landed"}}, 0, false});
        site.route(
            "/landed",
            {200, "text/html", "<html><head><title>Landed</title></head></html>", {}, 0, false});
        BrowserStandIn browser;
        // Routes http URLs opened through QDesktopServices to browser; the scope guard removes the
        // handler when the function returns, also after an early return from a failed check.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        const auto unset =
            qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
        dialogEvents.allowBrowser = allowBrowser;

        QPointer<FBDialog> dialog = showDialog(new FBDialog(session.get()));
        dialog->loadURL(QString::fromLatin1(site.baseUrl() + "/start"), QString(), {}, {});
        QVERIFY(waitForPage(dialog, QStringLiteral("/start")));
        js(dialog, QStringLiteral("document.getElementById('out').click(); true"));
        // Clicking the link asks the delegate exactly once, with the link's URL.
        QTRY_COMPARE_WITH_TIMEOUT(dialogEvents.asked.size(), 1, 10000);
        QCOMPARE(dialogEvents.asked.first(), QUrl(QString::fromLatin1(foreign)));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), allowBrowser ? 1 : 0, 10000);
        // Waits 200 ms more and counts again, so a late second opening would show.
        QTest::qWait(200);
        QCOMPARE(browser.opened.size(), allowBrowser ? 1 : 0);
        QVERIFY(dialog);
        // Either way the dialog stays on /start; the link is not followed inside it.
        QCOMPARE(dialog->webView()->url().path(), QStringLiteral("/start"));

        // A form sent by the page, and the redirect that answers it, stay inside the dialog.
        js(dialog, QStringLiteral("document.getElementById('go').submit(); true"));
        QVERIFY2(waitForPage(dialog, QStringLiteral("/landed")),
                 qPrintable(dialog->webView()->url().toString()));
        QTRY_COMPARE(dialog->title(), QStringLiteral("Landed"));
        // The delegate was still asked only once, so the form submit and its redirect were not
        // offered to the browser.
        QCOMPARE(dialogEvents.asked.size(), 1);
        QVERIFY(dialogEvents.events.isEmpty());

        // A page that cannot load ends the dialog with the engine's error.
        dialog->loadURL(QStringLiteral("http://127.0.0.1:9/nothing"), QString(), {}, {});
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), kPageTimeout);
        QCOMPARE(dialogEvents.events, QStringList{QStringLiteral("failed")});
        // The engine's error code reaches the delegate and is non-zero.
        QVERIFY(dialogEvents.error->code != 0);
    }
};

int main(int argc, char* argv[])
{
    // The custom URL scheme is registered and context sharing is set before the QApplication is
    // created, both of which Qt WebEngine requires.
    FBDialog::registerUrlScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A full QApplication, since the dialogs are widgets hosting web views.
    QApplication app(argc, argv);
    TestFBDialog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fbdialog.moc"
