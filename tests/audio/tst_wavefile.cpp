/*
 * Tests the WAV code. This covers writing through AudioFile, the 44-byte header from waveHeader,
 * parseWave on canonical and unusual chunk layouts, toPcm16 conversion of rate, channels and
 * sample format, and appendToSpeakerFile. The local helpers build RIFF files chunk by chunk so
 * parseWave can be fed layouts that waveBytes does not produce.
 */
#include "AudioFile.h"
#include "AudioTestSupport.h"
#include "SpeakerFileEngine.h"
#include "WaveFormat.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Packed signed PCM with one frame per packet; bytes per frame are channels times bits over 8,
// e.g. 3 for mono 24-bit.
AudioStreamBasicDescription pcmFormat(int channels, int bits, double rate = 8000)
{
    AudioStreamBasicDescription f;
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mChannelsPerFrame = quint32(channels);
    f.mBitsPerChannel = quint32(bits);
    f.mBytesPerFrame = f.mBytesPerPacket = quint32(channels * bits / 8);
    f.mFramesPerPacket = 1;
    return f;
}

// Byte i is (31 times i plus seed) modulo 256, so different seeds give different data and a
// rewrite is visible.
QByteArray bytes(qsizetype n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((i * 31 + seed) & 0xff);
    return b;
}

// Holds the 4-byte ID, the little-endian body size without padding, the body, and a zero pad byte
// when the size is odd. For example, "LIST" with "abc" takes 12 bytes.
QByteArray chunk(const char* id, const QByteArray& body)
{
    QByteArray c(id, 4);
    char size[4];
    qToLittleEndian(quint32(body.size()), size);
    c.append(size, 4);
    c += body;
    if (body.size() & 1)
        c += '\0';
    return c;
}

QByteArray riff(const QByteArray& chunks)
{
    char size[4];
    // The RIFF size counts "WAVE" and the chunks but not the 8 bytes of "RIFF" and the size
    // itself.
    qToLittleEndian(quint32(4 + chunks.size()), size);
    return QByteArray("RIFF") + QByteArray(size, 4) + "WAVE" + chunks;
}

QByteArray fmtBody(quint16 tag, int channels, int rate, int bits)
{
    // Bytes 20 to 35 of the canonical header are the 16-byte fmt body, after the "fmt " ID and its
    // size.
    return waveHeader(tag, channels, rate, bits, 0).mid(20, 16);
}

} // namespace

