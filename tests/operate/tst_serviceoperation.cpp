// quindle-service as an operator runs it: from a configuration file, telling the service manager
// its state, logging at levels, reloading on SIGHUP, stopping on SIGTERM, and answering /healthz
// and /metrics while clients talk. The real program, on loopback.
#include "../service/RawClient.h"
#include "Base64.h"
#include "SoapEnvelope.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

namespace {

// True only when the file opens and every byte is written.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// An unreadable file reads as empty, so callers waiting on log text simply keep waiting.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The service manager's end of the readiness protocol: a datagram socket the service writes to.
class NotifySocket {
public:
    // Binds a non-blocking datagram socket at the path for the service to send status messages to.
    // If the socket cannot be made, the path does not fit or the bind fails, the descriptor is -1
    // and isOpen() is false.
    explicit NotifySocket(const QString& path)
        : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        // ">=" leaves room for the terminating zero, which the zeroed address already holds.
        if (m_fd < 0 || size_t(p.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // Waits for the next message that holds the line; messages before it are passed over.
    QByteArray waitFor(const QByteArray& line)
    {
        QByteArray found;
        (void)QTest::qWaitFor(
            [&] {
                char buffer[4096];
                for (;;) {
                    // Non-blocking: when no message is queued, recv returns at once and the lambda
                    // reports false, so qWaitFor runs events and tries again.
                    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        return false;
                    const QByteArray message(buffer, n);
                    // The line has to match one whole newline-separated field, so "READY=1" does
                    // not match a longer assignment.
                    if (message.split('\n').contains(line)) {
                        found = message;
                        return true;
                    }
                }
            },
            10000);
        // Empty after ten seconds without a match. Messages read while searching are consumed and
        // gone.
        return found;
    }

private:
    QString m_path;
    int m_fd = -1;
};

// Runs the service binary and records the two ports it reports on its first stdout line.
struct Service {
    QProcess process;
    QString stderrPath;
    quint16 chatPort = 0;
    quint16 httpPort = 0;

    // Starts the service with stderr in a file that plays the journal's stream.
    bool start(const QStringList& arguments, const QString& dir, const QString& notifySocket)
    {
        // The log file is created empty before the stat, because the stream variable below needs
        // its device and inode.
        stderrPath = QDir(dir).filePath(QStringLiteral("service.log"));
        writeFile(stderrPath, {});
        struct stat st = {};
        if (::stat(QFile::encodeName(stderrPath).constData(), &st) != 0)
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the service's readiness messages at the test's NotifySocket.
        env.insert(QStringLiteral("NOTIFY_SOCKET"), notifySocket);
        // The device and inode of the log file, written as "dev:ino". The service's stderr is that
        // file, and the log lines checked later carry "<n>" level prefixes.
        env.insert(QStringLiteral("JOURNAL_STREAM"),
                   QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
        process.setProcessEnvironment(env);
        // Append, so the file the stat was taken of is kept and not recreated.
        process.setStandardErrorFile(stderrPath, QIODevice::Append);
        process.start(qEnvironmentVariable("QUINDLE_BUILD_DIR") +
                          QStringLiteral("/Service/quindle-service"),
                      arguments);
        // The service must print a line within ten seconds of starting.
        if (!process.waitForStarted() || !process.waitForReadyRead(10000))
            return false;
        // The first line is four words, with the chat port second and the HTTP port fourth.
        const QList<QByteArray> words = process.readLine().trimmed().split(' ');
        if (words.size() != 4)
            return false;
        chatPort = quint16(words[1].toUInt());
        httpPort = quint16(words[3].toUInt());
        // A port that did not parse reads as 0 and fails the start.
        return chatPort != 0 && httpPort != 0;
    }
    QByteArray log() const { return readFile(stderrPath); }
    bool logHas(const QByteArray& text) const
    {
        return QTest::qWaitFor([&] { return log().contains(text); }, 10000);
    }
    // Sends a raw signal to the process by its id, as a service manager would.
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    // waitForFinished() says false for a process that has already ended.
    bool waitForExit()
    {
        return process.state() == QProcess::NotRunning || process.waitForFinished(10000);
    }
    ~Service()
    {
        // Stops a service left running by a failed test so it does not outlive the run.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// A 16-bit mono 8000 Hz WAVE of silence.
QByteArray silenceWave(int frames)
{
    // Little-endian fields, as the WAVE format uses.
    auto u32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (8 * i)) & 0xff);
        return b;
    };
    auto u16 = [](quint16 v) -> QByteArray {
        return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8));
    };
    // Two bytes per frame; 4000 frames give 8000 data bytes, half a second at 8000 Hz.
    const quint32 bytes = quint32(frames) * 2;
    // The RIFF size is the 36 header bytes after it plus the data. The fmt chunk is PCM, one
    // channel, 8000 Hz, 16000 bytes per second, 2-byte blocks and 16 bits.
    return QByteArray("RIFF") + u32(36 + bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
           u32(8000) + u32(16000) + u16(2) + u16(16) + "data" + u32(bytes) +
           QByteArray(int(bytes), '\0');
}

// The position both clients send in INFO, in the same form the client writes.
const QByteArray kPosition = "59.329300,18.068600";

} // namespace

class TestServiceOperation : public QObject {
    Q_OBJECT

