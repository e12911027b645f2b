/*
 * Tests AudioPlayer end to end. Each case serves a reply from a LocalHttpServer and lets a player
 * fetch it through a QNetworkAccessManager. It then checks three things: the samples written to
 * the speaker file named in AudioDevices, how often the shared NetworkActivityIndicator toggles,
 * and whether the delegate hears of the finish. Players are parented to the test object but
 * tracked through a QPointer, and every test waits for that pointer to go null. So a player is
 * destroyed on its own once it has played, failed or never started. The speaker file is read back
 * as an 8 kHz mono 16-bit WAV to see what was played.
 */
#include "AudioDevices.h"
#include "AudioPlayer.h"
#include "AudioTestSupport.h"
#include "LocalHttpServer.h"
#include "NetworkActivityIndicator.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Records every player handed to audioPlayerDidFinishPlaying, keeping duplicates, so a test can
// count how many finishes were reported and by whom.
struct FinishedLog : AudioPlayerDelegate {
    QList<AudioPlayer*> finished;
    void audioPlayerDidFinishPlaying(AudioPlayer* player) override { finished << player; }
};

// A short message: 0.2 s at 8 kHz mono.
QByteArray message()
{
    // At 2 bytes per 16-bit frame this is 3200 bytes. That figure is the size the converted row
    // below expects too.
    return patternPcm16(1600);
}

} // namespace

