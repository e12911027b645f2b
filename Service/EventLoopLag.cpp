/*
 * Measures event-loop lag: each timer tick compares the clock with when the tick was due, adds the
 * lateness to a running total and keeps the largest per 30-second window.
 */
#include "EventLoopLag.h"

namespace {
constexpr qint64 kWindowMs = 30000;
}

EventLoopLag::EventLoopLag(int intervalMs, QObject* parent)
    : QObject(parent)
    , m_intervalMs(intervalMs)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &EventLoopLag::tick);
    m_clock.start();
    m_expectedMs = m_intervalMs;
    m_timer.start();
}

void EventLoopLag::tick()
{
    const qint64 now = m_clock.elapsed();
    m_lastMs = std::max<qint64>(0, now - m_expectedMs);
    m_totalMs += m_lastMs;
    if (now - m_windowStartMs >= kWindowMs) {
        m_previousMaxMs = m_windowMaxMs;
        m_windowMaxMs = 0;
        m_windowStartMs = now;
    }
    m_windowMaxMs = std::max(m_windowMaxMs, m_lastMs);
    // The next due time counts from this tick, so a late tick's delay is not counted again at the
    // next one.
    m_expectedMs = now + m_intervalMs;
}