    QNetworkAccessManager nam;

    // Sends one request and waits up to ten seconds. The status is 0 when no HTTP reply arrived in
    // that time.
    std::pair<int, QByteArray> http(quint16 port, const QByteArray& method, const QString& path,
                                    const QByteArray& body = {},
                                    const QByteArray& type = "text/plain")
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        req.setRawHeader("Content-Type", type);
        QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray data = reply->readAll();
        // deleteLater rather than delete, because the reply may still be in use by the event loop.
        reply->deleteLater();
        return {status, data};
    }

    // Every sample of /metrics by its name and labels, as written ("a_total{kind=\"voice\"}").
    QHash<QByteArray, double> figures(quint16 port)
    {
        QHash<QByteArray, double> out;
        // Empty when /metrics fails, so any figure looked up reads as 0.
        const auto [status, body] = http(port, "GET", QStringLiteral("/metrics"));
        if (status != 200)
            return out;
        for (const QByteArray& line : body.split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            // The value follows the last space; everything before it, labels included, is the key.
            const qsizetype space = line.lastIndexOf(' ');
            out.insert(line.left(space), line.mid(space + 1).toDouble());
        }
        return out;
    }

    // Joins like a client: HELO, wait for the server's HELO, then INFO. Returns the fourth field
    // of the server's HELO, the user id, or empty if the reply has fewer fields.
    QString join(RawClient& client)
    {
        client.say("HELO: iPhone,10,en,DEV,MP3");
        const QByteArray helo = client.waitFor("HELO: ");
        client.say("INFO: " + kPosition + ",1000,MP3,ALL,1,0");
        return QString::fromLatin1(helo.split(',').value(3));
    }

