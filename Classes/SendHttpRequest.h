#pragma once

#include "UrlConnection.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class NetworkActivityIndicator;
class QNetworkAccessManager;

// Posts SOAP documents to the web service. The activity indicator is shown when a request starts
// and hidden when any request ends. Nothing is retried; the start of each answer is read only to
// tell the user whether the upload arrived (requestEnded).
class SendHttpRequest : public QObject, private UrlConnectionDelegate {
    Q_OBJECT
public:
    SendHttpRequest(QNetworkAccessManager* manager, NetworkActivityIndicator* indicator,
                    QObject* parent = nullptr);
    ~SendHttpRequest() override;

    // Starts a POST of body (sent as UTF-8). False when no connection could be created, for
    // instance for an invalid URL; nothing is shown then.
    bool sendHttpRequest(const QString& url, const QString& body);
    // The same, naming the request for requestEnded: 0 when no connection could be created.
    quint64 post(const QString& url, const QString& body);

    // Requests started and not yet ended.
    int pendingCount() const { return int(m_connections.size()); }

    // A transfer that exchanges no data for this long is abandoned, so that a silent server
    // cannot keep the indicator shown for ever.
    static constexpr int kInactivityTimeoutMs = 60000;
    // Of an answer only this much is kept: a fault's reason is near its start.
    static constexpr qsizetype kMaxAnswerBytes = 16 * 1024;

signals:
    // A request has ended; failure says why it did not arrive, empty when it did.
    void requestEnded(quint64 id, const QString& failure);

private:
    struct Request {
        std::unique_ptr<UrlConnection> connection;
        quint64 id = 0;
        int status = 0;
        QByteArray answer;
    };
    void connectionDidReceiveResponse(UrlConnection* connection,
                                      const UrlResponse& response) override;
    void connectionDidReceiveData(UrlConnection* connection, const QByteArray& data) override;
    void connectionDidFinishLoading(UrlConnection* connection) override;
    void connectionDidFailWithError(UrlConnection* connection, const UrlError& error) override;
    void release(UrlConnection* connection);
    void hideIndicator();
    Request* find(UrlConnection* connection);
    void ended(UrlConnection* connection, const QString& networkError);

    QNetworkAccessManager* m_manager;
    QPointer<NetworkActivityIndicator> m_indicator;
    std::vector<Request> m_connections;
    quint64 m_nextId = 1;
};
