/*
 * Keeps metric families in a map ordered by name. Each family holds either a reader called at
 * scrape time or a map from rendered label text to value. render() writes every family as
 * Prometheus text. describe() or describeRead() must come first, because add() and set() drop
 * names not yet described.
 */
#include "Metrics.h"

#include <cmath>

namespace {

// Backslash and newline are escaped everywhere. A double quote is escaped only inside label
// values, where it would end the quoted value; help text keeps it as is.
QByteArray escaped(const QByteArray& text, bool inLabel)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && inLabel)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

QByteArray number(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    // Whole numbers exactly (counters of bytes pass 2^32 soon), others with enough digits.
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return QByteArray::number(qint64(v));
    // Example: 0.1 renders as "0.1", while 1e15 misses the exact-integer branch and renders as
    // "1e+15".
    return QByteArray::number(v, 'g', 9);
}

} // namespace

void Metrics::describe(const QByteArray& name, Type type, const QByteArray& help)
{
    Family& f = m_families[name];
    f.type = type;
    f.help = help;
}

void Metrics::describeRead(const QByteArray& name, Type type, const QByteArray& help,
                           std::function<double()> read)
{
    Family& f = m_families[name];
    f.type = type;
    f.help = help;
    f.read = std::move(read);
}

void Metrics::add(const QByteArray& name, const Labels& labels, double amount)
{
    const auto it = m_families.find(name);
    if (it != m_families.end())
        it->second.series[labelText(labels)] += amount;
}

void Metrics::set(const QByteArray& name, const Labels& labels, double value)
{
    const auto it = m_families.find(name);
    if (it != m_families.end())
        it->second.series[labelText(labels)] = value;
}

double Metrics::value(const QByteArray& name, const Labels& labels) const
{
    const auto it = m_families.find(name);
    if (it == m_families.end())
        return 0;
    // A reader family ignores the labels it is asked for and returns its one live value.
    if (it->second.read)
        return it->second.read();
    const auto s = it->second.series.find(labelText(labels));
    return s == it->second.series.end() ? 0 : s->second;
}

QByteArray Metrics::render() const
{
    QByteArray out;
    for (const auto& [name, f] : m_families) {
        out += "# HELP " + name + ' ' + escaped(f.help, false) + '\n';
        out += "# TYPE " + name + (f.type == Type::Counter ? " counter\n" : " gauge\n");
        if (f.read) {
            out += name + ' ' + number(f.read()) + '\n';
            continue;
        }
        if (f.series.empty())
            out += name + " 0\n";
        for (const auto& [labels, v] : f.series)
            out += name + labels + ' ' + number(v) + '\n';
    }
    return out;
}

// Example: "Too-Long!" becomes "too_long_". It is lowercased first, then every character outside
// a-z and 0-9 turns into an underscore.
QByteArray Metrics::reasonLabel(const QByteArray& reason)
{
    QByteArray out;
    for (const char c : reason.trimmed().toLower())
        out += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
    return out;
}

QByteArray Metrics::labelText(const Labels& labels)
{
    if (labels.isEmpty())
        return {};
    QByteArray out = "{";
    for (const auto& [key, value] : labels) {
        // The opening brace gives size 1, so a comma goes before every pair but the first. Pairs
        // keep the caller's order, so {a,b} and {b,a} are different series.
        if (out.size() > 1)
            out += ',';
        out += key + "=\"" + escaped(value, true) + '"';
    }
    return out + '}';
}
