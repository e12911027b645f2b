/*
 * Exercises the invite command on a started client. A FakeDesktop, set up with or without a mail
 * program, decides whether MailComposer::canSendMail holds, and the command then either hands a
 * mailto URL to that program or adds an alert. The download link in the message comes from the
 * service address, which is fixed in the fixture or replaced by the server's HELO line. Outcomes
 * are read from the URL the desktop recorded, the controller's alert log and the MailComposer
 * children left behind.
 */
#include "ClientFixture.h"
#include "FakeDesktop.h"
#include "LocalLineServer.h"
#include "MailComposer.h"

#include <QTest>

namespace {
constexpr int kWait = 10000;

struct Client {
    LocalLineServer server;
    std::unique_ptr<ClientFixture> fixture;
    QuindleViewController* c = nullptr;

    Client()
    {
        server.listen();
        fixture = std::make_unique<ClientFixture>(server.port(), 3600.0,
                                                  QStringLiteral("http://127.0.0.1:8642"));
        fixture->defaults().setObject(QStringList{QStringLiteral("en")},
                                      QStringLiteral("AppleLanguages"));
        // The client starts as soon as it is constructed, so c is set before any test body runs.
        c = fixture->start();
    }
    QString run(const QStringList& command)
    {
        QString error;
        c->runCommand(command, &error);
        return error;
    }
    qsizetype alertCount() const { return c->alertLog()->entries().size(); }
};
} // namespace

// The invitation button as a user meets it: his mail program opens with the prepared message,
// or an alert says why it cannot.
class TestInvite : public QObject {
    Q_OBJECT
private slots:
    void mailProgramGetsTheMessage_data()
    {
        // Each entry is one command, split on spaces before it runs.
        QTest::addColumn<QStringList>("setUp"); // commands run before the button
        QTest::addColumn<QString>("channelFilter");

        // With the language filter off, a fixed channel gives a filter without the -en suffix,
        // e.g. NEWS rather than NEWS-en.
        const QString off = QStringLiteral("language-filter off");
        QTest::newRow("first launch") << QStringList{} << QStringLiteral("ALL-en");
        QTest::newRow("fixed channel")
            << QStringList{off, QStringLiteral("channel 2")} << QStringLiteral("NEWS");
        QTest::newRow("fixed channel, language suffix")
            << QStringList{off, QStringLiteral("channel 2"), QStringLiteral("language-filter on")}
            << QStringLiteral("NEWS-en");
        QTest::newRow("text channel")
            << QStringList{off, QStringLiteral("text-channel a-b")} << QStringLiteral("a-b");
    }
    void mailProgramGetsTheMessage()
    {
        QFETCH(QStringList, setUp);
        QFETCH(QString, channelFilter);
        FakeDesktop desktop;
        desktop.installMailProgram();
        Client client;
        QVERIFY(client.c);
        for (const QString& command : setUp)
            QCOMPARE(client.run(command.split(QLatin1Char(' '))), QString());
        QCOMPARE(client.c->channelFilter, channelFilter);

        QCOMPARE(client.run({QStringLiteral("invite")}), QString());
        QCOMPARE(desktop.takeMailUrl(),
                 inviteMailUrl(channelFilter, QStringLiteral("http://127.0.0.1:8642")));
        // The handed-over message is no failure: no alert, and the composer is gone.
        QTRY_COMPARE_WITH_TIMEOUT(client.c->findChildren<MailComposer*>().size(), 0, kWait);
        QCOMPARE(client.alertCount(), 0);
    }