    // Posts a voice or photo upload as a SOAP envelope for the user and returns the HTTP status.
    int upload(quint16 port, const QString& user, bool photo, const QByteArray& media)
    {
        SoapEnvelope::Values v;
        v.serviceUrl = QStringLiteral("http://127.0.0.1:%1/QuindleWS/Service1.asmx").arg(port);
        v.username = user;
        v.latitude = 59.3293;
        v.longitude = 18.0686;
        v.filter = QStringLiteral("ALL");
        const QString body = photo ? SoapEnvelope::sharePhoto(v, Base64::encode(media))
                                   : SoapEnvelope::upload(v, Base64::encode(media));
        return http(port, "POST", QStringLiteral("/QuindleWS/Service1.asmx"), body.toUtf8(),
                    "application/soap+xml; charset=utf-8")
            .first;
    }

private slots:
    void figuresMatchWhatTwoClientsDid()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("service.conf"));
        const QString data = dir.filePath(QStringLiteral("data"));
        // The file's address cannot be listened on here; the command line's wins.
        QVERIFY(writeFile(conf, "[service]\nlisten = 192.0.2.1\nstat-interval = 3600\n"
                                "data-dir = " +
                                    QFile::encodeName(data) + "\nlog-level = info\n"));
        // Must be bound before the service starts, or its first readiness messages are lost.
        NotifySocket notify(dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.isOpen());
        Service service;
        // The command-line --listen overrides the file's address, or the start fails.
        QVERIFY(service.start({QStringLiteral("--config"), conf, QStringLiteral("--listen"),
                               QStringLiteral("127.0.0.1")},
                              dir.path(), notify.path()));
        // READY=1 comes with a status that reports the chat port.
        QVERIFY(notify.waitFor("READY=1").contains("STATUS=chat port"));
        QCOMPARE(http(service.httpPort, "GET", QStringLiteral("/healthz")),
                 std::make_pair(200, QByteArray("ok\n")));

        // The intruder is a third connection that is later cut off, so connections_total is 3
        // while two clients remain.
        RawClient a, b, intruder;
        QVERIFY(a.connectTo(service.chatPort));
        QVERIFY(b.connectTo(service.chatPort));
        const QString userA = join(a);
        const QString userB = join(b);
        QVERIFY(!userA.isEmpty() && !userB.isEmpty());
        // A STAT reaches the first client after both have joined.
        QVERIFY(!a.waitFor("STAT: 1,").isEmpty());

        const QByteArray wave = silenceWave(4000);
        QImage picture(32, 24, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray jpeg;
        {
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(picture.save(&buffer, "JPG"));
        }
        // Voice from A goes out as GOT to B, the one other listener. Below, B's photo goes to A as
        // FOTO.
        QCOMPARE(upload(service.httpPort, userA, false, wave), 200);
        QVERIFY(!b.waitFor("GOT: ").isEmpty());
        QCOMPARE(upload(service.httpPort, userB, true, jpeg), 200);
        QVERIFY(!a.waitFor("FOTO: ").isEmpty());
        // Refusals of each kind: a broken upload, a missing file, an overlong line.
        QCOMPARE(upload(service.httpPort, QStringLiteral("nobody"), false, wave), 400);
        // An envelope the service cannot read is a bad upload.
        QCOMPARE(http(service.httpPort, "POST", QStringLiteral("/QuindleWS/Service1.asmx"), "<x/>",
                      "application/soap+xml")
                     .first,
                 400);
        // Media that was never stored gives 404.
        QCOMPARE(http(service.httpPort, "GET", QStringLiteral("/media/none.wav")).first, 404);
        QVERIFY(intruder.connectTo(service.chatPort));
        // 10000 bytes with no line end count as an overlong line, and the connection is cut.
        intruder.socket.write(QByteArray(10000, 'x'));
        QVERIFY(intruder.isCutOff());

        // Every line the server sent has arrived once the counts agree; then all must agree.
        QHash<QByteArray, double> f;
        // Sent-line counts are only compared once every line the server sent has reached the two
        // clients.
        QVERIFY(QTest::qWaitFor(
            [&] {
                f = figures(service.httpPort);
                return f.value("quindle_chat_lines_sent_total") ==
                       a.lines().size() + b.lines().size();
            },
            10000));
        // Lines received is 4: HELO and INFO from each client. Users is 2 because the intruder
        // never said HELO. Stored bytes are the two uploads.
        const QHash<QByteArray, double> expected = {
            {"quindle_chat_clients", 2},
            {"quindle_chat_users", 2},
            {"quindle_chat_connections_total", 3},
            {"quindle_chat_lines_received_total", 4},
            {"quindle_chat_refused_total{reason=\"line_too_long\"}", 1},
            {"quindle_uploads_total{kind=\"voice\"}", 1},
            {"quindle_uploads_total{kind=\"photo\"}", 1},
            {"quindle_upload_bytes_total{kind=\"voice\"}", wave.size()},
            {"quindle_upload_bytes_total{kind=\"photo\"}", jpeg.size()},
            {"quindle_announcements_total{kind=\"voice\"}", 1},
            {"quindle_announcements_total{kind=\"photo\"}", 1},
            {"quindle_announcement_listeners_total{kind=\"voice\"}", 1},
            {"quindle_announcement_listeners_total{kind=\"photo\"}", 1},
            {"quindle_http_refused_total{reason=\"unknown_user\"}", 1},
            {"quindle_http_refused_total{reason=\"bad_upload\"}", 1},
            {"quindle_http_refused_total{reason=\"no_such_media\"}", 1},
            {"quindle_media_stored_bytes", wave.size() + jpeg.size()},
            {"quindle_media_stored_items", 2},
            {"quindle_config_reloads_total", 0},
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(f.contains(it.key()), it.key().constData());
            QVERIFY2(
                f.value(it.key()) == it.value(),
                QByteArray(it.key() + " is " + QByteArray::number(f.value(it.key()))).constData());
        }
        // Only its presence is checked, because its value depends on timing.
        QVERIFY(f.contains("quindle_event_loop_lag_seconds"));
        // The media went to the data folder.
        QCOMPARE(QDir(data + QStringLiteral("/media")).entryList(QDir::Files).size(), 2);

        // SIGTERM has to produce STOPPING=1, a normal exit with code 0 and an info-level log line
        // naming signal 15.
        service.signal(SIGTERM);
        QVERIFY(notify.waitFor("STOPPING=1").size() > 0);
        QVERIFY(service.waitForExit());
        QCOMPARE(service.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.process.exitCode(), 0);
        QVERIFY(service.log().contains("<6>quindle.service: stopping on signal 15"));
    }

    void hangupReloadsWhatItCan()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("service.conf"));
        // At the warning level, info lines are not logged.
        QVERIFY(writeFile(conf, "stat-interval = 3600\nlog-level = warning\n"));
        NotifySocket notify(dir.filePath(QStringLiteral("notify")));
        Service service;
        QVERIFY(service.start({QStringLiteral("--config"), conf}, dir.path(), notify.path()));
        QVERIFY(!notify.waitFor("READY=1").isEmpty());
        // At the warning level the start is not worth a line.
        QVERIFY(!service.log().contains("listening on"));

        // All three keys change. http-port cannot change on a running service, so it is only
        // warned about.
        QVERIFY(writeFile(conf, "stat-interval = 5\nlog-level = info\nhttp-port = 1\n"));
        service.signal(SIGHUP);
        // The service announces a reload with a monotonic time stamp and then READY=1 again.
        QVERIFY(notify.waitFor("RELOADING=1").contains("MONOTONIC_USEC="));
        QVERIFY(!notify.waitFor("READY=1").isEmpty());
        QVERIFY(service.logHas(
            "<4>quindle.service: http-port changed; it takes effect at the next start\n"));
        QVERIFY(service.logHas(
            "<6>quindle.service: configuration reloaded http-port, log-level, stat-interval\n"));

        // An invalid level must leave the running settings as they are and log an error line.
        QVERIFY(writeFile(conf, "log-level = loud\n"));
        service.signal(SIGHUP);
        QVERIFY(!notify.waitFor("READY=1").isEmpty());
        QVERIFY(service.logHas("<3>quindle.service: configuration not reloaded: log level must"));
        QVERIFY(writeFile(conf, "stat-interval\n"));
        service.signal(SIGHUP);
        QVERIFY(!notify.waitFor("READY=1").isEmpty());
        QVERIFY(service.logHas(": configuration not reloaded: " + QFile::encodeName(conf) + ":1:"));

        // One reload worked and two failed, and the service kept running.
        const auto f = figures(service.httpPort);
        QCOMPARE(f.value("quindle_config_reloads_total{result=\"ok\"}"), 1.0);
        QCOMPARE(f.value("quindle_config_reloads_total{result=\"failed\"}"), 2.0);
        QCOMPARE(http(service.httpPort, "GET", QStringLiteral("/healthz")).first, 200);
        service.signal(SIGTERM);
        QVERIFY(service.waitForExit());
        QCOMPARE(service.process.exitCode(), 0);
    }

    void badSettingsStopTheStart_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown key") << QByteArray("\nport = 1\n") << QStringList()
                                     << QByteArray("service.conf:2: Unknown option 'port'.");
        QTest::newRow("bad level")
            << QByteArray("log-level = loud\n") << QStringList() << QByteArray("log level must be");
        QTest::newRow("bad monitor") << QByteArray("monitor-from = somewhere\n") << QStringList()
                                     << QByteArray("\"somewhere\" is not an address");
        QTest::newRow("bad port on the command line")
            << QByteArray("chat-port = 1\n") << QStringList{QStringLiteral("--chat-port=x")}
            << QByteArray("bad address, port or interval");
        // No file is written for this row, so --config names a path that does not exist.
        QTest::newRow("missing file") << QByteArray() << QStringList() << QByteArray("cannot read");
    }
    void badSettingsStopTheStart()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("service.conf"));
        if (!file.isEmpty())
            QVERIFY(writeFile(conf, file));
        QProcess p;
        p.start(qEnvironmentVariable("QUINDLE_BUILD_DIR") +
                    QStringLiteral("/Service/quindle-service"),
                QStringList{QStringLiteral("--config"), conf} + arguments);
        // Every row must make the service exit by itself with code 2 and the message on stderr.
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains(message), err.constData());
    }
};

QTEST_GUILESS_MAIN(TestServiceOperation)
#include "tst_serviceoperation.moc"
