#include "SendHttpRequest.h"

#include "NetworkActivityIndicator.h"
#include "UploadOutcome.h"

#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

SendHttpRequest::SendHttpRequest(QNetworkAccessManager* manager,
                                 NetworkActivityIndicator* indicator, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_indicator(indicator)
{}

SendHttpRequest::~SendHttpRequest()
{
    // Outstanding transfers are aborted with us; none of them will hide the indicator now.
    if (!m_connections.empty())
        hideIndicator();
}

bool SendHttpRequest::sendHttpRequest(const QString& url, const QString& body)
{
    return post(url, body) != 0;
}

quint64 SendHttpRequest::post(const QString& url, const QString& body)
{
    // The document declares UTF-8, so it travels as UTF-8: no character is lost.
    const QByteArray bytes = body.toUtf8();
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Content-Length", QByteArray::number(bytes.size()));
    request.setRawHeader("Content-Type", "application/soap+xml; charset=utf-8");
    request.setTransferTimeout(kInactivityTimeoutMs);
    // Each upload on a connection of its own, closed when it is done. On a kept-alive one the
    // body's last pieces wait for the server's delayed acknowledgement (Nagle's algorithm; the
    // access manager sets no TCP_NODELAY), about 40 ms even on loopback. The manager must serve
    // nothing else: it would hand an upload any connection another request kept alive.
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);

    std::unique_ptr<UrlConnection> connection =
        UrlConnection::start(m_manager, request, this, QByteArrayLiteral("POST"), bytes);
    if (!connection)
        return 0;
    // Kept until its last callback, then freed.
    connect(connection.get(), &UrlConnection::done, this, &SendHttpRequest::release);
    const quint64 id = m_nextId++;
    m_connections.push_back(Request{std::move(connection), id, 0, {}});
    if (m_indicator)
        m_indicator->setVisible(true);
    return id;
}

SendHttpRequest::Request* SendHttpRequest::find(UrlConnection* connection)
{
    for (Request& r : m_connections)
        if (r.connection.get() == connection)
            return &r;
    return nullptr;
}

void SendHttpRequest::connectionDidReceiveResponse(UrlConnection* connection,
                                                   const UrlResponse& response)
{
    if (Request* r = find(connection)) {
        r->status = response.statusCode;
        r->answer.clear();
    }
}

void SendHttpRequest::connectionDidReceiveData(UrlConnection* connection, const QByteArray& data)
{
    Request* r = find(connection);
    if (r && r->answer.size() < kMaxAnswerBytes)
        r->answer += data.left(kMaxAnswerBytes - r->answer.size());
}

void SendHttpRequest::connectionDidFinishLoading(UrlConnection* connection)
{
    hideIndicator();
    ended(connection, QString());
}

void SendHttpRequest::connectionDidFailWithError(UrlConnection* connection, const UrlError& error)
{
    hideIndicator();
    ended(connection, error.timedOut ? QStringLiteral("the service did not answer in time")
                                     : error.description);
}

void SendHttpRequest::ended(UrlConnection* connection, const QString& networkError)
{
    const Request* r = find(connection);
    if (!r)
        return;
    const quint64 id = r->id;
    const QString failure = uploadFailure(networkError, r->status, r->answer);
    emit requestEnded(id, failure);
}

void SendHttpRequest::release(UrlConnection* connection)
{
    const auto it =
        std::find_if(m_connections.begin(), m_connections.end(),
                     [connection](const Request& r) { return r.connection.get() == connection; });
    if (it == m_connections.end())
        return;
    // It is still emitting the signal that brought us here: delete it once that has returned.
    it->connection.release()->deleteLater();
    m_connections.erase(it);
}

void SendHttpRequest::hideIndicator()
{
    if (m_indicator)
        m_indicator->setVisible(false);
}
