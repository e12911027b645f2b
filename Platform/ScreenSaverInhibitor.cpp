/*
 * Holds a screen-saver inhibition as the cookie returned by the service's Inhibit method, and
 * gives it back through UnInhibit. Both are blocking calls with a timeout. The destructor releases
 * any inhibition still held, and a held cookie makes a repeated inhibit() a no-op.
 */
#include "ScreenSaverInhibitor.h"

#include <QDBusMessage>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcScreen, "quindle.screen", QtWarningMsg)

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
// A desktop that does not answer soon is treated as one without the service: start-up waits.
constexpr int kCallTimeoutMs = 2000;
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(const QDBusConnection& bus)
    : m_bus(bus)
{}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    uninhibit();
}

bool ScreenSaverInhibitor::inhibit(const QString& application, const QString& reason)
{
    if (m_cookie)
        return true;
    if (!m_bus.isConnected()) {
        qCInfo(lcScreen) << "no session bus: the screen saver is not inhibited";
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << application << reason;
    // This call blocks. With kCallTimeoutMs, a desktop that does not answer holds the caller for
    // at most two seconds. An error reply or an empty argument list stores no cookie.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcScreen) << "screen saver not inhibited:" << reply.errorMessage();
        return false;
    }
    m_cookie = reply.arguments().constFirst().toUInt();
    qCInfo(lcScreen) << "screen saver inhibited, cookie" << *m_cookie;
    return true;
}

void ScreenSaverInhibitor::uninhibit()
{
    if (!m_cookie)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    call << *m_cookie;
    // The cookie is dropped before the call, so even if UnInhibit fails the object counts as
    // uninhibited and a later inhibit() asks again.
    m_cookie.reset();
    m_bus.call(call, QDBus::Block, kCallTimeoutMs);
}
