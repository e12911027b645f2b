/*
 * Composes the two-line status text from a StatusFacts snapshot: channel and connection state on
 * the first line, and the audience counts or a waiting notice on the second.
 */
#include "StatusLine.h"

QString statusLineText(const StatusFacts& f)
{
    const QString channel = f.channelFilter.isEmpty()
                                ? QStringLiteral("Channel (none)")
                                : QStringLiteral("Channel ") + f.channelFilter;
    QString link;
    switch (f.link) {
    case StatusFacts::Link::Connecting:
        link = QStringLiteral("Connecting…");
        break;
    case StatusFacts::Link::Connected:
        link = QStringLiteral("Connected to %1:%2").arg(f.host).arg(f.port);
        break;
    case StatusFacts::Link::Lost:
        // A negative countdown is shown as 0 seconds.
        link = QStringLiteral("Connection lost, retrying in %1 s").arg(std::max(0, f.retrySeconds));
        break;
    }
    QString audience;
    // Counts are shown only while connected and after they have arrived; otherwise the second line
    // is the waiting notice.
    if (f.link != StatusFacts::Link::Connected || !f.countsKnown) {
        audience = QStringLiteral("Waiting for the server");
    } else {
        audience = QStringLiteral("%1 in range, %2 online")
                       .arg(f.peers == 1 ? QStringLiteral("1 listener")
                                         : QStringLiteral("%1 listeners").arg(f.peers))
                       .arg(f.users);
        if (f.peers == 0)
            audience += QStringLiteral(" — nobody would hear you: widen the range or change "
                                       "the channel");
    }
    return channel + QStringLiteral(" · ") + link + QLatin1Char('\n') + audience;
}
