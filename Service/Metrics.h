#pragma once

#include <QByteArray>
#include <QList>

#include <functional>
#include <map>
#include <utility>

// The service's figures for an operator's scraper: counters and gauges, each family with a help
// text, rendered in the Prometheus text exposition format (version 0.0.4). Parts of the service
// describe the families they feed once and then bump them; a family read from live state (a
// client count, the bytes stored) is a gauge with a reader instead. Main thread only.
class Metrics {
public:
    using Labels = QList<std::pair<QByteArray, QByteArray>>;
    enum class Type { Counter, Gauge };

    // Declares a family. Families that were never bumped still appear, with 0 when they have
    // no labels, so that a scraper sees every name from the first scrape on.
    void describe(const QByteArray& name, Type type, const QByteArray& help);
    // A family whose one value is read from live state at every scrape.
    void describeRead(const QByteArray& name, Type type, const QByteArray& help,
                      std::function<double()> read);

    // Adds to a counter (or gauge) of a described family; an undescribed name is ignored, so a
    // typing error cannot grow an unbounded family at a peer's bidding.
    void add(const QByteArray& name, const Labels& labels = {}, double amount = 1);
    void set(const QByteArray& name, const Labels& labels, double value);
    double value(const QByteArray& name, const Labels& labels = {}) const;

    QByteArray render() const;
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    // "line too long" -> "line_too_long": reasons are written for people, label values for
    // queries.
    static QByteArray reasonLabel(const QByteArray& reason);

private:
    struct Family {
        Type type = Type::Counter;
        QByteArray help;
        std::function<double()> read;
        std::map<QByteArray, double> series; // by rendered label set ("" or {a="b",...})
    };
    static QByteArray labelText(const Labels& labels);

    std::map<QByteArray, Family> m_families;
};