    // The download page is on the host of the web service, also after the server moved it.
    void downloadPageFollowsTheServiceHost()
    {
        FakeDesktop desktop;
        desktop.installMailProgram();
        Client client;
        QVERIFY(client.c);
        // Waiting for the client's first line before answering makes sure the HELO reaches a
        // connected client.
        QTRY_VERIFY_WITH_TIMEOUT(!client.server.lines().isEmpty(), kWait);
        client.server.send("HELO: 127.0.0.1," + QByteArray::number(client.server.port()) +
                           ",http://10.1.2.3:8080/QuindleWS/Service1.asmx,u1\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(client.c->USER_ID, QStringLiteral("u1"), kWait);
        QCOMPARE(client.run({QStringLiteral("invite")}), QString());
        QCOMPARE(desktop.takeMailUrl(),
                 inviteMailUrl(QStringLiteral("ALL-en"), QStringLiteral("http://10.1.2.3:8080")));
    }

    void withoutMailProgram_data()
    {
        QTest::addColumn<QString>("exec"); // of the installed entry; empty: none installed

        QTest::newRow("no handler named") << QString();
        // A lone quote never closes, so the entry's command is refused and counts as no mail
        // program, just as when none is named.
        QTest::newRow("entry without a command") << QStringLiteral("\"");
    }
    void withoutMailProgram()
    {
        QFETCH(QString, exec);
        FakeDesktop desktop;
        if (!exec.isEmpty())
            desktop.installMailProgram(exec);
        QVERIFY(!MailComposer::canSendMail());
        Client client;
        QVERIFY(client.c);
        QCOMPARE(client.run({QStringLiteral("invite")}), QString());
        // The refusal shows up as one alert, not as an error from the command.
        QCOMPARE(client.alertCount(), 1);
        QCOMPARE(client.c->alertLog()->entries().first().title, QStringLiteral("Invite"));
        QCOMPARE(client.c->alertLog()->entries().first().message,
                 QStringLiteral("Unable to send invite since it is not possible to send mail."));
        QCOMPARE(client.c->findChildren<MailComposer*>().size(), 0);
    }

    // A named program that cannot be started fails quietly; a result the composer does not
    // know is reported.
    void composerResults_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("alert");

        // The four named results add no alert, and that includes Failed. Only 4 and -1, which fall
        // outside them, report an error.
        QTest::newRow("cancelled") << int(MailComposeResultCancelled) << false;
        QTest::newRow("saved") << int(MailComposeResultSaved) << false;
        QTest::newRow("sent") << int(MailComposeResultSent) << false;
        QTest::newRow("failed") << int(MailComposeResultFailed) << false;
        QTest::newRow("unknown") << 4 << true;
        QTest::newRow("negative") << -1 << true;
    }
    void composerResults()
    {
        QFETCH(int, result);
        QFETCH(bool, alert);
        FakeDesktop desktop;
        Client client;
        QVERIFY(client.c);
        // The composer is made by hand and given straight to the finish handler, and it must be
        // gone afterwards for every result.
        QPointer<MailComposer> composer = new MailComposer(client.c);
        client.c->mailComposeControllerDidFinishWithResult(composer, result, QString());
        QCOMPARE(client.alertCount(), alert ? 1 : 0);
        if (alert) {
            QCOMPARE(client.c->alertLog()->entries().first().title, QStringLiteral("Email"));
            QCOMPARE(client.c->alertLog()->entries().first().message,
                     QStringLiteral("Sending Failed - Unknown Error :-("));
        }
        QTRY_VERIFY_WITH_TIMEOUT(composer.isNull(), kWait);
    }

    void programThatCannotStart()
    {
        FakeDesktop desktop;
        // The command names a program called missing in the desktop's folder, which the test never
        // creates. canSendMail still holds, but starting the program fails without an alert.
        desktop.installMailProgram(desktop.dir.filePath(QStringLiteral("missing %u")));
        QVERIFY(MailComposer::canSendMail());
        Client client;
        QVERIFY(client.c);
        QCOMPARE(client.run({QStringLiteral("invite")}), QString());
        QTRY_COMPARE_WITH_TIMEOUT(client.c->findChildren<MailComposer*>().size(), 0, kWait);
        QCOMPARE(client.alertCount(), 0);
    }
};

QTEST_MAIN(TestInvite)
#include "tst_invite.moc"
