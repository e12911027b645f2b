#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

// Tells the user of something while the window is not in front: a notification of the desktop
// (org.freedesktop.Notifications on the session bus), or else a balloon of the tray icon.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr,
                             const QDBusConnection& bus = QDBusConnection::sessionBus());

    // The tray icon to fall back on when there is no session bus; not owned.
    void setTray(QSystemTrayIcon* tray) { m_tray = tray; }

    // False when there was nowhere to send it.
    bool notify(const QString& summary, const QString& body);

    int sentCount() const { return m_sent; }
    QString lastSummary() const { return m_lastSummary; }

private:
    QDBusConnection m_bus;
    QPointer<QSystemTrayIcon> m_tray;
    quint32 m_lastId = 0;
    int m_sent = 0;
    QString m_lastSummary;
};
