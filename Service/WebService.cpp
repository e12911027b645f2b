/*
 * Serves the HTTP side of the service: SOAP uploads of voice or photo media, which are stored in
 * the MediaStore and announced through the chat server; media fetched by URL; static pages and the
 * logo; the next advert; and two administration routes that broadcast a line through the chat
 * server. Routes are added in the constructor, but nothing is served until listen() binds a
 * size-bounded HttpGate to the server. The first successful listen() also fixes the public base
 * URL that prefixes every media path. When the media store evicts a file, the eviction handler
 * makes the chat server forget that URL. Refusals are counted by reason.
 */
#include "WebService.h"

#include "ChatServer.h"
#include "Logo.h"
#include "SoapRequest.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWeb, "quindle.service.web")

namespace {
using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponse::StatusCode;

QHttpServerResponse text(Status status, const QByteArray& body)
{
    // The body gets a trailing line end.
    return QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"), body + '\n', status);
}

// Administration changes what every user sees, so it is only taken from this machine.
bool fromThisMachine(const QHttpServerRequest& request)
{
    return request.remoteAddress().isLoopback();
}

// A pushed line must stay one line: no line ends and nothing the protocol cannot carry.
bool isOneLine(const QString& value)
{
    // CR and LF are looked for in the untrimmed value. The 1000 limit counts UTF-16 code units.
    return !value.trimmed().isEmpty() && !value.contains(QLatin1Char('\n')) &&
           !value.contains(QLatin1Char('\r')) && value.size() <= 1000;
}
} // namespace

WebService::WebService(ChatServer* chat, MediaStore* media, QObject* parent)
    : QObject(parent)
    , m_chat(chat)
    , m_media(media)
{
    addRoutes();
    // A BLCK names media by URL; once the media is gone, so is what it says about its sender.
    m_media->setEvictionHandler([this](const QString& path) {
        // The base joined to the path gives the same URL that upload() passed to announce(), so
        // the chat server can match it.
        if (m_chat)
            m_chat->forgetMedia(m_publicBase + path);
    });
}

WebService::~WebService()
{
    // Cleared because the handler captures this; an eviction after destruction must not reach this
    // object.
    m_media->setEvictionHandler({});
}

// Caps for the gate each listen() creates: 512 connections in all, 32 from one address, a 16 KiB
// head, and a body no larger than the SOAP parser accepts.
HttpGate::Bounds WebService::defaultBounds()
{
    HttpGate::Bounds bounds;
    bounds.connections.maxConnections = 512;
    bounds.connections.maxPerAddress = 32;
    bounds.request.maxHeadBytes = 16 * 1024;
    bounds.request.maxBodyBytes = SoapRequest::kMaxBodyBytes;
    return bounds;
}

quint16 WebService::listen(const QHostAddress& address, quint16 port)
{
    auto gate = std::make_unique<HttpGate>(m_bounds);
    // Returns 0 when the gate cannot listen; nothing is bound then.
    if (!gate->listen(address, port))
        return 0;
    m_port = gate->serverPort();
    // m_gate stays a non-owning pointer once ownership passes below.
    m_gate = gate.get();
    m_http.bind(gate.release()); // the HTTP server owns it from here
    if (m_port != 0 && m_publicBase.isEmpty()) {
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                 : address.toString();
        m_publicBase = QStringLiteral("http://%1:%2").arg(host).arg(m_port);
    }
    return m_port;
}

QByteArray WebService::bannerPage()
{
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quindle</title></head>"
        "<body style=\"margin:0;font-family:sans-serif;background:#1d4f91;color:white;"
        "text-align:center\"><p style=\"margin:8px\"><b>Quindle</b> &mdash; talk to the "
        "people around you. <a style=\"color:#ffd\" href=\"/download\">Get it for a friend</a>"
        "</p></body></html>\n");
}

QByteArray WebService::downloadPage()
{
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Get Quindle</title></head>"
        "<body style=\"font-family:sans-serif\"><h1>Quindle</h1><p>Push to talk with the people "
        "on your channel, as far away as you choose.</p><p>Build it from source: "
        "<code>scripts/demo</code> starts a client and this service.</p></body></html>\n");
}

