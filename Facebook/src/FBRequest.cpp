/*
 * A single call to the social network's REST API, or a request to a given URL, with its own
 * multipart encoding, MD5 signature and XML parsing. call() fills in the standard parameters and
 * the signature and hands the request to the session; post() only records a URL and parameters.
 * connect() then starts the transfer: multipart POST for a method call, otherwise GET with the
 * parameters in the query. The connection's callbacks collect the reply, which is parsed and
 * reported to the delegate as a result or an error. While a transfer or a deferred failure is
 * pending, m_self holds a strong reference, so the request outlives its callers' handles.
 */
#include "FBRequest.h"

#include "FBSession.h"
#include "FBXMLHandler.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace {
const QString kGetSessionMethod = QStringLiteral("facebook.auth.getSession");
const QString kCreateTokenMethod = QStringLiteral("facebook.auth.createToken");
const QString kVideoUploadMethod = QStringLiteral("facebook.video.upload");

FBError errorWith(const QString& domain, int code, const QString& description)
{
    FBError error;
    error.domain = domain;
    error.code = code;
    error.userInfo.insert(kFBErrorLocalizedDescriptionKey,
                          FBResponseValue::fromString(description));
    return error;
}
} // namespace

std::shared_ptr<FBRequest> FBRequest::requestWithSession(FBSession* session,
                                                         FBRequestDelegate* delegate)
{
    // Requests must be owned by a shared_ptr from the start, since call(), post(), connect() and
    // failLater() all use shared_from_this().
    std::shared_ptr<FBRequest> request(new FBRequest(session));
    request->_delegate = delegate;
    return request;
}

std::shared_ptr<FBRequest> FBRequest::requestWithSession(FBSession* session)
{
    return requestWithSession(session, nullptr);
}

std::shared_ptr<FBRequest> FBRequest::requestWithDelegate(FBRequestDelegate* delegate)
{
    return requestWithSession(FBSession::session(), delegate);
}

std::shared_ptr<FBRequest> FBRequest::request()
{
    return requestWithSession(FBSession::session());
}

FBRequest::FBRequest(FBSession* session)
    : _session(session)
{}

// Destroying the connection stops its transfer without a callback.
FBRequest::~FBRequest() = default;

QString FBRequest::description() const
{
    // A post has no method, so its URL stands in.
    return QStringLiteral("<FBRequest %1>").arg(_method ? *_method : _url);
}

QString FBRequest::urlForMethod(const QString& method) const
{
    const QUrl url =
        method == kVideoUploadMethod ? _session->hosts().videoApiUrl() : _session->apiURL();
    return url.toString(QUrl::FullyEncoded);
}

bool FBRequest::isSpecialMethod() const
{
    // getSession and createToken run before any session exists. They carry no session key or call
    // id and are signed with the application secret alone.
    return _method && (*_method == kGetSessionMethod || *_method == kCreateTokenMethod);
}

QString FBRequest::generateCallId()
{
    return QString::number(_session->nextCallId());
}

