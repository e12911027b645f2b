// The web service's side for operators: /healthz and /metrics, and who may read them.
#include "ChatServer.h"
#include "WebService.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>

namespace {
using Status = QHttpServerResponse::StatusCode;

// Every plain answer gets a trailing newline and a UTF-8 text type, so a body of "ok" goes out as
// "ok\n"; refusals, health answers and the no-figures answer all use it.
QHttpServerResponse plain(Status status, const QByteArray& body)
{
    return QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"), body + '\n', status);
}

// An IPv4 peer of a dual-stack listener arrives as ::ffff:a.b.c.d; subnets are written in IPv4.
QHostAddress plainAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}
} // namespace

// With no bound QTcpServer yet, as before listen(), this is false, so /healthz reports the web
// service as down rather than passing on an empty list.
bool WebService::isListening() const
{
    const QList<QTcpServer*> servers = m_http.servers();
    return !servers.isEmpty() && std::all_of(servers.begin(), servers.end(),
                                             [](QTcpServer* s) { return s->isListening(); });
}

// The two gauges hold no value of their own: each read of the figures asks the media store again
// through this object. A null pointer only stops further counting.
void WebService::setMetrics(Metrics* metrics)
{
    m_metrics = metrics;
    if (!m_metrics)
        return;
    using Type = Metrics::Type;
    m_metrics->describe("quindle_uploads_total", Type::Counter,
                        "Voice messages and photos taken by the web service, by kind.");
    m_metrics->describe("quindle_upload_bytes_total", Type::Counter,
                        "Bytes of media taken by the web service, by kind.");
    m_metrics->describe("quindle_http_refused_total", Type::Counter,
                        "Requests the web service refused, by reason.");
    m_metrics->describeRead("quindle_media_stored_bytes", Metrics::Type::Gauge,
                            "Bytes of media held for download.",
                            [this] { return double(m_media->totalBytes()); });
    m_metrics->describeRead("quindle_media_stored_items", Metrics::Type::Gauge,
                            "Media items held for download.",
                            [this] { return double(m_media->count()); });
}

// Upload and refusal code can count unconditionally, because this does nothing while no Metrics is
// set.
void WebService::count(const QByteArray& name, const Metrics::Labels& labels, double amount)
{
    if (m_metrics)
        m_metrics->add(name, labels, amount);
}

bool WebService::isMonitorAddress(const QHostAddress& address, const QList<Subnet>& monitors)
{
    const QHostAddress peer = plainAddress(address);
    if (peer.isLoopback())
        return true;
    return std::any_of(monitors.begin(), monitors.end(),
                       [&](const Subnet& s) { return peer.isInSubnet(s.first, s.second); });
}

// The first unreadable word sets *error and fails the whole parse, so no partial list is ever
// returned; *error is written only in that case. No values, or only blanks, give an empty list.
std::optional<QList<WebService::Subnet>> WebService::parseMonitors(const QStringList& values,
                                                                   QString* error)
{
    QList<Subnet> subnets;
    for (const QString& value : values) {
        // SkipEmptyParts drops ",," but keeps " ", which the trimmed check below catches.
        for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString word = part.trimmed();
            if (word.isEmpty())
                continue;
            Subnet subnet = QHostAddress::parseSubnet(word);
            // A word with no slash that parseSubnet can't read is tried as a single address, with
            // -1 marking a length still to fill in.
            if (subnet.first.isNull() && !word.contains(QLatin1Char('/')))
                subnet = {QHostAddress(word), -1};
            if (subnet.first.isNull()) {
                *error = QStringLiteral("\"%1\" is not an address or subnet").arg(word);
                return std::nullopt;
            }
            if (subnet.second < 0)
                subnet.second = subnet.first.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
            subnets << subnet;
        }
    }
    return subnets;
}

void WebService::addMonitorRoutes()
{
    using Method = QHttpServerRequest::Method;
    // Each refusal is counted under reason "not_a_monitor" and answered 403.
    auto refuse = [this] {
        count("quindle_http_refused_total", {{"reason", "not_a_monitor"}});
        return plain(Status::Forbidden, "only for monitoring hosts");
    };
    // Healthy while both listeners accept; this answer itself shows that the web one does.
    m_http.route(QStringLiteral("/healthz"), Method::Get,
                 [this, refuse](const QHttpServerRequest& r) {
                     // The address check comes first, so a refused peer learns nothing about the
                     // state of either server.
                     if (!isMonitorAddress(r.remoteAddress(), m_monitors))
                         return refuse();
                     if (!m_chat->isListening())
                         return plain(Status::ServiceUnavailable, "chat server not listening");
                     if (!isListening())
                         return plain(Status::ServiceUnavailable, "web service not listening");
                     return plain(Status::Ok, "ok");
                 });
    m_http.route(
        QStringLiteral("/metrics"), Method::Get, [this, refuse](const QHttpServerRequest& r) {
            if (!isMonitorAddress(r.remoteAddress(), m_monitors))
                return refuse();
            // Without a Metrics object the route still exists but answers 404.
            if (!m_metrics)
                return plain(Status::NotFound, "no figures kept");
            return QHttpServerResponse(QByteArray(Metrics::kContentType), m_metrics->render());
        });
}