QHttpServerResponse WebService::upload(const QHttpServerRequest& request)
{
    // Every refusal below goes through this lambda, so each one is counted under its label and
    // answered with a SOAP fault whose HTTP status follows the fault code.
    auto fault = [this](const QString& reason, SoapFaultCode code, const char* label) {
        count("quindle_http_refused_total", {{"reason", label}});
        return QHttpServerResponse(QByteArray(SoapRequest::kContentType),
                                   SoapRequest::soapFault(reason, code),
                                   Status(SoapRequest::httpStatus(code)));
    };
    const SoapParseResult parsed = SoapRequest::parse(request.body());
    if (!parsed.message) {
        qCInfo(lcWeb) << "refused an upload:" << parsed.error;
        return fault(parsed.error, SoapFaultCode::Sender, "bad_upload");
    }
    const SoapMessage& m = *parsed.message;
    // Only users the chat server already knows may upload, because the announcement goes out under
    // their chat identity.
    if (!m_chat->hasUser(m.username))
        return fault(QStringLiteral("unknown user; connect to the chat server first"),
                     SoapFaultCode::Sender, "unknown_user");
    // Rate-limited per user name on wall-clock milliseconds.
    if (!m_uploads.allow(m.username, QDateTime::currentMSecsSinceEpoch())) {
        qCInfo(lcWeb) << "refused an upload from" << m.username << ": too many";
        return fault(QStringLiteral("too many uploads, try later"), SoapFaultCode::Sender,
                     "upload_rate");
    }
    MediaStore::Refusal refusal = MediaStore::Refusal::None;
    const std::optional<QString> path = m_media->store(m.media, m.ext, &refusal);
    if (!path) {
        const QString why = MediaStore::describe(refusal);
        qCInfo(lcWeb) << "refused an upload from" << m.username << ":" << why;
        // Full and WriteFailed are failures on the store's side, so they get a Receiver fault;
        // every other refusal blames the upload with a Sender fault.
        const bool ours =
            refusal == MediaStore::Refusal::Full || refusal == MediaStore::Refusal::WriteFailed;
        return fault(why, ours ? SoapFaultCode::Receiver : SoapFaultCode::Sender,
                     Metrics::reasonLabel(why.toUtf8()).constData());
    }
    // Any operation other than Upload is counted and announced as a photo.
    const QByteArray kind =
        m.operation == SoapMessage::Operation::Upload ? QByteArray("voice") : QByteArray("photo");
    count("quindle_uploads_total", {{"kind", kind}});
    count("quindle_upload_bytes_total", {{"kind", kind}}, double(m.media.size()));
    // The position comes from the upload itself, while the range is the one the chat server
    // already holds for this user.
    const ClientReport report{m.latitude, m.longitude, m_chat->reportedRange(m.username), m.filter};
    const int told =
        m_chat->announce(m.username, report,
                         m.operation == SoapMessage::Operation::Upload ? ChatServer::Media::Voice
                                                                       : ChatServer::Media::Photo,
                         m_publicBase + *path);
    // Listeners were told: their message stays fetchable for a while, whatever comes after.
    if (told > 0)
        m_media->keep(*path);
    qCInfo(lcWeb) << m.operationName() << "from" << m.username << m.media.size() << "bytes, told"
                  << told << "listeners";
    return QHttpServerResponse(QByteArray(SoapRequest::kContentType),
                               SoapRequest::soapOk(m.operationName()));
}

void WebService::addRoutes()
{
    addMonitorRoutes();
    // Counts the refusal and answers 400 with the given reason.
    auto badRequest = [this](const QByteArray& why) {
        count("quindle_http_refused_total", {{"reason", "bad_request"}});
        return text(Status::BadRequest, why);
    };
    m_http.route(QStringLiteral("/QuindleWS/Service1.asmx"), Method::Post,
                 [this](const QHttpServerRequest& r) { return upload(r); });
    m_http.route(QStringLiteral("/media/<arg>"), Method::Get, [this](const QString& name) {
        // The name is given the /media/ prefix again to form the path that lookup() is asked for.
        const auto media = m_media->lookup(QString(QStringLiteral("/media/") + name));
        if (!media) {
            count("quindle_http_refused_total", {{"reason", "no_such_media"}});
            return text(Status::NotFound, "no such media");
        }
        return QHttpServerResponse(media->contentType, media->bytes);
    });
    m_http.route(QStringLiteral("/banner.htm"), Method::Get, [] {
        return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), bannerPage());
    });
    m_http.route(QStringLiteral("/ads/banner"), Method::Get, [this] {
        const std::optional<AdSource::Ad> ad = m_ads ? m_ads->next() : std::nullopt;
        // Answers 204 when no ad source is set or the source has nothing to show.
        if (!ad)
            return QHttpServerResponse(Status::NoContent);
        return QHttpServerResponse(QByteArrayLiteral("application/json"), AdSource::toJson(*ad));
    });
    m_http.route(QStringLiteral("/download"), Method::Get, [] {
        return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), downloadPage());
    });
    m_http.route(QStringLiteral("/images/logo_square_mobile.gif"), Method::Get, [] {
        // Built on the first request and reused after that.
        static const QByteArray logo = logoGif();
        return QHttpServerResponse(QByteArrayLiteral("image/gif"), logo);
    });
    m_http.route(QStringLiteral("/admin/msg"), Method::Post,
                 [this, badRequest](const QHttpServerRequest& r) {
                     if (!fromThisMachine(r)) {
                         count("quindle_http_refused_total", {{"reason", "forbidden"}});
                         return text(Status::Forbidden, "administration only from this machine");
                     }
                     // The body is trimmed before the check, so surrounding spaces and a final
                     // line end are accepted.
                     const QString message = QString::fromUtf8(r.body()).trimmed();
                     if (!isOneLine(message))
                         return badRequest("the message must be one non-empty line");
                     const int told = m_chat->broadcast(QStringLiteral("MSG: ") + message);
                     return text(Status::Ok, "sent to " + QByteArray::number(told));
                 });
    m_http.route(QStringLiteral("/admin/ad"), Method::Post,
                 [this, badRequest](const QHttpServerRequest& r) {
                     if (!fromThisMachine(r)) {
                         count("quindle_http_refused_total", {{"reason", "forbidden"}});
                         return text(Status::Forbidden, "administration only from this machine");
                     }
                     const QString url = QString::fromUtf8(r.body()).trimmed();
                     const QUrl parsed(url, QUrl::StrictMode);
                     // StrictMode rejects malformed text. Requiring a host rules out relative and
                     // host-less URLs.
                     if (!isOneLine(url) || !parsed.isValid() || parsed.host().isEmpty())
                         return badRequest("the advert must be an absolute URL");
                     const int told = m_chat->broadcast(QStringLiteral("AD: ") + url);
                     return text(Status::Ok, "sent to " + QByteArray::number(told));
                 });
}
