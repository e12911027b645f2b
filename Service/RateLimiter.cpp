/*
 * Keeps a token bucket per key. Units refill with time up to the burst, and allow() spends one
 * unit per call.
 */
#include "RateLimiter.h"

#include <algorithm>

double RateLimiter::refilled(const Allowance& a, qint64 nowMs) const
{
    // Example: 0.2 units, 400 ms elapsed at 2 per second gives 0.2 + 0.8 = 1.0, so the call is
    // allowed. A clock going backwards adds nothing.
    return std::min(m_burst,
                    a.units + double(std::max<qint64>(0, nowMs - a.atMs)) * m_perSecond / 1000.0);
}

bool RateLimiter::allow(const QString& key, qint64 nowMs)
{
    // Now and then drop the keys that have refilled completely: they are as good as new.
    if (nowMs - m_lastSweepMs > 60000 || m_allowance.size() > 10000) {
        m_lastSweepMs = nowMs;
        for (auto it = m_allowance.begin(); it != m_allowance.end();) {
            if (refilled(*it, nowMs) >= m_burst)
                it = m_allowance.erase(it);
            else
                ++it;
        }
    }
    auto it = m_allowance.find(key);
    if (it == m_allowance.end())
        it = m_allowance.insert(key, Allowance{m_burst, nowMs});
    it->units = refilled(*it, nowMs);
    it->atMs = nowMs;
    if (it->units < 1)
        return false;
    it->units -= 1;
    return true;
}
