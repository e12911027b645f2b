/*
 * Sends a notification over D-Bus when there is a bus connection; otherwise it shows a balloon of
 * a visible tray icon. It also counts what was sent. The D-Bus reply is handled later in a lambda
 * that records the id the service assigned. The next notify passes that id back, so the service
 * replaces the earlier notification.
 */
#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {
// How long a notification stays, in milliseconds; both paths use it.
constexpr int kExpireMs = 5000;
} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent, const QDBusConnection& bus)
    : QObject(parent)
    , m_bus(bus)
{}

bool DesktopNotifier::notify(const QString& summary, const QString& body)
{
    bool sent = false;
    if (m_bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // The newest replaces the previous one instead of piling up.
        call << QStringLiteral("Quindle") << m_lastId << QStringLiteral("audio-input-microphone")
             << summary << body << QStringList() << QVariantMap() << kExpireMs;
        // Asynchronous: a desktop without a notification service never holds the window up.
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* w) {
                    const QDBusPendingReply<quint32> reply = *w;
                    if (reply.isValid())
                        m_lastId = reply.value();
                    w->deleteLater();
                });
        // Counted as sent once the call is dispatched, before any reply.
        sent = true;
    } else if (m_tray && m_tray->isVisible()) {
        m_tray->showMessage(summary, body, QSystemTrayIcon::Information, kExpireMs);
        sent = true;
    }
    if (sent) {
        ++m_sent;
        m_lastSummary = summary;
    }
    return sent;
}
