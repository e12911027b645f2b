#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>

// Per-profile store of typed user choices, kept in an INI file. Reads give the type's default
// (0, 0.0, false, no text) when the key is absent or holds something that does not convert.
// Main thread only.
class UserDefaults {
public:
    explicit UserDefaults(const QString& iniPath);

    bool hasKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    float floatForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    std::optional<QString> stringForKey(const QString& key) const;
    QVariant objectForKey(const QString& key) const;

    void setDouble(double value, const QString& key);
    void setFloat(float value, const QString& key);
    void setInteger(qint64 value, const QString& key);
    void setBool(bool value, const QString& key);
    void setString(const QString& value, const QString& key);
    void setObject(const QVariant& value, const QString& key);
    void removeObject(const QString& key);

    // Writes pending changes to disk now; false when the file cannot be written.
    bool synchronize();

    QString fileName() const { return m_settings.fileName(); }

private:
    QSettings m_settings;
};
