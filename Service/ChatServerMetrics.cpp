// The chat server's figures for operators: what it describes and how it counts.
#include "ChatServer.h"

// Passing null only clears the pointer: nothing is described, and count() then drops every
// addition.
void ChatServer::setMetrics(Metrics* metrics)
{
    m_metrics = metrics;
    if (!m_metrics)
        return;
    // The gauges and the two line counters are read through lambdas that capture this, so their
    // values are computed at scrape time and the metrics object must not call them after this
    // server is destroyed.
    m_metrics->describeRead("quindle_chat_clients", Metrics::Type::Gauge,
                            "Connections open to the chat server.",
                            [this] { return double(clientCount()); });
    m_metrics->describeRead("quindle_chat_users", Metrics::Type::Gauge,
                            "Connected clients that have a user id.",
                            [this] { return double(userCount()); });
    using Type = Metrics::Type;
    // Counters described without a reader get their values only through count(); the ones
    // described with a reader are read straight from fields.
    m_metrics->describe("quindle_chat_connections_total", Type::Counter,
                        "Connections the chat server accepted.");
    m_metrics->describeRead("quindle_chat_lines_received_total", Type::Counter,
                            "Lines read from clients.", [this] { return double(m_linesReceived); });
    m_metrics->describeRead("quindle_chat_lines_sent_total", Type::Counter,
                            "Lines sent to clients.", [this] { return double(m_linesSent); });
    m_metrics->describe("quindle_chat_refused_total", Type::Counter,
                        "Connections the chat server refused or cut off, by reason.");
    m_metrics->describe("quindle_announcements_total", Type::Counter,
                        "Voice messages and photos announced, by kind.");
    m_metrics->describe("quindle_announcement_listeners_total", Type::Counter,
                        "Clients told of voice messages and photos (the fan-out), by kind.");
}

void ChatServer::setStatInterval(int ms)
{
    // The config copy is updated along with the timer, so later reads of statIntervalMs match the
    // running interval.
    m_config.statIntervalMs = ms;
    m_statTimer.setInterval(ms);
}

void ChatServer::count(const QByteArray& name, const Metrics::Labels& labels, double amount)
{
    // With no metrics attached the addition is dropped, so callers need not check for null
    // themselves.
    if (m_metrics)
        m_metrics->add(name, labels, amount);
}
