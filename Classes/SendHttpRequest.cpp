#include "SendHttpRequest.h"

#include "NetworkActivityIndicator.h"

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
    // The document declares UTF-8, so it travels as UTF-8: no character is lost.
    const QByteArray bytes = body.toUtf8();
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Content-Length", QByteArray::number(bytes.size()));
    request.setRawHeader("Content-Type", "application/soap+xml; charset=utf-8");
    request.setTransferTimeout(kInactivityTimeoutMs);
    // Each upload on a connection of its own, closed when it is done. On a kept-alive one the
    // body's last pieces wait for the server's delayed acknowledgement (Nagle's algorithm; the
    // access manager sets no TCP_NODELAY), about 40 ms even on loopback.
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);

    std::unique_ptr<UrlConnection> connection =
        UrlConnection::start(m_manager, request, this, QByteArrayLiteral("POST"), bytes);
    if (!connection)
        return false;
    // Kept until its last callback, then freed.
    connect(connection.get(), &UrlConnection::done, this, &SendHttpRequest::release);
    m_connections.push_back(std::move(connection));
    if (m_indicator)
        m_indicator->setVisible(true);
    return true;
}

void SendHttpRequest::connectionDidFinishLoading(UrlConnection*)
{
    hideIndicator();
}

void SendHttpRequest::connectionDidFailWithError(UrlConnection*, const UrlError&)
{
    hideIndicator();
}

void SendHttpRequest::release(UrlConnection* connection)
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [connection](const auto& c) { return c.get() == connection; });
    if (it == m_connections.end())
        return;
    // It is still emitting the signal that brought us here: delete it once that has returned.
    it->release()->deleteLater();
    m_connections.erase(it);
}

void SendHttpRequest::hideIndicator()
{
    if (m_indicator)
        m_indicator->setVisible(false);
}
