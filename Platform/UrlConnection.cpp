/*
 * Wraps a QNetworkReply so that a delegate hears, in order, one response, data pieces and one
 * ending, finished or failed, followed by the done signal. The reply's metadata, readyRead and
 * finished signals drive onMetaData, onReadyRead and onFinished; m_done and a cleared m_delegate
 * stop later callbacks, and QPointer checks after each delegate call detect a deleted connection.
 * Optional limits on body size and duration end the transfer through fail.
 */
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
    // No manager, an invalid URL or a relative one gives no connection; for http and https a
    // missing host does too.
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

void UrlConnection::setLimits(qint64 maxBytes, int deadlineMs)
{
    m_maxBytes = maxBytes;
    // Calling again replaces the earlier deadline; a negative deadline leaves none running.
    delete m_deadline;
    m_deadline = nullptr;
    if (deadlineMs < 0)
        return;
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this, deadlineMs] {
        UrlError error;
        error.code = int(QNetworkReply::OperationCanceledError);
        error.description = QStringLiteral("the transfer took longer than %1 ms").arg(deadlineMs);
        error.timedOut = true;
        fail(error);
    });
    m_deadline->start(deadlineMs);
}

void UrlConnection::fail(const UrlError& error)
{
    if (m_done)
        return;
    m_done = true;
    detachReply();
    // Taking the delegate out first makes a second fail or a late reply signal reach nobody.
    UrlConnectionDelegate* delegate = std::exchange(m_delegate, nullptr);
    QPointer<UrlConnection> self(this);
    // The delegate may delete this connection; the QPointer shows whether done can still be
    // emitted.
    if (delegate)
        delegate->connectionDidFailWithError(this, error);
    if (self)
        emit done(this);
}

namespace {
UrlError tooLarge(qint64 limit)
{
    UrlError error;
    error.code = int(QNetworkReply::UnknownContentError);
    error.description = QStringLiteral("the download is larger than %1 bytes").arg(limit);
    return error;
}
} // namespace

void UrlConnection::cancel()
{
    // Unlike fail, no callback and no done signal follow.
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
    // Disconnecting before abort keeps the reply's own finished signal from reaching onFinished.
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
    // Parameters after the type are dropped: "text/html; charset=utf-8" becomes "text/html".
    response.mimeType = response.mimeType.section(QLatin1Char(';'), 0, 0).trimmed();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    response.expectedContentLength = length.isValid() ? length.toLongLong() : -1;
    // A declared length above the limit fails before any body is read, e.g. limit 1000 and
    // Content-Length 5000.
    if (m_maxBytes >= 0 && response.expectedContentLength > m_maxBytes)
        return fail(tooLarge(m_maxBytes));
    response.headers = m_reply->rawHeaderPairs();
    m_responseSent = true;
    m_delegate->connectionDidReceiveResponse(this, response);
}

void UrlConnection::onReadyRead()
{
    if (m_done || !m_reply)
        return;
    QPointer<UrlConnection> self(this);
    // A body that arrives without a metadata signal first produces the response, so data never
    // precedes it.
    if (!m_responseSent)
        onMetaData();
    if (!self || m_done || !m_reply || !m_delegate)
        return;
    const QByteArray data = m_reply->readAll();
    m_received += data.size();
    // The count includes this piece, so with limit 1000, 600 bytes then 500 bytes fail on the
    // second piece without delivering it.
    if (m_maxBytes >= 0 && m_received > m_maxBytes)
        return fail(tooLarge(m_maxBytes));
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
    // A 404 carries an error code but also a status, so failed stays false and the delegate gets
    // finishLoading.
    const bool httpAnswered =
        m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    UrlError error;
    error.code = int(code);
    error.description = m_reply->errorString();
    error.timedOut =
        code == QNetworkReply::OperationCanceledError || code == QNetworkReply::TimeoutError;
    const bool failed = code != QNetworkReply::NoError && !httpAnswered;
    // A finished transfer that never reported a response, such as one with an empty body, reports
    // one now before finishing.
    if (!failed && !m_responseSent)
        onMetaData();
    if (!self || m_done || !m_reply)
        return;
    m_done = true;
    // Done is set and the reply detached before the callback, so a delegate that cancels or
    // deletes the connection inside it finds nothing left to stop.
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
