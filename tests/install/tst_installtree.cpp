// `cmake --install` into a temporary prefix gives the tree a desktop and an operator expect: both
// programs, a valid desktop entry and metainfo, the icon in every size, manual pages that format
// cleanly, the service's unit and a configuration file the installed service accepts, licences.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The result of one child process; exitCode stays -1 when it timed out or did not exit normally.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// On timeout the child is killed and err holds "timed out", so QVERIFY2 messages show why nothing
// came back.
Run run(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    Run r;
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    // A crash reads as -1, so it can never pass as exit code 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Searches PATH; an empty string means the tool is absent, and callers check for that.
QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Turns the compile-time path macros and other literals into QString.
QString str(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// Installs once into a temporary prefix, and every slot checks files or runs programs from that
// same tree.
class TestInstallTree : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set in initTestCase; the install paths below are joined onto it with at().
    QString m_prefix;

    QString at(const QString& relative) const { return m_prefix + QLatin1Char('/') + relative; }
    // Resolves a path under the install's data folder, for example applications/quindle.desktop.
    QString dataFile(const char* relative) const
    {
        return at(str(QUINDLE_INSTALL_DATADIR) + QLatin1Char('/') + str(relative));
    }

private slots:
    // Runs before every other slot; a failed install fails the whole run, since each check reads
    // this tree.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_prefix = m_dir.filePath(QStringLiteral("prefix"));
        const Run install = run(str("cmake"), {QStringLiteral("--install"),
                                               qEnvironmentVariable("QUINDLE_BUILD_DIR"),
                                               QStringLiteral("--prefix"), m_prefix});
        QVERIFY2(install.exitCode == 0, install.err.constData());
    }

    // Each row is a path relative to the prefix and whether the executable bit is expected.
    void everyFileIsInPlace_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        const QString bin = str(QUINDLE_INSTALL_BINDIR) + QLatin1Char('/');
        const QString share = str(QUINDLE_INSTALL_DATADIR) + QLatin1Char('/');
        const QString man = str(QUINDLE_INSTALL_MANDIR) + QStringLiteral("/man1/");
        const QString doc = share + QStringLiteral("doc/");
        QTest::newRow("client") << bin + QStringLiteral("quindle") << true;
        QTest::newRow("service") << bin + QStringLiteral("quindle-service") << true;
        QTest::newRow("desktop entry")
            << share + QStringLiteral("applications/quindle.desktop") << false;
        QTest::newRow("metainfo") << share +
                                         QStringLiteral("metainfo/org.quindle.quindle.metainfo.xml")
                                  << false;
        QTest::newRow("scalable icon")
            << share + QStringLiteral("icons/hicolor/scalable/apps/quindle.svg") << false;
        QTest::newRow("client manual") << man + QStringLiteral("quindle.1.gz") << false;
        QTest::newRow("service manual") << man + QStringLiteral("quindle-service.1.gz") << false;
        QTest::newRow("unit") << str(QUINDLE_SYSTEMD_UNIT_DIR) +
                                     QStringLiteral("/quindle-service.service")
                              << false;
        QTest::newRow("configuration")
            << str(QUINDLE_INSTALL_SYSCONFDIR) + QStringLiteral("/quindle/service.conf") << false;
        // Two packages with two files each give four documentation rows, each named by its path.
        for (const char* package : {"quindle", "quindle-service"}) {
            for (const char* file : {"copyright", "changelog.gz"}) {
                const QString path = doc + str(package) + QLatin1Char('/') + str(file);
                QTest::newRow(qPrintable(path)) << path << false;
            }
        }
    }
    // A file that is missing or empty fails, and isExecutable is compared both ways, so data files
    // must not be executable.
    void everyFileIsInPlace()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo info(at(path));
        QVERIFY2(info.isFile() && info.size() > 0, qPrintable(path));
        QCOMPARE(info.isExecutable(), executable);
    }

    void desktopEntryAndMetainfoValidate()
    {
        const QString validator = tool("desktop-file-validate");
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing (scripts/setup)");
        const QString desktop = dataFile("applications/quindle.desktop");
        const Run d = run(validator, {desktop});
        // Any output from the validator fails, even with exit code 0.
        QVERIFY2(d.exitCode == 0 && d.out.isEmpty(), QByteArray(d.out + d.err).constData());

        const QString appstream = tool("appstreamcli");
        QVERIFY2(!appstream.isEmpty(), "appstreamcli is missing (scripts/setup)");
        const Run a = run(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                      QStringLiteral("--pedantic"),
                                      dataFile("metainfo/org.quindle.quindle.metainfo.xml")});
        // A line marked E:, W:, I: or P: in the pedantic report fails, so even info and pedantic
        // notes count.
        QVERIFY2(a.exitCode == 0 && !a.out.contains("E:") && !a.out.contains("W:") &&
                     !a.out.contains("I:") && !a.out.contains("P:"),
                 QByteArray(a.out + a.err).constData());

        // What the entry names is in the tree: its program and its icon.
        QFile f(desktop);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray entry = f.readAll();
        // Newlines on both sides make each key a whole line with exactly that value.
        QVERIFY(entry.contains("\nExec=quindle\n"));
        QVERIFY(entry.contains("\nIcon=quindle\n"));
    }

    void iconHasEverySize_data()
    {
        QTest::addColumn<int>("size");
        // Nine raster sizes, each with its own row.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void iconHasEverySize()
    {
        QFETCH(int, size);
        const QString path =
            dataFile("icons/hicolor/") + QStringLiteral("%1x%1/apps/quindle.png").arg(size);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), QSize(size, size));
        // Drawn, not blank: the middle is opaque, a corner of the rounded tile is clear.
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
        QVERIFY(qAlpha(image.pixel(0, 0)) < 128);
    }

    void manualPagesFormatCleanly_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("client") << QStringLiteral("quindle");
        QTest::newRow("service") << QStringLiteral("quindle-service");
    }
    // A fixed width of 80 and a fixed locale keep the formatting the same on every machine; -l
    // formats the installed file, not a page found on the system, and anything on stderr fails.
    void manualPagesFormatCleanly()
    {
        QFETCH(QString, page);
        const QString man = tool("man");
        QVERIFY2(!man.isEmpty(), "man is missing");
        const QString path = at(str(QUINDLE_INSTALL_MANDIR) + QStringLiteral("/man1/") + page +
                                QStringLiteral(".1.gz"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(man, {QStringLiteral("--warnings"), QStringLiteral("-l"), path});
        QVERIFY(p.waitForFinished(30000));
        const QByteArray err = p.readAllStandardError();
        const QByteArray text = p.readAllStandardOutput();
        QVERIFY2(err.isEmpty(), err.constData());
        QVERIFY(text.contains("NAME"));
        // The NAME section has to read "quindle - ..." or "quindle-service - ...".
        QVERIFY(text.contains(QByteArray(page.toUtf8() + " - ")));
    }

    void serviceManualNamesEveryOption()
    {
        // The manual lists the options the program has; --help is the final word.
        const Run help = run(at(str(QUINDLE_INSTALL_BINDIR) + QStringLiteral("/quindle-service")),
                             {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        const Run page =
            run(str("sh"),
                {QStringLiteral("-c"), QStringLiteral("gzip -dc \"$0\""),
                 at(str(QUINDLE_INSTALL_MANDIR) + QStringLiteral("/man1/quindle-service.1.gz"))});
        // Backslashes are removed, so roff-escaped hyphens such as \-\-port compare as --port.
        const QString manual = QString::fromUtf8(page.out).remove(QLatin1Char('\\'));
        // captured(0) keeps the leading dashes, so the name can be looked up after .B or .BI.
        static const QRegularExpression option(QStringLiteral("--([a-z][a-z-]+)"));
        auto matches = option.globalMatch(QString::fromUtf8(help.out));
        int seen = 0;
        while (matches.hasNext()) {
            const QString name = matches.next().captured(0);
            // --help-all is skipped because it comes from the toolkit, not from the service.
            if (name == u"--help-all") // the toolkit's own
                continue;
            ++seen;
            // The option must start a .B or .BI macro, not just appear somewhere in the text.
            QVERIFY2(manual.contains(QStringLiteral(".BI ") + name) ||
                         manual.contains(QStringLiteral(".B ") + name),
                     qPrintable(name + QStringLiteral(" is not in the manual")));
        }
        // At least eight options must be seen, so an empty --help cannot pass without checking
        // anything.
        QVERIFY(seen >= 8);
    }

    // Ports 0 take free ports, and the data folder lives in the temporary directory.
    void installedServiceRunsFromTheShippedConfiguration()
    {
        // The shipped file's ports and folder are for a real machine; the command line wins.
        const QString data = m_dir.filePath(QStringLiteral("data"));
        QProcess service;
        service.start(
            at(str(QUINDLE_INSTALL_BINDIR) + QStringLiteral("/quindle-service")),
            {QStringLiteral("--config"),
             at(str(QUINDLE_INSTALL_SYSCONFDIR) + QStringLiteral("/quindle/service.conf")),
             QStringLiteral("--listen=127.0.0.1"), QStringLiteral("--chat-port=0"),
             QStringLiteral("--http-port=0"), QStringLiteral("--data-dir"), data});
        QVERIFY(service.waitForStarted());
        // The service is stopped before the result is checked, so a failure does not leave it
        // running.
        const bool ready = service.waitForReadyRead(10000);
        const QByteArray line = service.readLine();
        service.terminate();
        QVERIFY(service.waitForFinished(10000));
        // The first line starts with "chat ", the same line Service::start in the hostile suite
        // splits into four words.
        QVERIFY2(ready && line.startsWith("chat "), service.readAllStandardError().constData());
        // Exit code 0 after terminate means the service shut down in an orderly way on its signal.
        QCOMPARE(service.exitCode(), 0);
        // The service created its media folder under the given data folder.
        QVERIFY(QFileInfo(data + QStringLiteral("/media")).isDir());
    }

    void unitRunsTheInstalledServiceHardened()
    {
        QFile f(at(str(QUINDLE_SYSTEMD_UNIT_DIR) + QStringLiteral("/quindle-service.service")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray unit = f.readAll();
        // Adjacent literals join at compile time into the exact ExecStart line, with the full
        // install paths.
        const QByteArray execStart = "ExecStart=" QUINDLE_INSTALL_FULL_BINDIR
                                     "/quindle-service --config " QUINDLE_SERVICE_CONFIG_FILE "\n";
        QVERIFY2(unit.contains(execStart), unit.constData());
        for (const char* line :
             {"Type=notify", "DynamicUser=yes", "StateDirectory=quindle",
              "ReadWritePaths=/var/lib/quindle", "ProtectSystem=strict", "NoNewPrivileges=yes",
              "ExecReload=/bin/kill -HUP $MAINPID", "WantedBy=multi-user.target"}) {
            // Each directive must be a whole line of its own.
            QVERIFY2(unit.contains(QByteArray("\n" + QByteArray(line) + "\n")), line);
        }

        // systemd reads it without complaint and rates its exposure "OK" (at most 2.0 of 10).
        // It checks that the program exists, so this copy names the one in the temporary prefix.
        const QString analyze = tool("systemd-analyze");
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is missing");
        // The copy swaps the final binary directory for the one inside the temporary prefix.
        const QString copy = m_dir.filePath(QStringLiteral("quindle-service.service"));
        QFile out(copy);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(unit).replace(QUINDLE_INSTALL_FULL_BINDIR,
                                           QFile::encodeName(at(str(QUINDLE_INSTALL_BINDIR)))));
        out.close();
        const Run verify =
            run(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), copy});
        QVERIFY2(verify.exitCode == 0, QByteArray(verify.out + verify.err).constData());
        const Run security =
            run(analyze, {QStringLiteral("security"), QStringLiteral("--offline=yes"),
                          QStringLiteral("--threshold=20"), copy});
        QVERIFY2(security.exitCode == 0, QByteArray(security.out + security.err).constData());
    }
};

// No window is opened, so the test runs without a display.
QTEST_GUILESS_MAIN(TestInstallTree)
#include "tst_installtree.moc"
