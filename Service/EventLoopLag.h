#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// How late the event loop runs: a timer asks to be woken every interval and notes how much
// later than asked it was. A busy or blocked loop delays every client at once, so this is the
// service's first figure of overload.
class EventLoopLag : public QObject {
    Q_OBJECT
public:
    explicit EventLoopLag(int intervalMs = 250, QObject* parent = nullptr);

    double lastSeconds() const { return m_lastMs / 1000.0; }
    // The largest lag of the last minute or so (of this and the previous 30-second window).
    double recentMaxSeconds() const { return std::max(m_windowMaxMs, m_previousMaxMs) / 1000.0; }
    double totalSeconds() const { return m_totalMs / 1000.0; }

private:
    void tick();

    int m_intervalMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_expectedMs = 0;
    qint64 m_windowStartMs = 0;
    qint64 m_lastMs = 0;
    qint64 m_windowMaxMs = 0;
    qint64 m_previousMaxMs = 0;
    qint64 m_totalMs = 0;
};
