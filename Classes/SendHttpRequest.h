#pragma once

#include "UrlConnection.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class NetworkActivityIndicator;
class QNetworkAccessManager;

// Posts SOAP documents to the web service, fire and forget: the answer is never read. The
// activity indicator is shown when a request starts and hidden when any request ends.
class SendHttpRequest : public QObject, private UrlConnectionDelegate {
    Q_OBJECT
public:
    SendHttpRequest(QNetworkAccessManager* manager, NetworkActivityIndicator* indicator,
                    QObject* parent = nullptr);
    ~SendHttpRequest() override;

    // Starts a POST of body (sent as UTF-8). False when no connection could be created, for
    // instance for an invalid URL; nothing is shown then.
    bool sendHttpRequest(const QString& url, const QString& body);

    // Requests started and not yet ended.
    int pendingCount() const { return int(m_connections.size()); }

    // A transfer that exchanges no data for this long is abandoned, so that a silent server
    // cannot keep the indicator shown for ever.
    static constexpr int kInactivityTimeoutMs = 60000;

private:
    void connectionDidFinishLoading(UrlConnection* connection) override;
    void connectionDidFailWithError(UrlConnection* connection, const UrlError& error) override;
    void release(UrlConnection* connection);
    void hideIndicator();

    QNetworkAccessManager* m_manager;
    QPointer<NetworkActivityIndicator> m_indicator;
    std::vector<std::unique_ptr<UrlConnection>> m_connections;
};
