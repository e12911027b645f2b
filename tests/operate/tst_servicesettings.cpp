// The service's settings file, its figures' text format and who may read them: pure value code.
#include "Metrics.h"
#include "ServiceConfig.h"
#include "WebService.h"

#include <QCommandLineParser>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A parser with options of both kinds, as the service's own has.
void addOptions(QCommandLineParser& parser)
{
    // Help is registered here so that the rows below can check that the settings file refuses it
    // even though the parser knows the option.
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("config"), QStringLiteral("file"), QStringLiteral("FILE")},
        {QStringLiteral("listen"), QStringLiteral("address"), QStringLiteral("A"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("chat-port"), QStringLiteral("port"), QStringLiteral("P"),
         QStringLiteral("0")},
        {QStringLiteral("quiet"), QStringLiteral("a flag")},
    });
}

// Fails if the file cannot be opened or the write is short, so callers can QVERIFY it. The QFile
// closes when f leaves scope, so a later read sees the whole text.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}
} // namespace

class TestServiceSettings : public QObject {
    Q_OBJECT
private slots:
    void iniLinesBecomeArguments_data()
    {
        // Columns: the file text, the command-line words expected from it, and the expected start
        // of the error message. An empty error means success is expected.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // Lines starting with # or ; produce nothing, and neither do blank lines or a [service]
        // header. Whitespace around key and value is trimmed, so "  chat-port=443  " becomes
        // --chat-port=443.
        QTest::newRow("values, comments, section")
            << QByteArray("# comment\n; also\n\n[service]\nlisten = 10.0.0.1\n  chat-port=443  \n")
            << QStringList{QStringLiteral("--listen=10.0.0.1"), QStringLiteral("--chat-port=443")}
            << QString();
        // Only the first = splits key from value, and inner spaces are kept, so "a=b c" passes
        // through whole.
        QTest::newRow("value with = and spaces")
            << QByteArray("listen = a=b c\n") << QStringList{QStringLiteral("--listen=a=b c")}
            << QString();
        // A true word yields the bare --quiet, and a false word such as off yields no argument at
        // all.
        QTest::newRow("flag on") << QByteArray("quiet = yes\n")
                                 << QStringList{QStringLiteral("--quiet")} << QString();
        QTest::newRow("flag off") << QByteArray("quiet = off\n") << QStringList() << QString();
        // A flag's value must be a true or false word. The prefix names the file and the one-based
        // line.
        QTest::newRow("flag with a word")
            << QByteArray("quiet = loud\n") << QStringList() << QStringLiteral("f.conf:1: ");
        QTest::newRow("unknown key") << QByteArray("\nlisten = x\nport = 1\n") << QStringList()
                                     << QStringLiteral("f.conf:3: ");
        QTest::newRow("no equals sign")
            << QByteArray("listen\n") << QStringList() << QStringLiteral("f.conf:1: expected");
        QTest::newRow("empty value")
            << QByteArray("listen =\n") << QStringList() << QStringLiteral("f.conf:1: ");
        // Only the [service] section is accepted.
        QTest::newRow("other section")
            << QByteArray("[client]\n") << QStringList() << QStringLiteral("f.conf:1: unknown");
        // Options the parser knows but that belong only to the command line are refused as file
        // keys.
        QTest::newRow("help is no setting")
            << QByteArray("help = true\n") << QStringList() << QStringLiteral("f.conf:1: ");
        QTest::newRow("nor ask for the version")
            << QByteArray("v = yes\n") << QStringList() << QStringLiteral("f.conf:1: ");
        // A settings file may not point at another file, and keys are written without leading
        // dashes.
        QTest::newRow("a file cannot name another")
            << QByteArray("config = /etc/x\n") << QStringList() << QStringLiteral("f.conf:1: ");
        QTest::newRow("dashes belong to the command line")
            << QByteArray("--listen = x\n") << QStringList() << QStringLiteral("f.conf:1: ");
    }
    // On failure only the file:line prefix is pinned, and sometimes the first word after it, so
    // the rest of the message may change freely.
    void iniLinesBecomeArguments()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QCommandLineParser parser;
        addOptions(parser);
        QString why;
        // The name is used only in messages. The parser decides which keys exist and which of them
        // take values.
        const auto got =
            ServiceConfig::argumentsFromIni(text, QStringLiteral("f.conf"), parser, &why);
        if (error.isEmpty()) {
            QVERIFY2(got.has_value(), qPrintable(why));
            QCOMPARE(*got, arguments);
        } else {
            QVERIFY(!got.has_value());
            QVERIFY2(why.startsWith(error), qPrintable(why));
        }
    }

    void commandLineWinsAndReloadTellsWhatChanged()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("service.conf"));
        QVERIFY(writeFile(file, "listen = 10.0.0.1\nchat-port = 443\n"));
        QCommandLineParser parser;
        addOptions(parser);
        // The config writes what it parses into the given parser, so results are read back through
        // parser.value and parser.isSet.
        ServiceConfig config(&parser);
        // The command line's 8443 overrides the file's 443, while listen, set only in the file,
        // takes 10.0.0.1.
        QVERIFY2(config.load({QStringLiteral("svc"), QStringLiteral("--config"), file,
                              QStringLiteral("--chat-port"), QStringLiteral("8443")}),
                 qPrintable(config.error()));
        QCOMPARE(parser.value(QStringLiteral("listen")), QStringLiteral("10.0.0.1"));
        QCOMPARE(parser.value(QStringLiteral("chat-port")), QStringLiteral("8443"));

        // A change the command line overrides is no change; a removed key falls back.
        QVERIFY(writeFile(file, "chat-port = 9\nquiet = true\n"));
        auto changed = config.reload();
        QVERIFY2(changed.has_value(), qPrintable(config.error()));
        QCOMPARE(*changed, (QStringList{QStringLiteral("listen"), QStringLiteral("quiet")}));
        QCOMPARE(parser.value(QStringLiteral("listen")), QStringLiteral("127.0.0.1"));
        QCOMPARE(parser.value(QStringLiteral("chat-port")), QStringLiteral("8443"));
        QVERIFY(parser.isSet(QStringLiteral("quiet")));

        // A broken file changes nothing.
        QVERIFY(writeFile(file, "listen = 10.0.0.2\nnonsense\n"));
        QVERIFY(!config.reload().has_value());
        QVERIFY(config.error().contains(QStringLiteral(":2:")));
        QCOMPARE(parser.value(QStringLiteral("listen")), QStringLiteral("127.0.0.1"));
        QVERIFY(parser.isSet(QStringLiteral("quiet")));

        QVERIFY(QFile::remove(file));
        // A file that disappears also fails the reload and leaves the previous settings, including
        // quiet, in place.
        QVERIFY(!config.reload().has_value());
        QVERIFY(parser.isSet(QStringLiteral("quiet")));
    }

    void defaultFileOnlyWhenItExists()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("service.conf"));
        QCommandLineParser parser;
        addOptions(parser);
        ServiceConfig config(&parser);
        // The second argument is a default path used only if it exists. With nothing there, load
        // succeeds and filePath stays empty.
        QVERIFY(config.load({QStringLiteral("svc")}, file));
        QCOMPARE(config.filePath(), QString());
        QVERIFY(writeFile(file, "listen = ::1\n"));
        // The same config can be loaded again, and now it reads the default file.
        QVERIFY(config.load({QStringLiteral("svc")}, file));
        QCOMPARE(parser.value(QStringLiteral("listen")), QStringLiteral("::1"));
        // A file named on the command line must be there.
        QVERIFY(!config.load({QStringLiteral("svc"),
                              QStringLiteral("--config=") + file + QStringLiteral(".missing")},
                             file));
        // A path given with --config, unlike the default, must exist.
        QVERIFY(config.error().contains(QStringLiteral("cannot read")));
    }

    void figuresRenderInTheExpositionFormat()
    {
        Metrics m;
        // The help's newline and backslash are rendered as \n and \\.
        m.describe("b_total", Metrics::Type::Counter, "Things\nwith a \\ in help.");
        m.describe("a_refused_total", Metrics::Type::Counter, "Refusals.");
        double live = 2.5;
        // The gauge is read through the lambda at render time, so it shows 2.5 without any add.
        // The lambda refers to live, which must outlive m.
        m.describeRead("c_gauge", Metrics::Type::Gauge, "Live.", [&live] { return live; });
        // reasonLabel turns "line too long" into line_too_long, so this add and the one two lines
        // down reach the same series, totalling 2.
        m.add("a_refused_total", {{"reason", Metrics::reasonLabel("line too long")}});
        // The label value's quotes and newline come out escaped in render, and the third argument
        // adds 2 instead of 1.
        m.add("a_refused_total", {{"reason", "say \"hi\"\n"}}, 2);
        m.add("a_refused_total", {{"reason", "line_too_long"}});
        // A name that was never described is left out of the output.
        m.add("undescribed_total");
        // 5e12 renders as the integer 5000000000000, not in exponent form.
        m.add("b_total", {}, 5e12);
        QCOMPARE(m.value("a_refused_total", {{"reason", "line_too_long"}}), 2.0);
        // Families come out ordered by name rather than by describe order, each led by its HELP
        // and TYPE lines.
        QCOMPARE(m.render(), QByteArray("# HELP a_refused_total Refusals.\n"
                                        "# TYPE a_refused_total counter\n"
                                        "a_refused_total{reason=\"line_too_long\"} 2\n"
                                        "a_refused_total{reason=\"say \\\"hi\\\"\\n\"} 2\n"
                                        "# HELP b_total Things\\nwith a \\\\ in help.\n"
                                        "# TYPE b_total counter\n"
                                        "b_total 5000000000000\n"
                                        "# HELP c_gauge Live.\n"
                                        "# TYPE c_gauge gauge\n"
                                        "c_gauge 2.5\n"));
    }

    void monitorsAreThisMachineAndConfiguredSubnets_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("allowed");
        // An empty setting still admits loopback, in IPv4, IPv6 and IPv4-mapped form.
        QTest::newRow("loopback v4") << QString() << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("loopback v6") << QString() << QStringLiteral("::1") << true;
        QTest::newRow("mapped loopback") << QString() << QStringLiteral("::ffff:127.0.0.1") << true;
        QTest::newRow("stranger") << QString() << QStringLiteral("10.0.0.5") << false;
        QTest::newRow("named address")
            << QStringLiteral("10.0.0.5") << QStringLiteral("10.0.0.5") << true;
        QTest::newRow("its neighbour")
            << QStringLiteral("10.0.0.5") << QStringLiteral("10.0.0.6") << false;
        QTest::newRow("subnet, mapped peer") << QStringLiteral("192.168.1.0/24, 10.0.0.5")
                                             << QStringLiteral("::ffff:192.168.1.77") << true;
        // fd12::1 shares its first 8 bits with fd00, so it lies in fd00::/8.
        QTest::newRow("v6 subnet")
            << QStringLiteral("fd00::/8") << QStringLiteral("fd12::1") << true;
    }
    void monitorsAreThisMachineAndConfiguredSubnets()
    {
        QFETCH(QString, setting);
        QFETCH(QString, peer);
        QFETCH(bool, allowed);
        QString error;
        // Each string in the list is one setting. On failure no value comes back and error says
        // why.
        const auto monitors = WebService::parseMonitors({setting}, &error);
        QVERIFY2(monitors.has_value(), qPrintable(error));
        QCOMPARE(WebService::isMonitorAddress(QHostAddress(peer), *monitors), allowed);
    }

    void badMonitorWordsAreRefused()
    {
        // Each of these is refused whole, each with a message: a word that is no address, an IPv4
        // prefix above 32, a non-numeric prefix, and an empty item between commas.
        for (const char* bad : {"nonsense", "10.0.0.0/33", "10.0.0.1/x", "10.0.0.1, , host"}) {
            QString error;
            QVERIFY2(!WebService::parseMonitors({QString::fromLatin1(bad)}, &error), bad);
            QVERIFY(!error.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestServiceSettings)
#include "tst_servicesettings.moc"
