/*
 * Tracks running owners by address and waiting requests in first-in, first-out order. request
 * either starts at once or queues, trimming the queue from the front when it is too long. release
 * frees a running slot and hands it to the next waiting entry whose owner still exists.
 */
#include "DownloadSlots.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcDownloads, "quindle.downloads")

DownloadSlots::DownloadSlots(int maxRunning, int maxWaiting, QObject* parent)
    : QObject(parent)
    , m_maxRunning(std::max(1, maxRunning))
    , m_maxWaiting(std::max(0, maxWaiting))
{}

void DownloadSlots::request(QObject* owner, std::function<void()> start,
                            std::function<void()> dropped)
{
    // Every request, even one started at once, ends through release when its owner is destroyed.
    connect(owner, &QObject::destroyed, this, [this, owner] { release(owner); });
    if (int(m_running.size()) < m_maxRunning) {
        m_running.push_back(owner);
        start();
        return;
    }
    m_waiting.push_back({owner, std::move(start), std::move(dropped)});
    // With maxWaiting 0, a request that cannot start is dropped at once, and its dropped callback
    // runs before request returns.
    while (int(m_waiting.size()) > m_maxWaiting) {
        Waiting oldest = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_dropped;
        // Warns at the 1st, 100th and 200th drop, and so on.
        if (m_dropped == 1 || m_dropped % 100 == 0)
            qCWarning(lcDownloads) << "dropped" << m_dropped << "waiting downloads so far";
        if (oldest.owner) {
            oldest.owner->disconnect(this);
            if (oldest.dropped)
                oldest.dropped();
        }
    }
}

void DownloadSlots::release(QObject* owner)
{
    owner->disconnect(this);
    const auto running = std::find(m_running.begin(), m_running.end(), owner);
    if (running != m_running.end()) {
        m_running.erase(running);
        startWaiting();
        return;
    }
    const auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(),
                                      [owner](const Waiting& w) { return w.owner == owner; });
    if (waiting != m_waiting.end())
        m_waiting.erase(waiting);
}

void DownloadSlots::startWaiting()
{
    while (int(m_running.size()) < m_maxRunning && !m_waiting.empty()) {
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Entries whose owner is gone are skipped without calling start.
        if (!next.owner)
            continue;
        m_running.push_back(next.owner);
        next.start();
    }
}
