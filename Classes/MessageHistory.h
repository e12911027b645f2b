#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

// The voice messages received in this run, newest first, so that any of them can be heard again.
// Bounded: the oldest go once kMaxEntries are held.
class MessageHistory {
public:
    enum class State { Loading, Playing, Played, Failed };
    struct Entry {
        int id = 0; // unique in this run
        QDateTime received;
        QString url;
        QString channel;       // the channel filter in force when it arrived
        double seconds = -1.0; // length, once known
        State state = State::Loading;
    };
    static constexpr int kMaxEntries = 200;

    // A message that has just arrived; returns its id.
    int add(const QString& url, const QString& channel, const QDateTime& received);
    // What happened to a message's playback; unknown ids (since dropped) are ignored.
    void setPlaying(int id, double seconds);
    void setEnded(int id, bool played);

    const QList<Entry>& entries() const { return m_entries; } // newest first
    const Entry* find(int id) const;
    bool isEmpty() const { return m_entries.isEmpty(); }

    static QString stateName(State state);
    // One line for the list on screen: "12:04:31  3.2 s  CHAT-en  played".
    static QString describe(const Entry& entry);
    QJsonArray toJson() const;

private:
    Entry* findMutable(int id);

    QList<Entry> m_entries;
    int m_nextId = 1;
};
