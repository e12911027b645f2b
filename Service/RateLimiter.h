#pragma once

#include <QHash>
#include <QString>

// An allowance per key that refills steadily up to a burst: allow() spends one unit when there
// is one. Keys whose allowance is full again are forgotten, so the table stays as small as the
// set of recently busy keys. Main thread only.
class RateLimiter {
public:
    RateLimiter(double burst, double perSecond)
        : m_burst(burst)
        , m_perSecond(perSecond)
    {}

    bool allow(const QString& key, qint64 nowMs);
    qsizetype trackedKeys() const { return m_allowance.size(); }

private:
    struct Allowance {
        double units = 0;
        qint64 atMs = 0;
    };
    double refilled(const Allowance& a, qint64 nowMs) const;

    double m_burst;
    double m_perSecond;
    QHash<QString, Allowance> m_allowance;
    qint64 m_lastSweepMs = 0;
};