class TestWaveFile : public QObject {
    Q_OBJECT
private slots:
    void writerRoundTrip_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::newRow("mono 16-bit") << 1 << 16;
        QTest::newRow("stereo 16-bit") << 2 << 16;
        // 19 packets of 3 bytes make 57 data bytes, so the file needs a pad byte.
        QTest::newRow("mono 24-bit, odd data size padded") << 1 << 24;
    }
    void writerRoundTrip()
    {
        QFETCH(int, channels);
        QFETCH(int, bits);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("w.wav"));
        const AudioStreamBasicDescription format = pcmFormat(channels, bits);
        const int frame = channels * bits / 8;
        std::unique_ptr<AudioFile> file;
        QCOMPARE(AudioFile::createWithUrl(QUrl::fromLocalFile(path), kAudioFileWAVEType, format,
                                          kAudioFileFlags_EraseFile, &file),
                 noErr);
        QVERIFY(file);

        // Packets 0-9, then 15-17 (leaving silence at 10-14), then 2-3 rewritten.
        QByteArray expected = bytes(18 * frame, 1);
        // Packets 10 to 14 are never written, so they must read back as zeros.
        expected.replace(10 * frame, 5 * frame, QByteArray(5 * frame, '\0'));
        const QByteArray rewrite = bytes(2 * frame, 7);
        quint32 packets = 10;
        QCOMPARE(file->writePackets(false, quint32(10 * frame), nullptr, 0, &packets,
                                    expected.constData()),
                 noErr);
        QCOMPARE(packets, 10u);
        packets = 3;
        // Writing at packet 15 when the file ends at packet 10 leaves a gap.
        QCOMPARE(file->writePackets(false, quint32(3 * frame), nullptr, 15, &packets,
                                    expected.constData() + 15 * frame),
                 noErr);
        packets = 2;
        // Packets 2 and 3 are overwritten in place, so the packet count stays at 18.
        QCOMPARE(file->writePackets(false, quint32(2 * frame), nullptr, 2, &packets,
                                    rewrite.constData()),
                 noErr);
        expected.replace(2 * frame, 2 * frame, rewrite);
        // A byte count short of the packets asked for writes whole packets only.
        packets = 5;
        // frame + 1 bytes hold only one whole packet: 5 are asked, 1 is written, and packets
        // reports 1.
        QCOMPARE(file->writePackets(false, quint32(frame + 1), nullptr, 18, &packets,
                                    rewrite.constData()),
                 noErr);
        QCOMPARE(packets, 1u);
        expected += rewrite.left(frame);

        quint64 count = 0;
        quint32 size = sizeof count;
        QCOMPARE(file->getProperty(kAudioFilePropertyAudioDataPacketCount, &size, &count), noErr);
        // Packets 0 to 18 give 19.
        QCOMPARE(count, 19u);
        QCOMPARE(file->close(), noErr);
        quint32 one = 1;
        // Writes after close fail instead of reopening the file.
        QCOMPARE(file->writePackets(false, 2, nullptr, 0, &one, "xx"), kAudioFileNotOpenError);

        const QByteArray written = readFile(path);
        // Only the odd 24-bit case adds a byte, e.g. 57 data bytes become 58.
        const qsizetype pad = expected.size() & 1;
        QCOMPARE(written.size(), kWaveHeaderSize + expected.size() + pad);
        QCOMPARE(written.left(kWaveHeaderSize),
                 waveHeader(kWaveFormatPcm, channels, 8000, bits, quint32(expected.size())));
        const WaveParseResult parsed = parseWave(written);
        QCOMPARE(parsed.status, WaveParseResult::Ok);
        QCOMPARE(parsed.audio.channels, channels);
        QCOMPARE(parsed.audio.bitsPerSample, bits);
        QCOMPARE(parsed.audio.sampleRate, 8000);
        QCOMPARE(parsed.audio.data, expected);
    }

    void headerFields()
    {
        // 16000 data bytes in a 44-byte header: the RIFF size is 36 + 32000, the byte rate 8000
        // times 2, and the block align 2.
        const QByteArray h = waveHeader(kWaveFormatPcm, 1, 8000, 16, 32000);
        QCOMPARE(h.size(), 44);
        QCOMPARE(h.left(4), QByteArray("RIFF"));
        QCOMPARE(qFromLittleEndian<quint32>(h.constData() + 4), 36u + 32000u);
        QCOMPARE(h.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint32>(h.constData() + 16), 16u);
        QCOMPARE(qFromLittleEndian<quint16>(h.constData() + 20), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(h.constData() + 22), quint16(1));
        QCOMPARE(qFromLittleEndian<quint32>(h.constData() + 24), 8000u);
        QCOMPARE(qFromLittleEndian<quint32>(h.constData() + 28), 16000u);
        QCOMPARE(qFromLittleEndian<quint16>(h.constData() + 32), quint16(2));
        QCOMPARE(qFromLittleEndian<quint16>(h.constData() + 34), quint16(16));
        QCOMPARE(h.mid(36, 4), QByteArray("data"));
        QCOMPARE(qFromLittleEndian<quint32>(h.constData() + 40), 32000u);
    }

    // Each bad request fails with its own error, and the output pointer stays empty.
    void createErrors()
    {
        QTemporaryDir dir;
        const QUrl url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("e.wav")));
        std::unique_ptr<AudioFile> file;
        AudioStreamBasicDescription bigEndian = pcmFormat(1, 16);
        bigEndian.mFormatFlags |= kAudioFormatFlagIsBigEndian;
        AudioStreamBasicDescription compressed = pcmFormat(1, 16);
        compressed.mFormatID = fourCC("aac ");
        QCOMPARE(AudioFile::createWithUrl(url, kAudioFileWAVEType, bigEndian, 0, &file),
                 kAudioFileUnsupportedDataFormatError);
        QCOMPARE(AudioFile::createWithUrl(url, kAudioFileWAVEType, compressed, 0, &file),
                 kAudioFileUnsupportedDataFormatError);
        QCOMPARE(AudioFile::createWithUrl(url, fourCC("AIFF"), pcmFormat(1, 16), 0, &file),
                 kAudioFileUnsupportedFileTypeError);
        QCOMPARE(AudioFile::createWithUrl(
                     QUrl::fromLocalFile(dir.filePath(QStringLiteral("no/e.wav"))),
                     kAudioFileWAVEType, pcmFormat(1, 16), kAudioFileFlags_EraseFile, &file),
                 kAudioFileFileNotFoundError);
        QVERIFY(!file);

        // Without the erase flag an existing file stays as it is.
        QVERIFY(writeFile(url.toLocalFile(), "keep"));
        // Without the erase flag an existing file is refused, not overwritten.
        QCOMPARE(AudioFile::createWithUrl(url, kAudioFileWAVEType, pcmFormat(1, 16), 0, &file),
                 kAudioFilePermissionsError);
        QCOMPARE(readFile(url.toLocalFile()), QByteArray("keep"));
        QCOMPARE(AudioFile::createWithUrl(url, kAudioFileWAVEType, pcmFormat(1, 16),
                                          kAudioFileFlags_EraseFile, &file),
                 noErr);
        QCOMPARE(file->close(), noErr);
        // A file closed with no packets is just the header with a data size of 0.
        QCOMPARE(readFile(url.toLocalFile()), waveHeader(kWaveFormatPcm, 1, 8000, 16, 0));
    }

    void cookieIsNotWritable()
    {
        QTemporaryDir dir;
        std::unique_ptr<AudioFile> file;
        QCOMPARE(AudioFile::createWithUrl(
                     QUrl::fromLocalFile(dir.filePath(QStringLiteral("c.wav"))), kAudioFileWAVEType,
                     pcmFormat(1, 16), kAudioFileFlags_EraseFile, &file),
                 noErr);
        quint32 size = 99;
        quint32 writable = 99;
        // The magic cookie is reported as not writable, and setting it is refused.
        QCOMPARE(file->getPropertyInfo(kAudioFilePropertyMagicCookieData, &size, &writable), noErr);
        QCOMPARE(writable, 0u);
        QCOMPARE(file->setProperty(kAudioFilePropertyMagicCookieData, 4, "abcd"),
                 kAudioFileUnsupportedPropertyError);
        QCOMPARE(file->getPropertyInfo(fourCC("zzzz"), &size, &writable),
                 kAudioFileUnsupportedPropertyError);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QByteArray>("data");
        // 40 bytes are 10 stereo 16-bit frames.
        const QByteArray pcm = bytes(40, 3);
        const QByteArray fmt = chunk("fmt ", fmtBody(kWaveFormatPcm, 2, 8000, 16));
        QTest::newRow("canonical")
            << waveBytes(pcm, 8000, 2) << int(WaveParseResult::Ok) << 2 << pcm;
        // An odd-sized chunk before fmt tests that the parser skips the pad byte.
        QTest::newRow("list chunk of odd size first")
            << riff(chunk("LIST", "abc") + fmt + chunk("data", pcm)) << int(WaveParseResult::Ok)
            << 2 << pcm;
        // 23 data bytes hold five whole 4-byte frames, so 20 bytes are kept.
        QTest::newRow("data cut short keeps whole frames")
            << waveBytes(pcm, 8000, 2).left(44 + 23) << int(WaveParseResult::Ok) << 2
            << pcm.left(20);
        // Extensible fmt body: the 16 standard bytes, 2 bytes of size, 6 more bytes, then a
        // 16-byte field whose first two bytes are 1 and the rest filler. The row expects it to
        // parse as PCM.
        QByteArray ext = fmtBody(kWaveFormatExtensible, 2, 8000, 16) + QByteArray(2, '\0') +
                         QByteArray(6, '\0') + QByteArray("\x01\x00", 2) + QByteArray(14, 'g');
        QTest::newRow("extensible PCM") << riff(chunk("fmt ", ext) + chunk("data", pcm))
                                        << int(WaveParseResult::Ok) << 2 << pcm;
        // A non-PCM format tag is Unsupported even with a well-formed data chunk.
        QTest::newRow("compressed")
            << riff(chunk("fmt ", fmtBody(0x55, 1, 8000, 0)) + chunk("data", pcm))
            << int(WaveParseResult::Unsupported) << 1 << QByteArray();
        QTest::newRow("no data chunk")
            << riff(fmt) << int(WaveParseResult::Unsupported) << 2 << QByteArray();
        // A data chunk before fmt is refused.
        QTest::newRow("data before format")
            << riff(chunk("data", pcm) + fmt) << int(WaveParseResult::Unsupported) << 0
            << QByteArray();
        QTest::newRow("not RIFF") << QByteArray("hello, world") << int(WaveParseResult::NotWave)
                                  << 0 << QByteArray();
        QTest::newRow("empty") << QByteArray() << int(WaveParseResult::NotWave) << 0
                               << QByteArray();
    }
    void parse()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, status);
        QFETCH(int, channels);
        QFETCH(QByteArray, data);
        const WaveParseResult r = parseWave(file);
        QCOMPARE(int(r.status), status);
        if (r.status == WaveParseResult::Ok) {
            QCOMPARE(r.audio.channels, channels);
            QCOMPARE(r.audio.data, data);
        } else {
            // Every failed parse must explain itself in problem.
            QVERIFY(!r.problem.isEmpty());
        }
    }

    void conversion()
    {
        // Stereo 16 kHz with left = pattern, right = its negation: mono is silence at half the
        // frames, and a 16 kHz mono source halves to every other sample.
        const qint64 frames = 1000;
        // 4 bytes per stereo frame, left at offset 0 and right at offset 2.
        QByteArray stereo(frames * 4, Qt::Uninitialized);
        for (qint64 i = 0; i < frames; ++i) {
            qToLittleEndian(patternSample(i), stereo.data() + i * 4);
            qToLittleEndian(qint16(-patternSample(i)), stereo.data() + i * 4 + 2);
        }
        WaveAudio a = parseWave(waveBytes(stereo, 16000, 2)).audio;
        // Left plus its negation averages to zero. Halving 1000 frames at 16 kHz gives 500
        // samples, which is 1000 zero bytes.
        QCOMPARE(toPcm16(a, 8000, 1), QByteArray(frames, '\0'));

        a = parseWave(waveBytes(patternPcm16(frames), 16000, 1)).audio;
        const QByteArray halved = toPcm16(a, 8000, 1);
        // 500 samples at 2 bytes give 1000 bytes; output sample i must be source sample 2i.
        QCOMPARE(halved.size(), frames);
        for (qint64 i = 0; i < frames / 2; ++i)
            QCOMPARE(qFromLittleEndian<qint16>(halved.constData() + i * 2), patternSample(2 * i));

        // Mono to stereo repeats the channel; 8-bit and float scale to 16 bits.
        a = parseWave(waveBytes(patternPcm16(4), 8000, 1)).audio;
        const QByteArray up = toPcm16(a, 8000, 2);
        // Byte 4 starts frame 1, and both of its channels carry pattern sample 1.
        QCOMPARE(qFromLittleEndian<qint16>(up.constData() + 4), patternSample(1));
        QCOMPARE(qFromLittleEndian<qint16>(up.constData() + 6), patternSample(1));
        // Unsigned 8-bit samples map as (value - 128) times 256: 0x00 gives -32768, 0x80 gives 0,
        // 0xff gives 32512.
        a = parseWave(waveBytes(QByteArray("\x00\x80\xff", 3), 8000, 1, 8)).audio;
        const QByteArray widened = toPcm16(a, 8000, 1);
        QCOMPARE(qFromLittleEndian<qint16>(widened.constData()), qint16(-32768));
        QCOMPARE(qFromLittleEndian<qint16>(widened.constData() + 2), qint16(0));
        QCOMPARE(qFromLittleEndian<qint16>(widened.constData() + 4), qint16(127 * 256));
        QByteArray floats(8, Qt::Uninitialized);
        qToLittleEndian(0.5f, floats.data());
        qToLittleEndian(-2.0f, floats.data() + 4);
        a = parseWave(waveBytes(floats, 8000, 1, 32, kWaveFormatFloat)).audio;
        const QByteArray fromFloat = toPcm16(a, 8000, 1);
        // 0.5 scales to 16384, and -2.0 is out of range and clamps to -32768.
        QCOMPARE(qFromLittleEndian<qint16>(fromFloat.constData()), qint16(16384));
        QCOMPARE(qFromLittleEndian<qint16>(fromFloat.constData() + 2), qint16(-32768));
    }

    // The first append creates an 8 kHz mono file and the second extends both the data and the
    // header's sizes.
    void speakerFileAppends()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("speaker.wav"));
        QString error;
        const QByteArray first = patternPcm16(300);
        const QByteArray second = patternPcm16(77);
        QVERIFY(appendToSpeakerFile(path, first, &error));
        QCOMPARE(readFile(path), waveBytes(first, 8000, 1));
        QVERIFY(appendToSpeakerFile(path, second, &error));
        QCOMPARE(readFile(path), waveBytes(first + second, 8000, 1));

        // Someone else's file is not touched.
        const QString other = dir.filePath(QStringLiteral("other.wav"));
        const QByteArray stereo = waveBytes(patternPcm16(10, 2), 8000, 2);
        QVERIFY(writeFile(other, stereo));
        // A stereo WAV does not match the speaker format, so the append is refused with an error
        // text and the file is left unchanged.
        QVERIFY(!appendToSpeakerFile(other, first, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(other), stereo);
    }
};

QTEST_GUILESS_MAIN(TestWaveFile)
#include "tst_wavefile.moc"
