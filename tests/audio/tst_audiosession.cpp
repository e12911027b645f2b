/*
 * Tests AudioSession's property interface. Hardware sample rate and input availability are read
 * from the microphone WAV file. The category can be set and read, with checks on size and value.
 * Activation and a one-time initialize with listener registration are covered too. The later tests
 * use a relative mic.wav that is never created, because they touch only categories, activation and
 * listeners.
 */
#include "AudioSession.h"
#include "AudioTestSupport.h"

#include <QTemporaryDir>
#include <QTest>

class TestAudioSession : public QObject {
    Q_OBJECT
private slots:
    void hardwareProperties_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint32>("available");
        // A 22050 Hz stereo file reports its own rate and one available input.
        QTest::newRow("microphone file") << true << 22050.0 << 1u;
        // Without the file, the rate reads 0 and no input is available, yet getProperty still
        // returns noErr.
        QTest::newRow("no microphone file") << false << 0.0 << 0u;
    }
    void hardwareProperties()
    {
        QFETCH(bool, present);
        QFETCH(double, rate);
        QFETCH(quint32, available);
        QTemporaryDir dir;
        const QString mic = dir.filePath(QStringLiteral("mic.wav"));
        if (present)
            QVERIFY(writeFile(mic, waveBytes(patternPcm16(100, 2), 22050, 2)));
        AudioSession session(mic);

        // Starts at -1 so a value left unwritten by getProperty would fail the comparison.
        double hardwareRate = -1;
        quint32 size = sizeof hardwareRate;
        QCOMPARE(session.getProperty(kAudioSessionProperty_CurrentHardwareSampleRate, &size,
                                     &hardwareRate),
                 noErr);
        QCOMPARE(hardwareRate, rate);
        // The file stands for a mono microphone whatever its own channel count.
        quint32 channels = 0;
        size = sizeof channels;
        QCOMPARE(session.getProperty(kAudioSessionProperty_CurrentHardwareInputNumberChannels,
                                     &size, &channels),
                 noErr);
        QCOMPARE(channels, 1u);
        // Starts at 99 for the same reason, since both expected values are 0 or 1.
        quint32 inputAvailable = 99;
        size = sizeof inputAvailable;
        QCOMPARE(
            session.getProperty(kAudioSessionProperty_AudioInputAvailable, &size, &inputAvailable),
            noErr);
        QCOMPARE(inputAvailable, available);
    }

    void categoryAndActivation()
    {
        AudioSession session(QStringLiteral("mic.wav"));
        // A new session's category does not allow recording until RecordAudio is set.
        QVERIFY(!session.allowsRecording());
        quint32 category = kAudioSessionCategory_RecordAudio;
        QCOMPARE(
            session.setProperty(kAudioSessionProperty_AudioCategory, sizeof category, &category),
            noErr);
        QVERIFY(session.allowsRecording());
        quint32 read = 0;
        quint32 size = sizeof read;
        QCOMPARE(session.getProperty(kAudioSessionProperty_AudioCategory, &size, &read), noErr);
        QCOMPARE(read, kAudioSessionCategory_RecordAudio);

        // A 2-byte value for the 4-byte category property is refused with a size error.
        const quint16 shortValue = 1;
        QCOMPARE(session.setProperty(kAudioSessionProperty_AudioCategory, sizeof shortValue,
                                     &shortValue),
                 kAudioSessionBadPropertySizeError);
        // An unknown category code is refused as a bad parameter.
        category = fourCC("what");
        QCOMPARE(
            session.setProperty(kAudioSessionProperty_AudioCategory, sizeof category, &category),
            kAudio_ParamError);
        // The hardware sample rate cannot be set.
        QCOMPARE(session.setProperty(kAudioSessionProperty_CurrentHardwareSampleRate,
                                     sizeof category, &category),
                 kAudioSessionUnsupportedPropertyError);
        // An 8-byte buffer for the 4-byte category is refused as well, so a larger size does not
        // pass.
        double wrongSize = 0;
        size = sizeof wrongSize;
        QCOMPARE(session.getProperty(kAudioSessionProperty_AudioCategory, &size, &wrongSize),
                 kAudioSessionBadPropertySizeError);
        // Unknown property IDs are refused when read.
        QCOMPARE(session.getProperty(fourCC("zzzz"), &size, &wrongSize),
                 kAudioSessionUnsupportedPropertyError);

        // A session starts inactive.
        QVERIFY(!session.isActive());
        QCOMPARE(session.setActive(true), noErr);
        QVERIFY(session.isActive());
    }

    void initializeAndListeners()
    {
        AudioSession session(QStringLiteral("mic.wav"));
        int marker = 0;
        auto interruption = [](void*, quint32) {};
        auto listener = [](void*, AudioSessionPropertyID, quint32, const void*) {};
        QCOMPARE(session.initialize(interruption, &marker), noErr);
        // initialize succeeds once; a second call reports it was already done.
        QCOMPARE(session.initialize(interruption, &marker), kAudioSessionAlreadyInitialized);
        QCOMPARE(
            session.addPropertyListener(kAudioSessionProperty_AudioRouteChange, listener, &marker),
            noErr);
        QCOMPARE(session.addPropertyListener(kAudioSessionProperty_AudioInputAvailable, listener,
                                             &marker),
                 noErr);
        // A null listener is refused even for a supported property.
        QCOMPARE(session.addPropertyListener(kAudioSessionProperty_AudioInputAvailable, nullptr,
                                             &marker),
                 kAudio_ParamError);
        QCOMPARE(session.addPropertyListener(fourCC("zzzz"), listener, &marker),
                 kAudioSessionUnsupportedPropertyError);
    }
};

QTEST_GUILESS_MAIN(TestAudioSession)
#include "tst_audiosession.moc"
