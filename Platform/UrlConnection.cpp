#include "UrlConnection.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

void UrlConnectionDelegate::connectionDidReceiveResponse(UrlConnection*, const UrlResponse&) {}
void UrlConnectionDelegate::connectionDidReceiveData(UrlConnection*, const QByteArray&) {}
void UrlConnectionDelegate::connectionDidFinishLoading(UrlConnection*) {}
void UrlConnectionDelegate::connectionDidFailWithError(UrlConnection*, const UrlError&) {}

std::unique_ptr<UrlConnection> UrlConnection::start(QNetworkAccessManager* manager,
                                                    const QNetworkRequest& request,
                                                    UrlConnectionDelegate* delegate,
                                                    const QByteArray& method,
                                                    const QByteArray& body)
{
    const QUrl url = request.url();
    if (!manager || !url.isValid() || url.isRelative())
        return nullptr;
    if ((url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
        url.host().isEmpty())
        return nullptr;
    QNetworkReply* reply = manager->sendCustomRequest(request, method, body);
    if (!reply)
        return nullptr;
    return std::unique_ptr<UrlConnection>(new UrlConnection(reply, delegate));
}

UrlConnection::UrlConnection(QNetworkReply* reply, UrlConnectionDelegate* delegate)
    : m_reply(reply)
    , m_delegate(delegate)
    , m_url(reply->request().url())
{
    connect(reply, &QNetworkReply::metaDataChanged, this, &UrlConnection::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &UrlConnection::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &UrlConnection::onFinished);
}

UrlConnection::~UrlConnection()
{
    detachReply();
}

void UrlConnection::cancel()
{
    m_done = true;
    m_delegate = nullptr;
    detachReply();
}

void UrlConnection::detachReply()
{
    if (!m_reply)
        return;
    // The reply may be the sender of the signal being handled: never delete it synchronously.
    QNetworkReply* reply = m_reply;
    m_reply.clear();
    reply->disconnect(this);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

void UrlConnection::onMetaData()
{
    if (m_done || !m_reply || !m_delegate)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Redirect responses are followed by the manager; only the final one is reported.
    if (status.isValid() && status.toInt() >= 300 && status.toInt() < 400 &&
        m_reply->hasRawHeader("Location"))
        return;
    UrlResponse response;
    response.url = m_reply->url();
    response.statusCode = status.toInt();
    response.mimeType = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    response.mimeType = response.mimeType.section(QLatin1Char(';'), 0, 0).trimmed();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    response.expectedContentLength = length.isValid() ? length.toLongLong() : -1;
    response.headers = m_reply->rawHeaderPairs();
    m_responseSent = true;
    m_delegate->connectionDidReceiveResponse(this, response);
}

void UrlConnection::onReadyRead()
{
    if (m_done || !m_reply)
        return;
    if (!m_responseSent)
        onMetaData();
    if (m_done || !m_reply || !m_delegate)
        return;
    const QByteArray data = m_reply->readAll();
    if (!data.isEmpty())
        m_delegate->connectionDidReceiveData(this, data);
}

void UrlConnection::onFinished()
{
    if (m_done || !m_reply)
        return;
    QPointer<UrlConnection> self(this);
    // Data still buffered in the reply belongs before the end.
    if (m_reply->bytesAvailable() > 0)
        onReadyRead();
    if (!self || m_done || !m_reply)
        return;
    const QNetworkReply::NetworkError code = m_reply->error();
    const bool httpAnswered =
        m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    UrlError error;
    error.code = int(code);
    error.description = m_reply->errorString();
    error.timedOut =
        code == QNetworkReply::OperationCanceledError || code == QNetworkReply::TimeoutError;
    const bool failed = code != QNetworkReply::NoError && !httpAnswered;
    if (!failed && !m_responseSent)
        onMetaData();
    if (!self || m_done || !m_reply)
        return;
    m_done = true;
    detachReply();
    UrlConnectionDelegate* delegate = m_delegate;
    m_delegate = nullptr;
    // An HTTP status of 4xx or 5xx still delivered a response and a body: that is a completed
    // transfer, as the caller decides what the status means.
    if (delegate) {
        if (failed)
            delegate->connectionDidFailWithError(this, error);
        else
            delegate->connectionDidFinishLoading(this);
    }
    if (self)
        emit done(this);
}
