/*
 * Keeps the installation's identifier in a file, reduces the system's UI languages to short codes,
 * and holds the screen saver inhibitor in a file-level global. The idle-timer flag and the
 * inhibitor are kept apart. isIdleTimerDisabled reports the request, while isScreenSaverInhibited
 * reports whether the desktop accepted it.
 */
#include "Device.h"

#include "ScreenSaverInhibitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QUuid>

#include <memory>

namespace Device {
namespace {
bool g_idleTimerDisabled = false;
// Main thread only; alive while the idle timer is disabled.
std::unique_ptr<ScreenSaverInhibitor> g_inhibitor;
} // namespace

QString uniqueIdentifier(const QString& idFile)
{
    // The identity is the user's alone: readable by nobody else, older files included.
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile in(idFile);
    if (in.open(QIODevice::ReadOnly)) {
        const QString stored = QString::fromLatin1(in.readAll()).trimmed();
        // A file whose trimmed content is not a valid UUID is treated like a missing one and
        // overwritten with a new identifier.
        if (!QUuid::fromString(stored).isNull()) {
            in.setPermissions(ownerOnly);
            return stored;
        }
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(QFileInfo(idFile).absolutePath());
    QSaveFile out(idFile);
    // If the file cannot be written, the new id is still returned, so the next launch creates
    // another one.
    if (out.open(QIODevice::WriteOnly)) {
        out.setPermissions(ownerOnly);
        out.write(id.toLatin1() + '\n');
        out.commit();
    }
    QFile::setPermissions(idFile, ownerOnly);
    return id;
}

QStringList preferredLanguages()
{
    QStringList out;
    for (const QString& name : QLocale::system().uiLanguages()) {
        // Keeps the part before any '-' or '_': "sv-SE" and "en_US" give "sv" and "en", and
        // ["en-US", "en-GB", "sv"] gives ["en", "sv"].
        const QString code = name.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
        if (!code.isEmpty() && code != QLatin1String("C") && !out.contains(code))
            out << code;
    }
    if (out.isEmpty())
        out << QStringLiteral("en");
    return out;
}

void setIdleTimerDisabled(bool disabled)
{
    g_idleTimerDisabled = disabled;
    // Repeated true calls keep the one inhibitor; false destroys it.
    if (disabled && !g_inhibitor) {
        g_inhibitor = std::make_unique<ScreenSaverInhibitor>();
        g_inhibitor->inhibit(QStringLiteral("Quindle"),
                             QStringLiteral("Push-to-talk: keeping the screen awake"));
    } else if (!disabled) {
        g_inhibitor.reset();
    }
}

bool isScreenSaverInhibited()
{
    return g_inhibitor && g_inhibitor->isInhibited();
}

bool isIdleTimerDisabled()
{
    return g_idleTimerDisabled;
}

} // namespace Device
