/*
 * Checks the program's command line two ways: `parseCommandLine` is called in-process on argument
 * lists, and the built binary is run as a child process for help, profile and `--rpc` behaviour.
 * Parse results are judged by `exitCode` (0 accepted, 2 refused), the `message` text and, when
 * present, the `options` fields. The process tests share one temporary profile folder between a
 * long-running instance and short `--rpc` runs against it, so they depend on the order: start,
 * wait for the connection, feed server lines, query, then terminate.
 */
#include "AppOptions.h"
#include "LocalLineServer.h"
#include "SocialLogin.h"
#include "SocialNetwork.h"
#include "WaveFormat.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The binary is located through `QUINDLE_BUILD_DIR`; if that variable is unset the path becomes
// the absolute `/Classes/quindle`.
QString quindleBinary()
{
    return qEnvironmentVariable("QUINDLE_BUILD_DIR") + QStringLiteral("/Classes/quindle");
}

// `exitCode` stays -1 when the child never finishes, which no expected code in these tests
// matches.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks for up to 20 seconds; on timeout the child is killed and reaped, and an empty `Run` is
// returned, so callers see -1 and no output rather than hanging.
Run runQuindle(const QStringList& args)
{
    QProcess p;
    p.start(quindleBinary(), args);
    Run r;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // Standard output and standard error stay separate channels here, so `--rpc` JSON in `out` is
    // not mixed with diagnostics in `err`.
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // Host, port and service columns matter only for rows that yield options; refused rows carry
    // empty placeholders.
    void parsing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("serviceUrl");
        const QString s = QStringLiteral("/QuindleWS/Service1.asmx");
        // With no arguments the chat server is localhost on 443, and the service is plain http on
        // the same host.
        QTest::newRow("defaults") << QStringList{} << 0 << QStringLiteral("localhost") << 443
                                  << QStringLiteral("http://localhost") + s;
        // Giving only `--server` moves the service host along with it, while the service scheme
        // stays http.
        QTest::newRow("server only")
            << QStringList{QStringLiteral("--server"), QStringLiteral("chat.example:7000")} << 0
            << QStringLiteral("chat.example") << 7000 << QStringLiteral("http://chat.example") + s;
        QTest::newRow("service with path and slash")
            << QStringList{QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:8080/x/")}
            << 0 << QStringLiteral("localhost") << 443
            << QStringLiteral("http://127.0.0.1:8080") + s;
        // A server value must carry a port; the rows at 0 and 65536 check the port bounds from
        // both sides.
        QTest::newRow("server without port")
            << QStringList{QStringLiteral("--server"), QStringLiteral("host")} << 2 << QString()
            << 0 << QString();
        QTest::newRow("server port 0")
            << QStringList{QStringLiteral("--server"), QStringLiteral("h:0")} << 2 << QString() << 0
            << QString();
        QTest::newRow("server port too big")
            << QStringList{QStringLiteral("--server"), QStringLiteral("h:65536")} << 2 << QString()
            << 0 << QString();
        QTest::newRow("service not http")
            << QStringList{QStringLiteral("--service"), QStringLiteral("ftp://h")} << 2 << QString()
            << 0 << QString();
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--frobnicate")} << 2 << QString() << 0 << QString();
        QTest::newRow("stray argument")
            << QStringList{QStringLiteral("state")} << 2 << QString() << 0 << QString();
        // Help is not an error: exit code 0, yet no server fields are checked.
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QString() << 0
                              << QString();
        // Every row built here expects exit code 2, which in turn requires a non-empty message in
        // `parsing`.
        auto refused = [](const char* name, std::initializer_list<const char*> words) {
            QStringList args;
            for (const char* w : words)
                args << QString::fromUtf8(w);
            QTest::newRow(name) << args << 2 << QString() << 0 << QString();
        };
        // Input files must already exist, while for the speaker it is the containing folder that
        // is checked.
        refused("missing mic file", {"--mic", "/nonexistent/mic.wav"});
        refused("missing camera file", {"--camera", "/nonexistent.png"});
        refused("speaker in a missing folder", {"--speaker", "/nonexistent/out.wav"});
        refused("bad position", {"--position", "north"});
        // `--rpc` takes the command name plus exactly the arguments that command needs: none for
        // `talk-start`, one for `channel`, and `range` refuses two.
        refused("stray word after an rpc command", {"--rpc", "talk-start", "extra"});
        refused("rpc command without its argument", {"--rpc", "channel"});
        refused("rpc command with two arguments", {"--rpc", "range", "1", "2"});
        refused("window position not X,Y", {"--window-position", "10"});
        // Combining `--position` with `--nmea` is one of the refused rows.
        refused("position and nmea", {"--position", "1,2", "--nmea", "/nonexistent.nmea"});
    }

    void parsing()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, serviceUrl);
        // A program name is put in front because the parser treats the first entry as argv[0], not
        // as an option.
        const ParsedCommandLine parsed =
            parseCommandLine(QStringList{QStringLiteral("quindle")} + args);
        QCOMPARE(parsed.exitCode, exitCode);
        if (exitCode != 0)
            QVERIFY(!parsed.message.isEmpty());
        // Refused inputs and informational runs may return no options, so the field checks are
        // skipped for them.
        if (!parsed.options)
            return;
        QCOMPARE(parsed.options->serverHost, host);
        QCOMPARE(parsed.options->serverPort, port);
        QCOMPARE(parsed.options->serviceUrl(), serviceUrl);
    }

    void texts()
    {
        // A full path is used as argv[0] so the help text can be checked for showing only the base
        // name.
        const auto parse = [](std::initializer_list<const char*> words) {
            QStringList args{QStringLiteral("/usr/local/bin/quindle")};
            for (const char* w : words)
                args << QString::fromUtf8(w);
            return parseCommandLine(args);
        };
        const ParsedCommandLine help = parse({"--help"});
        // The help text must not contain unfilled placeholders such as `executable_name` or an
        // ellipsis.
        QVERIFY(help.message.startsWith(QStringLiteral("Usage: quindle ")));
        QVERIFY(!help.message.contains(QStringLiteral("executable_name")));
        QVERIFY(!help.message.contains(QStringLiteral("...")));
        for (const QString& option :
             {QStringLiteral("--server"), QStringLiteral("--service"), QStringLiteral("--profile"),
              QStringLiteral("--mic"), QStringLiteral("--speaker"), QStringLiteral("--position"),
              QStringLiteral("--nmea"), QStringLiteral("--camera"), QStringLiteral("--rpc"),
              QStringLiteral("--version"), QStringLiteral("--no-web-engine"),
              QStringLiteral("--window-position")})
            QVERIFY2(help.message.contains(option), qPrintable(option));
        // Each RPC command from `rpcCommands()` must appear at the start of an indented help line,
        // so adding a command without documenting it fails here.
        for (const RpcCommand& command : rpcCommands())
            QVERIFY2(help.message.contains(QStringLiteral("\n  ") + command.name),
                     qPrintable(command.name));
        QCOMPARE(parse({"--version"}).message,
                 QStringLiteral("quindle ") + QStringLiteral(QUINDLE_VERSION));
        QCOMPARE(parse({"--version"}).exitCode, 0);
        // The error for an unknown option names the offending word and points the user to `quindle
        // --help`.
        const ParsedCommandLine bad = parse({"--frobnicate"});
        QCOMPARE(bad.exitCode, 2);
        QVERIFY(bad.message.contains(QStringLiteral("frobnicate")));
        QVERIFY(bad.message.contains(QStringLiteral("quindle --help")));
    }

    // The default profile is `$XDG_DATA_HOME/quindle`; the variable is pointed at a temporary
    // folder for the parse only.
    void defaultProfileIsAFolderOfItsOwn()
    {
        QTemporaryDir data;
        const QByteArray before = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        const ParsedCommandLine parsed = parseCommandLine({QStringLiteral("quindle")});
        // The old value is put back before any assertion can return early; an empty previous value
        // is treated as unset.
        if (before.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", before);
        QVERIFY(parsed.options);
        QCOMPARE(parsed.options->profileDir, data.path() + QStringLiteral("/quindle"));
    }

    // Only 16-bit PCM with at least some sample data is accepted: plain text, a header with zero
    // data bytes, and 8-bit samples are all refused with exit code 2.
    void micMustBeSixteenBitPcm_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("not a WAVE file") << QByteArray("just some text, not audio") << 2;
        QTest::newRow("WAVE header without samples")
            << waveHeader(kWaveFormatPcm, 1, 8000, 16, 0) << 2;
        QTest::newRow("8-bit WAVE")
            << waveHeader(kWaveFormatPcm, 1, 8000, 8, 4) + QByteArray(4, 'x') << 2;
        QTest::newRow("16-bit WAVE")
            << waveHeader(kWaveFormatPcm, 1, 8000, 16, 4) + QByteArray(4, 0) << 0;
    }
    void micMustBeSixteenBitPcm()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        // The content is written to a real file because the parser opens and inspects the file
        // given to `--mic`.
        const QString path = dir.filePath(QStringLiteral("mic.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const ParsedCommandLine parsed =
            parseCommandLine({QStringLiteral("quindle"), QStringLiteral("--mic"), path});
        QCOMPARE(parsed.exitCode, exitCode);
        // Every refusal must explain itself with the phrase "16-bit PCM", whatever the reason for
        // it.
        if (exitCode != 0)
            QVERIFY(parsed.message.contains(QStringLiteral("16-bit PCM")));
    }

    void socialOption_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("loginPage");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("cookieDomain");
        // Without `--social` the public network's fixed hosts are used.
        QTest::newRow("default: the public network")
            << QStringList{} << 0 << "http://www.facebook.com/login.php"
            << "http://api.facebook.com/restserver.php"
            << "facebook.com";
        QTest::newRow("the service's network")
            << QStringList{QStringLiteral("--social"),
                           QStringLiteral("http://127.0.0.1:8080/social/")}
            << 0 << "http://127.0.0.1:8080/social/login.php"
            << "http://127.0.0.1:8080/social/restserver.php"
            << "127.0.0.1";
        QTest::newRow("a site without path")
            << QStringList{QStringLiteral("--social"), QStringLiteral("http://social.example")} << 0
            << "http://social.example/login.php"
            << "http://social.example/restserver.php"
            << "social.example";
        // Only http base URLs without a query are accepted; both other forms end with exit code 2.
        QTest::newRow("not http refused")
            << QStringList{QStringLiteral("--social"), QStringLiteral("ftp://x.example")} << 2
            << QString() << QString() << QString();
        QTest::newRow("a query refused")
            << QStringList{QStringLiteral("--social"), QStringLiteral("http://x.example/?a=1")} << 2
            << QString() << QString() << QString();
    }
    void socialOption()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, loginPage);
        QFETCH(QString, api);
        QFETCH(QString, cookieDomain);
        const ParsedCommandLine parsed =
            parseCommandLine(QStringList{QStringLiteral("quindle")} + args);
        QCOMPARE(parsed.exitCode, exitCode);
        if (!parsed.options)
            return;
        // These rows check `FBHosts` through its URL helpers rather than through its raw fields.
        const FBHosts& hosts = parsed.options->socialHosts;
        QCOMPARE(hosts.webUrl(QStringLiteral("/login.php")).toString(), loginPage);
        QCOMPARE(hosts.apiUrl().toString(), api);
        QCOMPARE(hosts.cookieDomain, cookieDomain);
        // The application's session talks to those hosts with the application's credentials.
        const auto session =
            createSocialSession(socialEnvironment(*parsed.options, nullptr, nullptr, nullptr), {});
        // The session must use the API endpoint from the option together with the built-in key and
        // secret, whichever hosts were chosen.
        QCOMPARE(session->apiURL().toString(), api);
        QCOMPARE(session->apiKey(), SocialNetwork::kDefaultApiKey);
        QCOMPARE(session->apiSecret(), std::optional(SocialNetwork::kDefaultApiSecret));
    }

    // Runs a real instance against a local line server with its own profile, then queries it from
    // separate processes sharing that profile.
    void rpcStateOfARunningInstance()
    {
        LocalLineServer server;
        QVERIFY(server.listen());
        QTemporaryDir profile;
        QProcess app;
        // The instance's diagnostics go straight to the test's stderr, so nothing has to be
        // drained from a pipe while it runs.
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(quindleBinary(),
                  {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(server.port()),
                   QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:9"),
                   QStringLiteral("--profile"), profile.path(), QStringLiteral("--no-web-engine")});
        QVERIFY(app.waitForStarted());
        // Server lines are sent only after the client has written two lines, so the connection is
        // known to be up before replies arrive.
        QTRY_VERIFY_WITH_TIMEOUT(server.lines().size() >= 2, 15000);
        // These replies set up the state checked below: the user id from HELO, 2 peers and 5 users
        // from STAT, and one alert from MSG.
        server.send(
            "HELO: 127.0.0.1," + QByteArray::number(server.port()) +
            ",http://127.0.0.1:9/QuindleWS/Service1.asmx,abc123def456\r\nSTAT: 2,5,x,0,1\r\n"
            "MSG: hello there\r\n");

        QJsonObject state;
        // The instance handles these lines asynchronously, so a fresh `--rpc state` process is run
        // repeatedly until it both succeeds and reports the 5 users.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const Run r = runQuindle({QStringLiteral("--profile"), profile.path(),
                                          QStringLiteral("--rpc"), QStringLiteral("state")});
                state = QJsonDocument::fromJson(r.out).object();
                return r.exitCode == 0 && state.value(QStringLiteral("users")).toInt() == 5;
            },
            15000));
        QCOMPARE(state.value(QStringLiteral("userId")).toString(), QStringLiteral("abc123def456"));
        QCOMPARE(state.value(QStringLiteral("connected")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("talkEnabled")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("peers")).toInt(), 2);
        QVERIFY(state.value(QStringLiteral("lastAudioUrl")).isNull());
        // These keys are only required to exist, since their values depend on defaults and on the
        // unreachable service.
        for (const char* key : {"serverAddress", "serverPort", "serviceUrl", "channelFilter",
                                "replayEnabled", "dislikeEnabled", "gps", "latitude", "longitude",
                                "rangeMetres", "rangeLabel", "languageFilter", "channelIndex",
                                "textChannel", "photoVisible", "advertUrl", "networkActivity"})
            QVERIFY2(state.contains(QLatin1String(key)), key);
        const QJsonObject alert =
            state.value(QStringLiteral("alerts")).toArray().first().toObject();
        QCOMPARE(alert.value(QStringLiteral("message")).toString(), QStringLiteral("hello there"));

        // An unknown RPC name fails in the querying process, with "unknown command" on stderr.
        const Run unknown = runQuindle({QStringLiteral("--profile"), profile.path(),
                                        QStringLiteral("--rpc"), QStringLiteral("fly")});
        QVERIFY(unknown.exitCode != 0);
        QVERIFY2(unknown.err.contains("unknown command"), unknown.err.constData());

        // A second instance on the same profile refuses to start.
        const Run second = runQuindle(
            {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(server.port()),
             QStringLiteral("--profile"), profile.path(), QStringLiteral("--no-web-engine")});
        // Exit code 1 with "another instance" is how a second start on a profile already in use is
        // refused.
        QCOMPARE(second.exitCode, 1);
        QVERIFY(second.err.contains("another instance"));

        // A termination signal ends it the ordinary way: settings stored, exit code 0.
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        // Settings are written to the profile on shutdown, and after that an RPC query falls back
        // to code 3 like any profile with no running instance.
        QVERIFY(QFile::exists(profile.filePath(QStringLiteral("settings.ini"))));
        QCOMPARE(runQuindle({QStringLiteral("--profile"), profile.path(), QStringLiteral("--rpc"),
                             QStringLiteral("state")})
                     .exitCode,
                 3);
    }

    // Exit code 3 with "no running instance" on stderr is what a query against an idle profile
    // yields.
    void rpcWithoutARunningInstance()
    {
        QTemporaryDir profile;
        const Run r = runQuindle({QStringLiteral("--profile"), profile.path(),
                                  QStringLiteral("--rpc"), QStringLiteral("state")});
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains("no running instance"), r.err.constData());
    }
};

// No GUI application object is created, since these tests parse text and start child processes.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
