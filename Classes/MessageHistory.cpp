/*
 * Keeps received voice messages with the newest at the front, and gives each an id from a counter.
 * Playback state is updated by id. Lookups scan the at most kMaxEntries entries, and ids of
 * dropped entries find nothing. describe and toJson render entries for the screen and as JSON.
 */
#include "MessageHistory.h"

#include <QJsonObject>

int MessageHistory::add(const QString& url, const QString& channel, const QDateTime& received)
{
    Entry e;
    // Ids are never reused, even after entries drop, so a stale id cannot reach a newer message.
    e.id = m_nextId++;
    e.received = received;
    e.url = url;
    e.channel = channel;
    m_entries.prepend(e);
    // The 201st add drops the oldest entry.
    if (m_entries.size() > kMaxEntries)
        m_entries.removeLast();
    return e.id;
}

MessageHistory::Entry* MessageHistory::findMutable(int id)
{
    for (Entry& e : m_entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

const MessageHistory::Entry* MessageHistory::find(int id) const
{
    for (const Entry& e : m_entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

void MessageHistory::setPlaying(int id, double seconds)
{
    if (Entry* e = findMutable(id)) {
        e->state = State::Playing;
        // A negative length leaves the known one in place: setPlaying(id, -1) changes only the
        // state.
        if (seconds >= 0)
            e->seconds = seconds;
    }
}

void MessageHistory::setEnded(int id, bool played)
{
    if (Entry* e = findMutable(id))
        e->state = played ? State::Played : State::Failed;
}

QString MessageHistory::stateName(State state)
{
    switch (state) {
    case State::Loading:
        return QStringLiteral("loading");
    case State::Playing:
        return QStringLiteral("playing");
    case State::Played:
        return QStringLiteral("played");
    case State::Failed:
        return QStringLiteral("failed");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

QString MessageHistory::describe(const Entry& e)
{
    // Traced: seconds 12.0 shows as "12.0 s". -1 means unknown and shows as a dash here and as
    // JSON null in toJson.
    const QString length =
        e.seconds >= 0 ? QStringLiteral("%1 s").arg(e.seconds, 0, 'f', 1) : QStringLiteral("–");
    return e.received.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + length +
           QStringLiteral("  ") +
           (e.channel.isEmpty() ? QStringLiteral("(no channel)") : e.channel) +
           QStringLiteral("  ") + stateName(e.state);
}

QJsonArray MessageHistory::toJson() const
{
    QJsonArray out;
    for (const Entry& e : m_entries)
        out.append(QJsonObject{
            {QStringLiteral("id"), e.id},
            {QStringLiteral("time"), e.received.toString(Qt::ISODateWithMs)},
            {QStringLiteral("url"), e.url},
            {QStringLiteral("channel"), e.channel},
            {QStringLiteral("seconds"), e.seconds >= 0 ? QJsonValue(e.seconds) : QJsonValue()},
            {QStringLiteral("state"), stateName(e.state)},
        });
    return out;
}