QString FBRequest::md5HexDigest(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString FBRequest::generateSig() const
{
    QStringList names = _params.keys();
    // Names are ordered ignoring case, and the stable sort keeps the existing order of names that
    // differ only in case. Each name=value is then joined with no separator and the secret is
    // appended. Example: {b: 2, a: 1} with secret s hashes "a=1b=2s".
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QString text;
    for (const QString& name : names)
        text += name + QLatin1Char('=') + _params.value(name);
    std::optional<QString> secret;
    if (isSpecialMethod())
        secret = _session->apiSecret();
    else
        secret = _session->sessionSecret() ? _session->sessionSecret() : _session->apiSecret();
    if (secret)
        text += *secret;
    return md5HexDigest(text);
}

void FBRequest::call(const QString& method, const Params& params)
{
    call(method, params, {});
}

void FBRequest::call(const QString& method, const Params& params, const QVariant& dataParam)
{
    _method = method;
    _params = params;
    _dataParam = dataParam;
    // Errors here go through failLater, so the delegate hears of them only after call() has
    // returned.
    if (!_session || _session->apiKey().isEmpty()) {
        failLater(FBRequestErrorNoSession, QStringLiteral("The request has no session."));
        return;
    }
    _url = urlForMethod(method);
    m_errorDomain = _session->hosts().apiHostName();
    const int dataType = dataParam.metaType().id();
    // Only an image or raw bytes can be uploaded; the default empty QVariant is not valid and
    // passes.
    if (dataParam.isValid() && dataType != QMetaType::QImage && dataType != QMetaType::QByteArray) {
        qCritical("%s", qPrintable(kDataParamAssertion));
        failLater(FBRequestErrorBadDataParam, kDataParamAssertion);
        return;
    }
    _params.insert(QStringLiteral("method"), method);
    _params.insert(QStringLiteral("api_key"), _session->apiKey());
    _params.insert(QStringLiteral("v"), kAPIVersion);
    _params.insert(QStringLiteral("format"), kAPIFormat);
    if (!isSpecialMethod()) {
        // Every other method needs a session key, so a session that is not logged in fails here.
        if (!_session->sessionKey()) {
            failLater(FBRequestErrorNotConnected, QStringLiteral("The session is not logged in."));
            return;
        }
        _params.insert(QStringLiteral("session_key"), *_session->sessionKey());
        _params.insert(QStringLiteral("call_id"), generateCallId());
        if (_session->sessionSecret())
            _params.insert(QStringLiteral("ss"), QStringLiteral("1"));
    }
    // A "sig" of the caller's would otherwise be signed along and then replaced.
    _params.remove(QStringLiteral("sig"));
    // The signature goes in last because it covers every other parameter.
    _params.insert(QStringLiteral("sig"), generateSig());
    _session->send(shared_from_this());
}

void FBRequest::post(const QString& url, const Params& params)
{
    // With the method cleared, connect() sends this as a GET carrying only the caller's parameters
    // in its query.
    _url = url;
    _method.reset();
    _params = params;
    if (!_session) {
        failLater(FBRequestErrorNoSession, QStringLiteral("The request has no session."));
        return;
    }
    m_errorDomain = _session->hosts().apiHostName();
    _session->send(shared_from_this());
}

QUrl FBRequest::generateGetURL() const
{
    const QUrl base(_url);
    const QString separator = base.hasQuery() ? QStringLiteral("&") : QStringLiteral("?");
    QStringList pairs;
    // Escaped, so that a value holding "&", "=" or a space stays one value.
    for (auto it = _params.cbegin(); it != _params.cend(); ++it)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(it.key()) + '=' +
                                     QUrl::toPercentEncoding(it.value()));
    return QUrl(_url + separator + pairs.join(QLatin1Char('&')), QUrl::TolerantMode);
}

void FBRequest::utfAppendBody(QByteArray& body, const QString& text) const
{
    body += text.toUtf8();
}

QByteArray FBRequest::generatePostBody() const
{
    QByteArray body;
    // Each part is a delimiter line, its headers, its content and a CRLF. For {a: 1} and no data
    // the body is --B, CRLF, Content-Disposition: form-data; name="a", CRLF CRLF, 1, CRLF, --B--,
    // CRLF, with B the boundary.
    auto appendPart = [&](const QString& headers, const QByteArray& content) {
        body += "--" + kStringBoundary + "\r\n";
        utfAppendBody(body, headers);
        body += content;
        body += "\r\n";
    };
    for (auto it = _params.cbegin(); it != _params.cend(); ++it)
        appendPart(
            QStringLiteral("Content-Disposition: form-data; name=\"%1\"\r\n\r\n").arg(it.key()),
            it.value().toUtf8());
    const int dataType = _dataParam.metaType().id();
    // An image is encoded as PNG in memory and sent as the file part after the parameters.
    if (dataType == QMetaType::QImage) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        _dataParam.value<QImage>().save(&buffer, "PNG");
        appendPart(QStringLiteral("Content-Disposition: form-data; filename=\"photo\"\r\n"
                                  "Content-Type: image/png\r\n\r\n"),
                   png);
    } else if (dataType == QMetaType::QByteArray) {
        appendPart(QStringLiteral("Content-Disposition: form-data; filename=\"data\"\r\n"
                                  "Content-Type: content/unknown\r\n\r\n"),
                   _dataParam.toByteArray());
    }
    // The closing delimiter makes it a complete multipart document.
    body += "--" + kStringBoundary + "--\r\n";
    return body;
}

void FBRequest::connect()
{
    // A running transfer is not started twice.
    if (_connection)
        return;
    // keep holds the request through the delegate's requestLoading callback, which could drop the
    // caller's last reference.
    std::shared_ptr<FBRequest> keep = shared_from_this();
    if (_delegate)
        _delegate->requestLoading(this);
    const QUrl target = _method ? QUrl(_url) : generateGetURL();
    QNetworkRequest request(target);
    // Every request goes to the network, and nothing is stored in the cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // kTimeoutInterval is in seconds; the transfer timeout takes milliseconds.
    request.setTransferTimeout(kTimeoutInterval * 1000);
    request.setRawHeader("User-Agent", kUserAgent);
    QByteArray verb = QByteArrayLiteral("GET");
    QByteArray body;
    if (_method) {
        verb = QByteArrayLiteral("POST");
        request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + kStringBoundary);
        body = generatePostBody();
    }
    // _timestamp records when the transfer started, by the session's clock when there is a
    // session.
    _timestamp = _session ? _session->now() : FBSystemTime();
    _responseText.clear();
    QNetworkAccessManager* network = _session ? _session->network() : nullptr;
    _connection = UrlConnection::start(network, request, this, verb, body);
    if (!_connection) {
        failLater(FBRequestErrorCannotConnect,
                  QStringLiteral("Cannot request %1").arg(target.toDisplayString()));
        return;
    }
    // Only a started transfer pins the request; on failure, failLater pins it until its error is
    // delivered.
    m_self = std::move(keep);
}

