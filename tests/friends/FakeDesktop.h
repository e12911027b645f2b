#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// A desktop of its own in a temporary folder: the XDG folders point there, and a mail program
// can be installed as the handler of "mailto:" URLs. The program is a script that records the
// URL it was given.
struct FakeDesktop {
    QTemporaryDir dir;

    FakeDesktop()
    {
        // Nothing of the machine's own desktop may answer in its place.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                                 "DESKTOP_SESSION", "DISPLAY", "WAYLAND_DISPLAY"})
            qunsetenv(name);
        QDir(dir.path()).mkpath(QStringLiteral("data/applications"));
        QDir(dir.path()).mkpath(QStringLiteral("system"));
        QDir(dir.path()).mkpath(QStringLiteral("config"));
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_DATA_DIRS", dir.filePath(QStringLiteral("system")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", dir.filePath(QStringLiteral("system")).toUtf8());
    }

    QString recordFile() const { return dir.filePath(QStringLiteral("mail-url")); }

    // Installs the recording script as the mail program; exec replaces its command when given.
    void installMailProgram(const QString& exec = {})
    {
        const QString script = dir.filePath(QStringLiteral("fake-mail"));
        QFile s(script);
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write("#!/bin/sh\nprintf '%s' \"$1\" > \"" + recordFile().toUtf8() + ".part\"\nmv \"" +
                recordFile().toUtf8() + ".part\" \"" + recordFile().toUtf8() + "\"\n");
        s.close();
        QVERIFY(s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile entry(dir.filePath(QStringLiteral("data/applications/fake-mail.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Fake Mail\nExec=" +
                    (exec.isEmpty() ? script + QStringLiteral(" %u") : exec).toUtf8() +
                    "\nMimeType=x-scheme-handler/mailto;\n");
        entry.close();
        QFile defaults(dir.filePath(QStringLiteral("config/mimeapps.list")));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[Default Applications]\nx-scheme-handler/mailto=fake-mail.desktop\n");
    }

    // The URL the mail program was started with; empty when it was not started in time.
    QByteArray takeMailUrl()
    {
        QFile f(recordFile());
        if (!QTest::qWaitFor([&] { return f.exists(); }, 10000))
            return {};
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray url = f.readAll();
        f.remove();
        return url;
    }
};

// The URL the invitation of channelFilter hands to the mail program.
inline QByteArray inviteMailUrl(const QString& channelFilter, const QString& serviceRoot)
{
    return "mailto:?subject=Tolvane&body=I%20am%20on%20Tolvane%20now%21%20%28channel%20%3D%20" +
           QUrl::toPercentEncoding(channelFilter) +
           "%29%0D%0A%0D%0AMessage%20sent%20from%20my%20Tolvane%20app.%0D%0A%0D%0ADownload%20at%"
           "20" +
           QUrl::toPercentEncoding(serviceRoot + QStringLiteral("/download")) + '.';
}
