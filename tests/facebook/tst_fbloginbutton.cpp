/*
 * Drives the connect/disconnect button through real widgets and sessions to check its artwork
 * choice, its size, how it registers as a session delegate, its response to taps and its
 * accessible name. Before each test function, `init` gives the sessions a new settings store in a
 * temporary directory. `makeSession` points every host at a closed local port, so an opened login
 * dialog fails without reaching any server. A small delegate records login outcomes so the tap
 * test can assert on the callbacks.
 */
#include "FBDialog.h"
#include "FBLoginButton.h"
#include "FBLoginDialog.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Records each login outcome as a word so a test can compare the sequence.
struct Events : FBSessionDelegate {
    QStringList events;
    void sessionDidLogin(FBSession*, quint64) override { events << QStringLiteral("login"); }
    void sessionDidNotLogin(FBSession*) override { events << QStringLiteral("not logged in"); }
};
} // namespace

// The connect/disconnect button: its artwork table, size, session bookkeeping, taps and
// accessibility.
class TestFBLoginButton : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    // Replaced before every test function by `init`; sessions built afterwards read and write
    // through it.
    std::unique_ptr<UserDefaults> defaults;

    std::unique_ptr<FBSession> makeSession()
    {
        FBEnvironment env;
        env.userDefaults = defaults.get();
        // Nothing listens there: a login dialog's page fails at once.
        env.hosts.api = env.hosts.web = env.hosts.login = QStringLiteral("127.0.0.1:9");
        env.hosts.cookieDomain = QStringLiteral("127.0.0.1");
        return std::make_unique<FBSession>(QStringLiteral("K"), QStringLiteral("S"), std::nullopt,
                                           env);
    }
    static void logIn(FBSession* session)
    {
        // Starting a session and then resuming it is what flips it to connected; the resume must
        // succeed or the calling test is invalid.
        session->begin(3, QStringLiteral("SK"), std::nullopt, {});
        QVERIFY(session->resume());
    }