void FBRequest::cancel()
{
    // With no transfer running nothing happens, and no cancellation is reported.
    if (!_connection)
        return;
    // The self-reference is dropped, but keep holds the request until the delegate has been told.
    const std::shared_ptr<FBRequest> keep = std::exchange(m_self, nullptr);
    _connection->cancel();
    _connection.reset();
    if (_delegate)
        _delegate->requestWasCancelled(this);
}

void FBRequest::failLater(int code, const QString& description)
{
    // The request stays alive until the queued failure runs. Because that runs from the event
    // loop, the delegate is never called back from inside call(), post() or connect().
    m_self = shared_from_this();
    const FBError error = errorWith(kFBRequestErrorDomain, code, description);
    QTimer::singleShot(0, this, [this, error] {
        const std::shared_ptr<FBRequest> keep = std::exchange(m_self, nullptr);
        failWithError(error);
    });
}

void FBRequest::connectionDidReceiveResponse(UrlConnection*, const UrlResponse& response)
{
    // Each response starts afresh (a redirect's body is not the answer).
    _responseText.clear();
    if (_delegate)
        _delegate->requestDidReceiveResponse(this, response);
}

void FBRequest::connectionDidReceiveData(UrlConnection*, const QByteArray& data)
{
    _responseText += data;
}

void FBRequest::connectionDidFinishLoading(UrlConnection*)
{
    const std::shared_ptr<FBRequest> keep = std::exchange(m_self, nullptr);
    // Over before the delegate hears of it: loading() is false in its callback.
    _connection.reset();
    // The collected body is taken out, leaving the buffer empty.
    const QByteArray data = std::exchange(_responseText, {});
    handleResponseData(data);
}

void FBRequest::connectionDidFailWithError(UrlConnection*, const UrlError& error)
{
    const std::shared_ptr<FBRequest> keep = std::exchange(m_self, nullptr);
    _connection.reset();
    _responseText.clear();
    FBError failure = errorWith(kFBNetworkErrorDomain, error.code, error.description);
    // A timeout is marked in the error's user info, so delegates can tell it from other network
    // failures.
    if (error.timedOut)
        failure.userInfo.insert(kFBErrorTimedOutKey,
                                FBResponseValue::fromString(QStringLiteral("1")));
    failWithError(failure);
}

void FBRequest::handleResponseData(const QByteArray& data)
{
    std::optional<FBError> error;
    const FBResponseValue result = parseXMLResponse(data, error);
    // A parse error and an error_response both end in failWithError; only a clean reply reaches
    // requestDidLoad.
    if (error)
        failWithError(*error);
    else if (_delegate)
        _delegate->requestDidLoad(this, result);
}

FBResponseValue FBRequest::parseXMLResponse(const QByteArray& data,
                                            std::optional<FBError>& error) const
{
    FBXMLHandler handler;
    handler.parse(data);
    if (handler.parseError()) {
        error = handler.parseError();
        return {};
    }
    if (handler.rootName() == QLatin1String("error_response")) {
        const FBResponseValue& root = handler.rootObject();
        FBError failure;
        // The domain is the API host name set by call() or post(); a missing or non-numeric
        // error_code gives 0.
        failure.domain = m_errorDomain;
        failure.code = root.value(QStringLiteral("error_code")).toString().trimmed().toInt();
        // The details stop at the first part that is missing.
        if (root.contains(QStringLiteral("error_msg"))) {
            failure.userInfo.insert(kFBErrorLocalizedDescriptionKey,
                                    root.value(QStringLiteral("error_msg")));
            if (root.contains(kFBErrorRequestArgsKey))
                failure.userInfo.insert(kFBErrorRequestArgsKey, root.value(kFBErrorRequestArgsKey));
        }
        error = failure;
        return {};
    }
    return handler.rootObject();
}

void FBRequest::failWithError(const FBError& error)
{
    // With no delegate the error goes unreported.
    if (_delegate)
        _delegate->requestDidFailWithError(this, error);
}
