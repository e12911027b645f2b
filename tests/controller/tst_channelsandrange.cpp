/*
 * Drives a real controller, built by ClientFixture, against a LocalLineServer that records every
 * line it receives. The tests check the INFO lines a tick sends, the channel, range and
 * language-filter controls, position reports, the talk button's enabling, and what the settings
 * file restores after a restart or a reconnect. Session bundles the server, the fixture and the
 * controller. Its start must run before tickInfo or assignId, which both use c. The last test
 * drives the same settings through runCommand and checks that each accepted command is already
 * stored when the application is recreated.
 */
#include "ClientFixture.h"
#include "ImageView.h"
#include "LocalLineServer.h"
#include "SegmentedControl.h"
#include "Slider.h"
#include "Switch.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
// Timeout in milliseconds for every wait on the server or the controller.
constexpr int kWait = 10000;
}

// The controller's channel, range, position and settings behaviour, seen through the INFO lines
// a real server receives and the settings file a restart reads.
class TestChannelsAndRange : public QObject {
    Q_OBJECT

    struct Session {
        LocalLineServer server;
        // Held through unique_ptr so that it is created only after server.listen(), whose port the
        // fixture needs.
        std::unique_ptr<ClientFixture> fixture;
        // Stays null until start, and start replaces it on each restart.
        QuindleViewController* c = nullptr;

        // Sets the preferred language list to en, which matches the -en suffix on the filters
        // expected below while the language filter is on.
        Session()
        {
            server.listen();
            fixture = std::make_unique<ClientFixture>(server.port());
            fixture->defaults().setObject(QStringList{QStringLiteral("en")},
                                          QStringLiteral("AppleLanguages"));
        }
        QuindleViewController* start()
        {
            c = fixture->start();
            return c;
        }
        // Runs one tick and returns the INFO line it wrote.
        QByteArray tickInfo()
        {
            // Counts the lines first, so the wait below accepts only a line written after this
            // tick. An empty result on timeout makes the caller's QCOMPARE fail and show an empty
            // line.
            const int before = int(server.lines().size());
            c->timerFireMethod(c->timer);
            if (!QTest::qWaitFor([&] { return server.lines().size() > before; }, kWait))
                return {};
            return server.lines().last();
        }
        void assignId()
        {
            // The last field of the HELO line, u1, is what USER_ID must become.
            server.send("HELO: 127.0.0.1," + QByteArray::number(server.port()) +
                        ",http://s/x,u1\r\n");
            QTRY_COMPARE_WITH_TIMEOUT(c->USER_ID, QStringLiteral("u1"), kWait);
        }
    };

private slots:
    void firstLaunchDefaults()
    {
        Session s;
        QVERIFY(s.start());
        // On first launch INFO carries a zero position, a range of 30 (shown as "30 m", so the
        // range is sent in metres), filter ALL-en, then 0 for no position report and 1 for the
        // language filter on.
        QCOMPARE(s.tickInfo(), QByteArray("INFO: 0.000000,0.000000,30,MP3,ALL-en,0,1"));
        QCOMPARE(s.c->channel->selectedSegmentIndex(), 0);
        QVERIFY(s.c->textAnyChannel->text().isEmpty());
        QCOMPARE(s.c->labelRange->text(), QStringLiteral("30 m"));
    }

