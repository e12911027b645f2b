#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

// Keeps the desktop's screen saver from starting (and the screen from dimming) through the
// org.freedesktop.ScreenSaver service of the session bus. Without a session bus, or without
// that service, inhibit() does nothing and says so.
class ScreenSaverInhibitor {
public:
    explicit ScreenSaverInhibitor(const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~ScreenSaverInhibitor();

    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // True when the desktop took the request. A second call while inhibited changes nothing.
    bool inhibit(const QString& application, const QString& reason);
    void uninhibit();
    bool isInhibited() const { return m_cookie.has_value(); }

private:
    QDBusConnection m_bus;
    std::optional<quint32> m_cookie;
};
