/*
 * Stores typed values in an INI file through QSettings, turning absent or unconvertible entries
 * into each type's zero value and keeping the file readable and writable by its owner alone.
 */
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The settings are the user's alone. An existing file keeps its mode when it is rewritten, so
// the file is made (or narrowed) to owner-only before anything is written into it.
void makeOwnerOnly(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        // The directory is created first so the empty file can be made with owner-only permissions
        // before QSettings writes to it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        (void)file.open(QIODevice::WriteOnly, kOwnerOnly);
    }
    // Runs for existing files too, narrowing a file that was wider.
    QFile::setPermissions(path, kOwnerOnly);
}
} // namespace

UserDefaults::UserDefaults(const QString& iniPath)
    : m_settings(iniPath, QSettings::IniFormat)
{
    makeOwnerOnly(iniPath);
}

bool UserDefaults::hasKey(const QString& key) const
{
    return m_settings.contains(key);
}

double UserDefaults::doubleForKey(const QString& key) const
{
    bool ok = false;
    const double v = m_settings.value(key).toDouble(&ok);
    // A key holding "abc" does not convert and reads as 0.0.
    return ok ? v : 0.0;
}

float UserDefaults::floatForKey(const QString& key) const
{
    // Same conversion rules as doubleForKey, narrowed to float.
    return static_cast<float>(doubleForKey(key));
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    bool ok = false;
    const qint64 v = m_settings.value(key).toLongLong(&ok);
    return ok ? v : 0;
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant v = m_settings.value(key);
    if (!v.isValid())
        return false;
    // INI files hold text; accept the spellings a person editing the file might use.
    const QString text = v.toString().trimmed().toLower();
    // " Yes " reads true, "2" true, "0.0" false, and "on" false because it is neither word nor
    // number.
    if (text == QLatin1String("true") || text == QLatin1String("yes"))
        return true;
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok && number != 0.0;
}

std::optional<QString> UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = m_settings.value(key);
    if (!v.isValid())
        return std::nullopt;
    // A key present with an empty value gives an empty string, not nullopt.
    return v.toString();
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    return m_settings.value(key);
}

void UserDefaults::setDouble(double value, const QString& key)
{
    m_settings.setValue(key, value);
}

void UserDefaults::setFloat(float value, const QString& key)
{
    m_settings.setValue(key, static_cast<double>(value));
}

void UserDefaults::setInteger(qint64 value, const QString& key)
{
    m_settings.setValue(key, value);
}

void UserDefaults::setBool(bool value, const QString& key)
{
    m_settings.setValue(key, value);
}

void UserDefaults::setString(const QString& value, const QString& key)
{
    m_settings.setValue(key, value);
}

void UserDefaults::setObject(const QVariant& value, const QString& key)
{
    m_settings.setValue(key, value);
}

void UserDefaults::removeObject(const QString& key)
{
    m_settings.remove(key);
}

bool UserDefaults::synchronize()
{
    // sync can create or replace the file, so owner-only permissions are applied again afterwards.
    m_settings.sync();
    QFile::setPermissions(m_settings.fileName(), kOwnerOnly);
    // status reports the outcome of the sync just done, so a write error shows as false.
    return m_settings.status() == QSettings::NoError;
}
