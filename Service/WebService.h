#pragma once

#include "AdSource.h"
#include "HttpGate.h"
#include "MediaStore.h"
#include "Metrics.h"
#include "RateLimiter.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <utility>

class ChatServer;
class QHttpServerRequest;
class QHttpServerResponse;

// The service's web site: the advert and download pages, the SOAP endpoint of uploads, the
// stored media, and a small administrator interface that pushes lines to every client.
class WebService : public QObject {
    Q_OBJECT
public:
    // Uploads per sender: a burst, then a steady rate.
    struct UploadRate {
        double burst = 10;
        double perSecond = 0.5;
    };

    WebService(ChatServer* chat, MediaStore* media, QObject* parent = nullptr);
    ~WebService() override;

    // Bounds of connections and requests; set before listen().
    void setBounds(const HttpGate::Bounds& bounds) { m_bounds = bounds; }
    static HttpGate::Bounds defaultBounds();
    void setUploadRate(UploadRate rate) { m_uploads = RateLimiter(rate.burst, rate.perSecond); }
    const HttpGate* gate() const { return m_gate; }

    // Returns the port listened on, 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_port; }
    // The address clients fetch media from ("http://host:port"); by default the listen address.
    void setPublicBase(const QString& base) { m_publicBase = base; }
    QString publicBase() const { return m_publicBase; }
    // Where GET /ads/banner takes its adverts from (not owned; may be null: no adverts, every
    // request is answered "204 No Content").
    void setAds(AdSource* ads) { m_ads = ads; }
    // For modules that serve pages of their own on the same port.
    QHttpServer& http() { return m_http; }

    bool isListening() const;

    // Counts uploads and refusals into these figures from now on (not owned; may be null).
    void setMetrics(Metrics* metrics);
    // /healthz and /metrics answer this machine and these subnets ("ADDRESS" or
    // "ADDRESS/BITS") only.
    using Subnet = std::pair<QHostAddress, int>;
    void setMonitors(const QList<Subnet>& subnets) { m_monitors = subnets; }
    // "10.0.0.5, 192.168.1.0/24" and the like (several values are joined); nothing and *error
    // set for a word that is no address.
    static std::optional<QList<Subnet>> parseMonitors(const QStringList& values, QString* error);
    // Whether a peer at this address may read /healthz and /metrics.
    static bool isMonitorAddress(const QHostAddress& peer, const QList<Subnet>& monitors);

    static QByteArray bannerPage();
    static QByteArray downloadPage();

private:
    void addRoutes();
    QHttpServerResponse upload(const QHttpServerRequest& request);
    void addMonitorRoutes();
    void count(const QByteArray& name, const Metrics::Labels& labels = {}, double amount = 1);

    ChatServer* m_chat;
    MediaStore* m_media;
    QString m_publicBase;
    QHttpServer m_http;
    HttpGate::Bounds m_bounds = defaultBounds();
    QPointer<HttpGate> m_gate; // owned by m_http
    RateLimiter m_uploads{UploadRate{}.burst, UploadRate{}.perSecond};
    quint16 m_port = 0;
    Metrics* m_metrics = nullptr;
    AdSource* m_ads = nullptr;
    QList<Subnet> m_monitors;
};
