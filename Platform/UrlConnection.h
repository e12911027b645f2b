#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class UrlConnection;

// What the server answered before the body: status, type and declared length.
struct UrlResponse {
    QUrl url;
    int statusCode = 0; // 0 for non-HTTP URLs
    QString mimeType;
    qint64 expectedContentLength = -1;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// Why a transfer failed. An HTTP error status is not a failure: the body arrives as usual.
struct UrlError {
    int code = 0; // QNetworkReply::NetworkError
    QString description;
    bool timedOut = false;
};

// Callbacks of one transfer, all on the thread that started it. A delegate may cancel or delete
// the connection from inside any callback; no further callback follows then.
class UrlConnectionDelegate {
public:
    virtual ~UrlConnectionDelegate() = default;
    virtual void connectionDidReceiveResponse(UrlConnection* connection,
                                              const UrlResponse& response);
    virtual void connectionDidReceiveData(UrlConnection* connection, const QByteArray& data);
    virtual void connectionDidFinishLoading(UrlConnection* connection);
    virtual void connectionDidFailWithError(UrlConnection* connection, const UrlError& error);
};

// An asynchronous HTTP transfer that reports to a delegate: response, data in pieces, then
// exactly one of finished or failed. Starts when created.
class UrlConnection : public QObject {
    Q_OBJECT
public:
    // Returns no connection when the URL cannot be requested at all (empty, relative, no host).
    static std::unique_ptr<UrlConnection> start(QNetworkAccessManager* manager,
                                                const QNetworkRequest& request,
                                                UrlConnectionDelegate* delegate,
                                                const QByteArray& method = QByteArrayLiteral("GET"),
                                                const QByteArray& body = {});
    ~UrlConnection() override;

    // Bounds for a download from a peer that may be hostile: more than maxBytes of body (as
    // declared or as received), or a transfer still running after deadlineMs, ends it as failed
    // (the deadline as timed out). A negative value leaves that bound off.
    void setLimits(qint64 maxBytes, int deadlineMs);

    // Stops the transfer; the delegate hears nothing more.
    void cancel();
    bool isFinished() const { return m_done; }
    QUrl url() const { return m_url; }

signals:
    // Emitted after the delegate's last callback (finished, failed), for owners that keep
    // connections in a list; not emitted after cancel().
    void done(UrlConnection* connection);

private:
    UrlConnection(QNetworkReply* reply, UrlConnectionDelegate* delegate);
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void detachReply();
    void fail(const UrlError& error);

    QPointer<QNetworkReply> m_reply;
    UrlConnectionDelegate* m_delegate;
    QUrl m_url;
    bool m_done = false;
    bool m_responseSent = false;
    qint64 m_maxBytes = -1;
    qint64 m_received = 0;
    QTimer* m_deadline = nullptr; // child; only when a deadline is set
};
