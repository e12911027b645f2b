// Keeping the screen awake through the desktop's screen saver service, against a private
// session bus (dbus-daemon) with a stand-in service; and the quiet no-op without one.
#include "ScreenSaverInhibitor.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {
// The desktop's service, answering on a thread of its own as a separate process would.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Atomic because the service thread writes these while the test thread reads them.
    std::atomic<int> inhibited{0};
    std::atomic<uint> released{0};
public slots:
    // Refuses with cookie 0 when either argument is empty; otherwise it counts the call and
    // returns a fixed cookie, which the test expects to see handed back to UnInhibit.
    uint Inhibit(const QString& application, const QString& reason)
    {
        if (application.isEmpty() || reason.isEmpty())
            return 0;
        ++inhibited;
        return 4242;
    }
    void UnInhibit(uint cookie) { released = cookie; }
};

// Runs a session dbus-daemon of its own, so the test neither needs nor touches the desktop's bus.
// start returns false when the executable is missing, when no address is printed within 10 s, or
// when the address is empty.
struct PrivateBus {
    QProcess daemon;
    QString address;
    bool start()
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (exe.isEmpty())
            return false;
        // --print-address=1 writes the bus address to standard output, where it is read as the
        // first line; --nofork keeps the daemon a child of this QProcess, so kill ends it.
        daemon.start(exe, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForReadyRead(10000))
            return false;
        address = QString::fromLatin1(daemon.readLine().trimmed());
        return !address.isEmpty();
    }
    // Kills the daemon whenever the object leaves scope, including after a failed check returns
    // early.
    ~PrivateBus()
    {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
};
} // namespace

class TestScreenSaver : public QObject {
    Q_OBJECT
private slots:
    void inhibitsAndGivesBack()
    {
        PrivateBus bus;
        if (!bus.start())
            QSKIP("dbus-daemon is not installed");
        // The service answers from its own thread, so its replies do not wait on the test thread
        // while that thread blocks in a call to it.
        QThread serviceThread;
        FakeScreenSaver saver;
        saver.moveToThread(&serviceThread);
        serviceThread.start();
        QDBusConnection service =
            QDBusConnection::connectToBus(bus.address, QStringLiteral("service"));
        QVERIFY(service.isConnected());
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

        {
            QDBusConnection client =
                QDBusConnection::connectToBus(bus.address, QStringLiteral("client"));
            ScreenSaverInhibitor inhibitor(client);
            QVERIFY(inhibitor.inhibit(QStringLiteral("Quindle"), QStringLiteral("talking")));
            QVERIFY(inhibitor.isInhibited());
            // A second inhibit while already inhibited still returns true, but the count below
            // shows that the service was not asked again.
            QVERIFY(inhibitor.inhibit(QStringLiteral("Quindle"), QStringLiteral("talking")));
            QCOMPARE(saver.inhibited.load(), 1); // asked once, however often called
            inhibitor.uninhibit();
            QVERIFY(!inhibitor.isInhibited());
            // QTRY because UnInhibit is handled on the service thread and may land after uninhibit
            // returns.
            QTRY_COMPARE(saver.released.load(), 4242u);
        }
        // The client connection goes first, then the exported object and the service connection,
        // and the thread is stopped last.
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        service.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        serviceThread.quit();
        serviceThread.wait();
    }

    // The bus is running but nobody owns the service name, so inhibit fails and the state stays
    // off.
    void withoutTheServiceNothingHappens()
    {
        PrivateBus bus;
        if (!bus.start())
            QSKIP("dbus-daemon is not installed");
        QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("lone"));
        ScreenSaverInhibitor inhibitor(client);
        QVERIFY(!inhibitor.inhibit(QStringLiteral("Quindle"), QStringLiteral("talking")));
        QVERIFY(!inhibitor.isInhibited());
        QDBusConnection::disconnectFromBus(QStringLiteral("lone"));
    }

    void withoutABusNothingHappens()
    {
        // An address under a path that does not exist gives a connection that never connects, and
        // the inhibitor must still report failure and stay uninhibited.
        const QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
        ScreenSaverInhibitor inhibitor(none);
        QVERIFY(!inhibitor.inhibit(QStringLiteral("Quindle"), QStringLiteral("talking")));
        QVERIFY(!inhibitor.isInhibited());
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }
};

QTEST_GUILESS_MAIN(TestScreenSaver)
#include "tst_screensaver.moc"
