#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

// At most a few downloads at once; the rest wait in a queue of bounded length. When the queue
// is full the oldest waiting request is dropped (the newest messages matter most), and drops
// are counted. A request ends when its owner calls release() or is destroyed. Main thread only.
class DownloadSlots : public QObject {
    Q_OBJECT
public:
    DownloadSlots(int maxRunning, int maxWaiting, QObject* parent = nullptr);

    // Calls start now if a slot is free, else later; calls dropped instead if the request is
    // pushed out of the queue. Neither is called once owner is gone.
    void request(QObject* owner, std::function<void()> start, std::function<void()> dropped);
    // The owner's download has ended (or it gives up waiting).
    void release(QObject* owner);

    int running() const { return int(m_running.size()); }
    int waiting() const { return int(m_waiting.size()); }
    qint64 droppedCount() const { return m_dropped; }

private:
    struct Waiting {
        QPointer<QObject> owner;
        std::function<void()> start;
        std::function<void()> dropped;
    };
    void startWaiting();

    int m_maxRunning;
    int m_maxWaiting;
    std::deque<QObject*> m_running; // compared by address only
    std::deque<Waiting> m_waiting;
    qint64 m_dropped = 0;
};
