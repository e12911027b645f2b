#pragma once

#include "FBConnectGlobal.h"
#include "FBResponseValue.h"
#include "UrlConnection.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

class FBRequest;
class FBSession;

// Outcome of a request. Each request hears requestLoading, then requestDidReceiveResponse for
// every response, then exactly one of didLoad, didFailWithError or wasCancelled.
class FBRequestDelegate {
public:
    virtual ~FBRequestDelegate() = default;
    virtual void requestWasCancelled(FBRequest* request) { Q_UNUSED(request) }
    virtual void requestDidLoad(FBRequest* request, const FBResponseValue& result)
    {
        Q_UNUSED(request)
        Q_UNUSED(result)
    }
    virtual void requestDidFailWithError(FBRequest* request, const FBError& error)
    {
        Q_UNUSED(request)
        Q_UNUSED(error)
    }
    virtual void requestDidReceiveResponse(FBRequest* request, const UrlResponse& response)
    {
        Q_UNUSED(request)
        Q_UNUSED(response)
    }
    virtual void requestLoading(FBRequest* request) { Q_UNUSED(request) }
};

inline const QString kAPIVersion = QStringLiteral("1.0");
inline const QString kAPIFormat = QStringLiteral("XML");
inline const QByteArray kStringBoundary =
    QByteArrayLiteral("0g8hnJmd0xPVnEphGmctOpBtMxDYklVNIgrh9j0a");
inline const QByteArray kUserAgent = QByteArrayLiteral("FacebookConnect");
inline constexpr int kTimeoutInterval = 180; // seconds per transfer
inline const QString kDataParamAssertion = QStringLiteral("dataParam must be a UIImage or NSData");

// Errors a request reports before anything is sent (kFBRequestErrorDomain).
enum FBRequestErrorCode {
    FBRequestErrorNoSession = 1,     // no session, or one without an API key
    FBRequestErrorNotConnected = 2,  // a normal method on a session without a session key
    FBRequestErrorBadDataParam = 3,  // a data parameter that is neither image nor bytes
    FBRequestErrorCannotConnect = 4, // the URL cannot be requested, or no network manager
};

// One call of the REST interface (signed, posted as a multipart form, answered in XML) or one
// plain GET of a URL with parameters. A request is submitted to its session, whose throttle
// starts it; while queued the session holds it, while running it holds itself, so its creator
// need not keep it. Main thread only.
class FBRequest : public QObject,
                  public UrlConnectionDelegate,
                  public std::enable_shared_from_this<FBRequest> {
    Q_OBJECT
public:
    using Params = QMap<QString, QString>;

    static std::shared_ptr<FBRequest> requestWithSession(FBSession* session,
                                                         FBRequestDelegate* delegate);
    static std::shared_ptr<FBRequest> requestWithSession(FBSession* session);
    // On the shared session.
    static std::shared_ptr<FBRequest> requestWithDelegate(FBRequestDelegate* delegate);
    static std::shared_ptr<FBRequest> request();
    ~FBRequest() override;

    void call(const QString& method, const Params& params = {});
    // dataParam: a QImage (sent as PNG) or a QByteArray, or nothing. The caller keeps it
    // unchanged until the request has connected.
    void call(const QString& method, const Params& params, const QVariant& dataParam);
    // A plain GET of url with params in its query; unsigned.
    void post(const QString& url, const Params& params = {});
    // Stops a running transfer; a queued or finished request is left as it is.
    void cancel();
    // Starts the transfer now; the session's throttle calls it.
    void connect();

    FBRequestDelegate* delegate() const { return _delegate; }
    void setDelegate(FBRequestDelegate* delegate) { _delegate = delegate; }
    FBSession* session() const { return _session; }
    const QString& url() const { return _url; }
    const std::optional<QString>& method() const { return _method; }
    const Params& params() const { return _params; }
    const QVariant& dataParam() const { return _dataParam; }
    const QVariant& userInfo() const { return _userInfo; }
    void setUserInfo(const QVariant& userInfo) { _userInfo = userInfo; }
    // When connect ran, in the session's clock.
    std::optional<double> timestamp() const { return _timestamp; }
    bool loading() const { return _connection != nullptr; }
    QString description() const;

    // The pieces of a call, exposed because their exact bytes matter.
    static QString md5HexDigest(const QString& text);
    QUrl generateGetURL() const;
    QByteArray generatePostBody() const;

private:
    explicit FBRequest(FBSession* session);

    QString urlForMethod(const QString& method) const;
    bool isSpecialMethod() const;
    QString generateCallId();
    QString generateSig() const;
    void utfAppendBody(QByteArray& body, const QString& text) const;
    void handleResponseData(const QByteArray& data);
    FBResponseValue parseXMLResponse(const QByteArray& data, std::optional<FBError>& error) const;
    void failWithError(const FBError& error);
    // Reports an error from the event loop, as a transfer would.
    void failLater(int code, const QString& description);

    void connectionDidReceiveResponse(UrlConnection* connection,
                                      const UrlResponse& response) override;
    void connectionDidReceiveData(UrlConnection* connection, const QByteArray& data) override;
    void connectionDidFinishLoading(UrlConnection* connection) override;
    void connectionDidFailWithError(UrlConnection* connection, const UrlError& error) override;

    QPointer<FBSession> _session;
    FBRequestDelegate* _delegate = nullptr;
    QString _url;
    std::optional<QString> _method;
    QVariant _userInfo;
    Params _params;
    QVariant _dataParam;
    std::optional<double> _timestamp;
    std::unique_ptr<UrlConnection> _connection;
    QByteArray _responseText;

    // The domain of the interface's error documents, fixed when the call is made.
    QString m_errorDomain;
    // Held while the transfer runs (or a failure is on its way), so that nobody else must.
    std::shared_ptr<FBRequest> m_self;
};