private slots:
    void init()
    {
        // The file lives in the temporary directory kept for the whole run; only the
        // `UserDefaults` object is new for each test.
        defaults = std::make_unique<UserDefaults>(profile.filePath(QStringLiteral("s.ini")));
    }

    void artworkTable_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<QString>("highlighted");
        auto img = [](const char* name) -> QString {
            return QStringLiteral(":/FBConnect.bundle/images/") + QString::fromLatin1(name);
        };
        QTest::newRow("connected, style 0")
            << true << 0 << img("logout.png") << img("logout_down.png");
        // When connected, the style is ignored and the logout artwork is always used.
        QTest::newRow("connected, other style")
            << true << 7 << img("logout.png") << img("logout_down.png");
        QTest::newRow("style 0") << false << 0 << img("login.png") << img("login_down.png");
        QTest::newRow("style 1") << false << 1 << img("login2.png") << img("login2_down.png");
        // Only styles 0 and 1 have artwork; any other value, negative included, yields an empty
        // path.
        QTest::newRow("other style: no image") << false << 2 << QString() << QString();
        QTest::newRow("negative style: no image") << false << -1 << QString() << QString();
    }
    void artworkTable()
    {
        QFETCH(bool, connected);
        QFETCH(int, style);
        QFETCH(QString, normal);
        QFETCH(QString, highlighted);
        QCOMPARE(FBLoginButtonImage(connected, style, false), normal);
        QCOMPARE(FBLoginButtonImage(connected, style, true), highlighted);
        for (const QString& path : {normal, highlighted}) {
            // Each named image must really exist in the resources, not just be listed in the
            // table.
            if (!path.isEmpty())
                QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
        }
    }

    void sizeFollowsTheArtwork()
    {
        auto session = makeSession();
        FBLoginButton button;
        QCOMPARE(button.session(), session.get()); // the shared session
        QCOMPARE(button.size(), QPixmap(FBLoginButtonImage(false, 0, false)).size());
        // The proposed size is ignored; the answer is always the artwork's own size.
        QCOMPARE(button.sizeThatFits(QSize(1000, 1000)), button.size());
        button.setStyle(1);
        QCOMPARE(button.sizeThatFits({}), QPixmap(FBLoginButtonImage(false, 1, false)).size());
        button.setStyle(5);
        // A style with no artwork measures 0 × 0 and shows no image.
        QCOMPARE(button.sizeThatFits({}), QSize(0, 0));
        QVERIFY(button.currentImage().isEmpty());
        // An explicit rectangle is kept as given rather than resized to the artwork.
        FBLoginButton placed(QRect(5, 6, 200, 50));
        QCOMPARE(placed.geometry(), QRect(5, 6, 200, 50));
    }

    void sessionBookkeeping()
    {
        auto first = makeSession();
        auto second = makeSession();
        FBLoginButton button;
        // The default button already counts as a delegate of `first`.
        QCOMPARE(first->delegates().size(), 1);
        button.setSession(first.get());
        // Setting the session it already has adds no duplicate delegate.
        QCOMPARE(first->delegates().size(), 1);
        button.setSession(second.get());
        // Switching sessions unregisters from the old one before registering with the new one.
        QCOMPARE(first->delegates().size(), 0);
        QCOMPARE(second->delegates().size(), 1);
        {
            FBLoginButton other;
            other.setSession(second.get());
            QCOMPARE(second->delegates().size(), 2);
        }
        // Destroying a button removes it from its session's delegate list.
        QCOMPARE(second->delegates().size(), 1);
    }

    void artworkFollowsTheSession()
    {
        auto session = makeSession();
        FBLoginButton button;
        button.show();
        QCOMPARE(button.currentImage(), FBLoginButtonImage(false, 0, false));
        QCOMPARE(button.accessibleName(), QStringLiteral("Connect to Facebook"));
        QTest::mousePress(&button, Qt::LeftButton);
        // Pressing shows the highlighted artwork; releasing outside the button reverts it without
        // acting on the session.
        QCOMPARE(button.currentImage(), FBLoginButtonImage(false, 0, true));
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-5, -5)); // released outside
        QCOMPARE(button.currentImage(), FBLoginButtonImage(false, 0, false));

        logIn(session.get());
        // The button follows the login through its delegate role, without being touched, and its
        // accessible name changes with it.
        QCOMPARE(button.currentImage(), FBLoginButtonImage(true, 0, false));
        QCOMPARE(button.accessibleName(), QStringLiteral("Disconnect from Facebook"));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Disconnect from Facebook"));

        // A tap while connected logs out at once.
        QTest::mouseClick(&button, Qt::LeftButton);
        QVERIFY(!session->isConnected());
        QCOMPARE(button.currentImage(), FBLoginButtonImage(false, 0, false));
    }

    void tapWhileDisconnectedOpensTheLogin()
    {
        QWidget window;
        window.resize(320, 480);
        auto session = makeSession();
        Events events;
        session->delegates().append(&events);
        // An empty rectangle is passed, so the button takes its artwork size; the window parents
        // it and deletes it.
        auto* button = new FBLoginButton(QRect(), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(button, Qt::LeftButton);
        // The login dialog is created as a child of the window; the `QPointer` turns null once it
        // is deleted.
        QPointer<FBLoginDialog> dialog = window.findChild<FBLoginDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->session(), session.get());
        // The page cannot load: the login fails and the button keeps its picture.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 60000);
        // Exactly one callback is expected, and it reports the failure.
        QCOMPARE(events.events, QStringList{QStringLiteral("not logged in")});
        QCOMPARE(button->currentImage(), FBLoginButtonImage(false, 0, false));
        // `events` is destroyed before `session`, so it must leave the delegate list first or the
        // session would keep a dangling pointer.
        session->delegates().removeAll(&events);
    }
};

int main(int argc, char* argv[])
{
    // Both this call and the attribute come before the `QApplication` is built; Qt applies
    // `AA_ShareOpenGLContexts` only when it is set before the application object exists.
    FBDialog::registerUrlScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestFBLoginButton test;
    // Records this source file's directory so `QFINDTESTDATA` can locate test data next to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fbloginbutton.moc"