    // Each step starts from the state the previous one left, so their order matters.
    void infoAfterEachKindOfChange()
    {
        Session s;
        QVERIFY(s.start());
        // A fixed segment.
        QTest::mouseClick(s.c->channel->segmentButton(2), Qt::LeftButton);
        QCOMPARE(s.tickInfo(), QByteArray("INFO: 0.000000,0.000000,30,MP3,NEWS-en,0,1"));
        // A text channel with hyphens, committed with Return.
        s.c->textAnyChannel->setFocus();
        QTest::keyClicks(s.c->textAnyChannel, QStringLiteral("a-b"));
        // Return commits the field: no segment stays selected (-1), and the filter becomes the
        // text plus -en.
        QTest::keyClick(s.c->textAnyChannel, Qt::Key_Return);
        QCOMPARE(s.c->channel->selectedSegmentIndex(), -1);
        QCOMPARE(s.tickInfo(), QByteArray("INFO: 0.000000,0.000000,30,MP3,a-b-en,0,1"));
        // Refused characters are not inserted; typing alone does not change the filter.
        QTest::keyClicks(s.c->textAnyChannel, QStringLiteral(" x_y!"));
        // Space, underscore and exclamation mark are refused while letters are kept. Without
        // Return the filter stays a-b-en.
        QCOMPARE(s.c->textAnyChannel->text(), QStringLiteral("a-bxy"));
        QCOMPARE(s.tickInfo(), QByteArray("INFO: 0.000000,0.000000,30,MP3,a-b-en,0,1"));
        // The language switch recomposes with what the field holds now, and sends at once.
        const int before = int(s.server.lines().size());
        QTest::mouseClick(s.c->switchLanguageFilter, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(s.server.lines().size() > before, kWait);
        QCOMPARE(s.server.lines().last(), QByteArray("INFO: 0.000000,0.000000,30,MP3,a-bxy,0,0"));
        // The range.
        s.c->slider->setFocus();
        s.c->slider->setFloatValue(91.0);
        // Called explicitly after setting the value. A slider value of 91 gives the label "12000
        // km" and 12000000 metres in INFO.
        s.c->radiusValueChanged(s.c->slider);
        QCOMPARE(s.c->labelRange->text(), QStringLiteral("12000 km"));
        QCOMPARE(s.tickInfo(), QByteArray("INFO: 0.000000,0.000000,12000000,MP3,a-bxy,0,0"));
        // A position fix.
        s.c->gotPosition(59.3293, 18.0686);
        // INFO prints coordinates with six decimals, and the sixth field turns 1 after a position
        // report.
        QCOMPARE(s.tickInfo(), QByteArray("INFO: 59.329300,18.068600,12000000,MP3,a-bxy,1,0"));
        // An empty Return keeps the channel; choosing a segment keeps the field's text.
        QTest::mouseClick(s.c->channel->segmentButton(0), Qt::LeftButton);
        QCOMPARE(s.c->textAnyChannel->text(), QStringLiteral("a-bxy"));
        // Choosing a segment keeps the typed text but drops its bold. After a restart, bold marks
        // the text channel in use.
        QVERIFY(!s.c->textAnyChannel->font().bold());
        s.c->textAnyChannel->clear();
        QTest::keyClick(s.c->textAnyChannel, Qt::Key_Return);
        QCOMPARE(s.c->channel->selectedSegmentIndex(), 0);
        // An empty commit keeps segment 0, and with the language filter still off the filter is
        // plain ALL.
        QCOMPARE(s.tickInfo(), QByteArray("INFO: 59.329300,18.068600,12000000,MP3,ALL,1,0"));
    }

    // The talk button stays disabled until the client is both connected and has a USER_ID. A
    // position report also turns the GPS switch on and hides gpsOff.
    void fixEnablesTalkingOnlyWhenConnectedWithAnId()
    {
        Session s;
        QVERIFY(s.start());
        s.c->gotPosition(1.5, 2.5); // connecting, no id yet
        QVERIFY(!s.c->buttonTalk->isEnabled());
        QVERIFY(s.c->switchGPS->isOn());
        QVERIFY(!s.c->gpsOff->isVisibleTo(s.c));
        QTRY_VERIFY_WITH_TIMEOUT(s.c->switchConnected->isOn(), kWait);
        s.c->gotPosition(1.5, 2.5); // connected, still no id
        QVERIFY(!s.c->buttonTalk->isEnabled());
        s.assignId();
        // The user turned GPS off by hand: the next fix turns it on again.
        s.c->switchGPS->setOn(false);
        s.c->gotPosition(1.5, 2.5);
        QVERIFY(s.c->buttonTalk->isEnabled());
        QVERIFY(s.c->switchGPS->isOn());
    }

    void choicesSurviveARestart()
    {
        Session s;
        QVERIFY(s.start());
        QTRY_VERIFY_WITH_TIMEOUT(s.c->switchConnected->isOn(), kWait);
        s.c->gotPosition(59.3293, 18.0686);
        s.c->textAnyChannel->setText(QStringLiteral("hikers"));
        QTest::keyClick(s.c->textAnyChannel, Qt::Key_Return);
        QTest::mouseClick(s.c->switchLanguageFilter, Qt::LeftButton);
        // Stopping the fixture ends the application, and the settings are written at that point.
        s.fixture->stop(); // termination stores the settings

        const UserDefaults d = s.fixture->defaults();
        QCOMPARE(d.integerForKey(QStringLiteral("channel")), -1);
        QCOMPARE(d.boolForKey(QStringLiteral("language_filter")), true); // inverted: filter off

        QVERIFY(s.start());
        QCOMPARE(s.c->channel->selectedSegmentIndex(), -1);
        QCOMPARE(s.c->textAnyChannel->text(), QStringLiteral("hikers"));
        QVERIFY(s.c->textAnyChannel->font().bold());
        QVERIFY(!s.c->switchLanguageFilter->isOn());
        // The id from the earlier run is not restored.
        QVERIFY(s.c->USER_ID.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(s.server.connectionCount() == 2 && s.server.lines(1).size() >= 2,
                                 kWait);

        // lines(1) holds what the second connection received. Its INFO has the stored position but
        // 0 in the position field, because this run has had no position report yet. The range is
        // back at 30 because it was never changed.
        QCOMPARE(s.server.lines(1)[1], QByteArray("INFO: 59.329300,18.068600,30,MP3,hikers,0,0"));
    }

    void reconnectKeepsCurrentChoicesAndLivePosition()
    {
        Session s;
        // A position stored by an earlier run.
        s.fixture->defaults().setDouble(10.0, QStringLiteral("latitude"));
        s.fixture->defaults().setDouble(20.0, QStringLiteral("longitude"));
        QVERIFY(s.start());
        QCOMPARE(s.c->latitude, 10.0);
        QTRY_VERIFY_WITH_TIMEOUT(s.c->switchConnected->isOn(), kWait);
        QTest::mouseClick(s.c->channel->segmentButton(3), Qt::LeftButton);
        s.c->gotPosition(59.5, 18.5);
        // The connection drops; the tick reconnects and reloads the settings.
        s.server.disconnectClient(0);
        QTRY_VERIFY_WITH_TIMEOUT(!s.c->switchConnected->isOn(), kWait);
        s.c->timerFireMethod(s.c->timer);
        QTRY_VERIFY_WITH_TIMEOUT(s.server.lines(1).size() >= 2, kWait);
        // The new connection's INFO carries the live 59.5/18.5 with the position field at 1 and
        // the segment-3 filter HELP-en, not the stored 10/20.
        QCOMPARE(s.server.lines(1)[1], QByteArray("INFO: 59.500000,18.500000,30,MP3,HELP-en,1,1"));
    }

    void storedPositionKeptWhenTheNewOneIsUnknown()
    {
        Session s;
        s.fixture->defaults().setDouble(10.0, QStringLiteral("latitude"));
        s.fixture->defaults().setDouble(20.0, QStringLiteral("longitude"));
        QVERIFY(s.start());
        // A zero latitude makes the pair unknown, so saveSettings leaves the stored 10 and 20 in
        // place.
        s.c->latitude = 0.0; // as if nothing were known
        s.c->saveSettings();
        QCOMPARE(s.fixture->defaults().doubleForKey(QStringLiteral("latitude")), 10.0);
        QCOMPARE(s.fixture->defaults().doubleForKey(QStringLiteral("longitude")), 20.0);
    }

    void unknownStoredChannelSelectsTheFirst()
    {
        Session s;
        // 17 is past the last segment, so the controller falls back to segment 0 and ALL-en.
        s.fixture->defaults().setInteger(17, QStringLiteral("channel"));
        QVERIFY(s.start());
        QCOMPARE(s.c->channel->selectedSegmentIndex(), 0);
        QCOMPARE(s.c->channelFilter, QStringLiteral("ALL-en"));
    }

    // Rows give the command words, whether they are accepted, and the expected filter and range
    // label. The last two are left empty for refused rows, which return before reading them. A
    // range of 14.9 shows "1 km" and 100 shows unlimited, while 101 and non-numbers are refused,
    // as is channel 9.
    void automationCommands_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("label");
        auto cmd = [](std::initializer_list<const char*> words) {
            QStringList out;
            for (const char* w : words)
                out << QString::fromUtf8(w);
            return out;
        };
        QTest::newRow("channel") << cmd({"channel", "1"}) << true << QStringLiteral("CHAT-en")
                                 << QStringLiteral("30 m");
        QTest::newRow("channel out of range")
            << cmd({"channel", "9"}) << false << QString() << QString();
        QTest::newRow("text channel") << cmd({"text-channel", "Foo-9"}) << true
                                      << QStringLiteral("Foo-9-en") << QStringLiteral("30 m");
        QTest::newRow("text channel refused")
            << cmd({"text-channel", "foo bar"}) << false << QString() << QString();
        QTest::newRow("text channel empty")
            << cmd({"text-channel", ""}) << false << QString() << QString();
        QTest::newRow("language filter off") << cmd({"language-filter", "off"}) << true
                                             << QStringLiteral("ALL") << QStringLiteral("30 m");
        QTest::newRow("language filter bad")
            << cmd({"language-filter", "maybe"}) << false << QString() << QString();
        QTest::newRow("range") << cmd({"range", "14.9"}) << true << QStringLiteral("ALL-en")
                               << QStringLiteral("1 km");
        QTest::newRow("range unlimited")
            << cmd({"range", "100"}) << true << QStringLiteral("ALL-en") << QStringLiteral("∞");
        QTest::newRow("range not a number")
            << cmd({"range", "far"}) << false << QString() << QString();
        QTest::newRow("range too big") << cmd({"range", "101"}) << false << QString() << QString();
    }
    void automationCommands()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, ok);
        QFETCH(QString, filter);
        QFETCH(QString, label);
        Session s;
        QVERIFY(s.start());
        QString error;
        const QJsonObject state = s.c->runCommand(command, &error);
        // An empty error means the command was accepted.
        QCOMPARE(error.isEmpty(), ok);
        if (!ok)
            return;
        QCOMPARE(state.value(QStringLiteral("channelFilter")).toString(), filter);
        QCOMPARE(state.value(QStringLiteral("rangeLabel")).toString(), label);
        // Every change is stored at once: a restart brings it back.
        s.fixture->app.reset();
        QVERIFY(s.start());
        QCOMPARE(s.c->channelFilter, filter);
        QCOMPARE(s.c->labelRange->text(), label);
    }
};

// Uses a full application because the controller builds widgets.
QTEST_MAIN(TestChannelsAndRange)
#include "tst_channelsandrange.moc"