class TestAudioPlayer : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // Expected failures such as decode errors and 404s would otherwise print audio warnings
        // into the test output.
        QLoggingCategory::setFilterRules(QStringLiteral("quindle.audio.warning=false"));
    }

    void outcomes_data()
    {
        QTest::addColumn<LocalHttpServer::Reply>("reply");
        QTest::addColumn<bool>("speakerWritable");
        QTest::addColumn<QByteArray>("played"); // samples appended to the speaker file
        // True when the indicator goes on and then off, giving two visibleChanged signals; false
        // when it never changes.
        QTest::addColumn<bool>("indicatorShown");
        // True when audioPlayerDidFinishPlaying is called exactly once for the player.
        QTest::addColumn<bool>("delegateTold");

        const QByteArray wav = waveBytes(message(), 8000, 1);
        // The plain case: a valid 8 kHz mono WAV is copied unchanged to the speaker and the full
        // show/hide and delegate cycle happens.
        QTest::newRow("plays") << LocalHttpServer::Reply{200, "audio/wav", wav, {}, 0, false}
                               << true << message() << true << true;
        // 16 kHz stereo reaches an 8 kHz mono speaker as half the frames.
        QTest::newRow("plays converted")
            << LocalHttpServer::Reply{200, "audio/wav", waveBytes(patternPcm16(3200, 2), 16000, 2),
                                      {},  0,           false}
            << true << QByteArray(3200, 'x') << true << true;
        // The header carries format tag 0x55, which parseWave reports as Unsupported in the
        // wave-file tests. The download succeeds, so the indicator cycles, but nothing is played
        // and the delegate is never called.
        QTest::newRow("decode error")
            << LocalHttpServer::Reply{200,
                                      "audio/wav",
                                      waveBytes(QByteArray(100, 'z'), 8000, 1, 0, 0x55),
                                      {},
                                      0,
                                      false}
            << true << QByteArray() << true << false;
        // A non-audio content type ends the player before the indicator is ever shown.
        QTest::newRow("not audio")
            << LocalHttpServer::Reply{200, "text/plain", "hello", {}, 0, false} << true
            << QByteArray() << false << false;
        // An empty audio body behaves like a failed download: no indicator, no samples, no
        // delegate call.
        QTest::newRow("empty") << LocalHttpServer::Reply{200, "audio/wav", {}, {}, 0, false} << true
                               << QByteArray() << false << false;
        // The reply's last field set to true makes the transfer fail. The body would be valid, yet
        // nothing reaches the speaker.
        QTest::newRow("download fails")
            << LocalHttpServer::Reply{200, "audio/wav", wav, {}, 0, true} << true << QByteArray()
            << false << false;
        // A 404 with a valid WAV body is still treated as failure, so the status code is checked,
        // not just the bytes.
        QTest::newRow("not found") << LocalHttpServer::Reply{404, "audio/wav", wav, {}, 0, false}
                                   << true << QByteArray() << false << false;
        // The audio is fine but the speaker cannot be written. This ends the player without the
        // indicator or the delegate.
        QTest::newRow("cannot start") << LocalHttpServer::Reply{200, "audio/wav", wav, {}, 0, false}
                                      << false << QByteArray() << false << false;
    }
    void outcomes()
    {
        QFETCH(LocalHttpServer::Reply, reply);
        QFETCH(bool, speakerWritable);
        QFETCH(QByteArray, played);
        QFETCH(bool, indicatorShown);
        QFETCH(bool, delegateTold);

        LocalHttpServer server;
        QVERIFY(server.listen());
        server.route("/m.wav", reply);
        QTemporaryDir dir;
        // The unwritable case points the speaker into a subdirectory "no" that the temporary
        // directory never creates.
        const QString speaker = speakerWritable ? dir.filePath(QStringLiteral("speaker.wav"))
                                                : dir.filePath(QStringLiteral("no/speaker.wav"));
        AudioDevices devices({}, speaker);
        QNetworkAccessManager network;
        NetworkActivityIndicator indicator;
        // Counts every visibleChanged, so one show plus one hide reads as 2.
        QSignalSpy shown(&indicator, &NetworkActivityIndicator::visibleChanged);
        FinishedLog log;

        QPointer<AudioPlayer> player(new AudioPlayer(&devices, &network, &indicator, this));
        player->setDelegate(&log);
        player->playAudioFromUrl(QString::fromLatin1(server.baseUrl() + "/m.wav"));
        // The wait ends when the player has been destroyed, which every row, including the
        // failures, must reach within 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(player.isNull(), 10000);

        QVERIFY(!server.requests().isEmpty()); // the network layer may retry a dropped one
        QVERIFY(!indicator.isVisible());
        // Shown rows must turn the indicator both on and off; other rows must never touch it.
        QCOMPARE(shown.size(), indicatorShown ? 2 : 0);
        QCOMPARE(log.finished.size(), delegateTold ? 1 : 0);
        const QByteArray file = readFile(speaker);
        // For rows that play nothing, the speaker file must read back as empty.
        if (played.isEmpty()) {
            QVERIFY(file.isEmpty());
        } else {
            const WaveParseResult r = parseWave(file);
            QCOMPARE(r.status, WaveParseResult::Ok);
            // The header must declare 8 kHz mono 16-bit with a data size equal to the expected
            // bytes, e.g. 3200 for message().
            QCOMPARE(file.left(kWaveHeaderSize),
                     waveHeader(kWaveFormatPcm, 1, 8000, 16, quint32(played.size())));
            // The converted row uses filler bytes as its expectation, so only its length is
            // comparable; the plain row is compared byte for byte.
            if (played == message())
                QCOMPARE(r.audio.data, played);
            else
                QCOMPARE(r.audio.data.size(), played.size());
        }
    }

    // Checks the timing of the indicator against a player that outlives the moment its samples are
    // written.
    void indicatorStaysOnWhileAMessagePlays()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.route("/m.wav", {200, "audio/wav", waveBytes(message(), 8000, 1), {}, 0, false});
        QTemporaryDir dir;
        AudioDevices devices({}, dir.filePath(QStringLiteral("speaker.wav")));
        QNetworkAccessManager network;
        NetworkActivityIndicator indicator;
        QPointer<AudioPlayer> player(new AudioPlayer(&devices, &network, &indicator, this));
        player->playAudioFromUrl(QString::fromLatin1(server.baseUrl() + "/m.wav"));
        // The indicator comes on only after the download, so by then the samples are already in
        // the speaker file.
        QTRY_VERIFY_WITH_TIMEOUT(indicator.isVisible(), 10000);
        // Played into the file at once; the player lives until the sound's time is up.
        QCOMPARE(parseWave(readFile(devices.speakerFile())).audio.data, message());
        // The player must still exist here, because it is kept alive for the 0.2 s the sound
        // lasts.
        QVERIFY(!player.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(player.isNull(), 10000);
        // Destruction of the player must also switch the indicator back off.
        QVERIFY(!indicator.isVisible());
    }

    // Two players share one speaker, network manager and indicator. The second reply has its
    // fourth field set to 50, while the first's is 0.
    void severalAtOnce()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.route("/a.wav", {200, "audio/wav", waveBytes(message(), 8000, 1), {}, 0, false});
        server.route("/b.wav", {200, "audio/wav", waveBytes(message(), 8000, 1), {}, 50, false});
        QTemporaryDir dir;
        AudioDevices devices({}, dir.filePath(QStringLiteral("speaker.wav")));
        QNetworkAccessManager network;
        NetworkActivityIndicator indicator;
        FinishedLog log;
        QPointer<AudioPlayer> a(new AudioPlayer(&devices, &network, &indicator, this));
        QPointer<AudioPlayer> b(new AudioPlayer(&devices, &network, &indicator, this));
        a->setDelegate(&log);
        b->setDelegate(&log);
        a->playAudioFromUrl(QString::fromLatin1(server.baseUrl() + "/a.wav"));
        b->playAudioFromUrl(QString::fromLatin1(server.baseUrl() + "/b.wav"));
        // The second starts while the first still plays; neither waits.
        QTRY_COMPARE_WITH_TIMEOUT(parseWave(readFile(devices.speakerFile())).audio.data.size(),
                                  2 * message().size(), 10000);
        // At least one player is still alive once both messages are in the file, so the two played
        // at the same time.
        QVERIFY(!a.isNull() || !b.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(a.isNull() && b.isNull(), 10000);
        // Each player must report its own finish, giving exactly two delegate calls.
        QCOMPARE(log.finished.size(), 2);
        // Both messages end up appended back to back, 6400 data bytes in all.
        QCOMPARE(parseWave(readFile(devices.speakerFile())).audio.data, message() + message());
    }

    void invalidUrlEndsThePlayer_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("relative") << QStringLiteral("m.wav");
        // A URL with a scheme but an empty host is rejected like the empty and relative ones.
        QTest::newRow("no host") << QStringLiteral("http:///m.wav");
    }
    // An invalid URL never reaches a server, so none is started. The player must still be
    // destroyed and leave the indicator off.
    void invalidUrlEndsThePlayer()
    {
        QFETCH(QString, url);
        AudioDevices devices({}, m_dir.filePath(QStringLiteral("speaker.wav")));
        QNetworkAccessManager network;
        NetworkActivityIndicator indicator;
        QPointer<AudioPlayer> player(new AudioPlayer(&devices, &network, &indicator, this));
        player->playAudioFromUrl(url);
        QTRY_VERIFY_WITH_TIMEOUT(player.isNull(), 5000);
        QVERIFY(!indicator.isVisible());
    }
};

QTEST_MAIN(TestAudioPlayer)
#include "tst_audioplayer.moc"
