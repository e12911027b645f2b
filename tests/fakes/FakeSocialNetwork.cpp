/*
 * Emulates a social network's REST server on a local HTTP server for tests. The constructor
 * installs handle as the server's handler, and handle sends each request to the REST endpoint or
 * the session proxy, records it as a Call and emits callReceived. REST calls arrive as
 * multipart/form-data bodies, which parseMultipart splits into parameters and file parts.
 * answerRest then checks the API key, the session key and an MD5 signature before it dispatches on
 * the method parameter. Tokens registered with addAuthToken become valid sessions when they are
 * exchanged, and addAccount makes a session valid directly. Every answer is an XML document, and
 * error documents echo the request's parameters.
 */
#include "FakeSocialNetwork.h"

#include <QCryptographicHash>
#include <QUrlQuery>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {
const QString kNamespace = QStringLiteral("http://api.facebook.com/1.0/");

// Only the content type and body are set; the reply's other fields keep their defaults.
LocalHttpServer::Reply xmlReply(const QByteArray& document)
{
    LocalHttpServer::Reply reply;
    reply.contentType = "text/xml; charset=utf-8";
    reply.body = document;
    return reply;
}

// Callers write the children and end with writeEndDocument, which also closes the root element
// left open here.
void startDocument(QXmlStreamWriter& xml, const QString& root)
{
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(root);
    xml.writeAttribute(QStringLiteral("xmlns"), kNamespace);
}

// Returns an empty string when the key or its closing quote is missing, as for a disposition
// without a filename.
QString headerParameter(const QByteArray& header, const QByteArray& name)
{
    const QByteArray key = name + "=\"";
    const int start = header.indexOf(key);
    if (start < 0)
        return {};
    const int end = header.indexOf('"', start + key.size());
    return end < 0 ? QString()
                   : QString::fromUtf8(header.mid(start + key.size(), end - start - key.size()));
}
} // namespace

FakeSocialNetwork::FakeSocialNetwork(const QString& apiKey, const QString& appSecret,
                                     QObject* parent)
    : QObject(parent)
    , m_apiKey(apiKey)
    , m_appSecret(appSecret)
{
    // Every request the server receives goes through handle, which runs on this object's state.
    m_server.setHandler(
        [this](const LocalHttpServer::Request& request) { return handle(request); });
}

bool FakeSocialNetwork::listen()
{
    return m_server.listen();
}

QString FakeSocialNetwork::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_server.port());
}

void FakeSocialNetwork::addAuthToken(const QString& token, const Account& account)
{
    // A second token with the same text replaces the account registered earlier.
    m_tokens.insert(token, account);
}

void FakeSocialNetwork::addAccount(const Account& account)
{
    // Keyed by session key, so an account with an already known key replaces the earlier one.
    m_sessions.insert(account.sessionKey, account);
}

std::optional<QMap<QString, QString>> FakeSocialNetwork::parseMultipart(const QByteArray& body,
                                                                        const QByteArray& boundary,
                                                                        QList<FilePart>* files)
{
    // No preamble is allowed: the body must begin with the first delimiter, and an empty boundary
    // is refused outright.
    const QByteArray delimiter = "--" + boundary;
    if (boundary.isEmpty() || !body.startsWith(delimiter))
        return std::nullopt;
    QMap<QString, QString> params;
    qsizetype pos = delimiter.size();
    while (true) {
        // After a delimiter, "--" marks the closing one, which is accepted only at the very end of
        // the body or before one final CRLF. For example, "--b--\r\n" parses, but "--b--x" does
        // not.
        if (body.mid(pos, 2) == "--")
            return body.mid(pos + 2) == "\r\n" || pos + 2 == body.size() ? std::optional(params)
                                                                         : std::nullopt;
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        // The CRLF in front of the next delimiter belongs to that delimiter, so it is not part of
        // the content.
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), pos);
        if (next < 0)
            return std::nullopt; // never closed
        const QByteArray part = body.mid(pos, next - pos);
        const qsizetype headerEnd = part.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return std::nullopt;
        QByteArray disposition;
        QByteArray contentType;
        // Lines are split on LF and trimmed, which drops the CR. Header names match in any letter
        // case. 13 is the length of "content-type:".
        for (const QByteArray& line : part.left(headerEnd).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("content-disposition:"))
                disposition = trimmed;
            else if (trimmed.toLower().startsWith("content-type:"))
                contentType = trimmed.mid(13).trimmed();
        }
        const QByteArray content = part.mid(headerEnd + 4);
        const QString name = headerParameter(disposition, "name");
        const QString filename = headerParameter(disposition, "filename");
        // A part with a filename becomes a file part, which is dropped when files is null. A part
        // with only a name becomes a parameter, and a later part with the same name replaces the
        // earlier one. A part with neither makes the whole body malformed.
        if (!filename.isEmpty()) {
            if (files)
                files->append({filename, contentType, content});
        } else if (!name.isEmpty()) {
            params.insert(name, QString::fromUtf8(content));
        } else {
            return std::nullopt;
        }
        // Skips the CRLF and the delimiter, which leaves pos on either "--" or the CRLF of the
        // next part.
        pos = next + 2 + delimiter.size();
    }
}

// Takes every parameter except sig, sorts the names ignoring case, and joins them as name=value
// with no separator. The secret is appended and the MD5 digest is returned as lowercase hex. For
// example, {b:2, A:1, sig:x} with secret s hashes "A=1b=2s".
QString FakeSocialNetwork::signatureOf(const QMap<QString, QString>& params, const QString& secret)
{
    QList<QString> names;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (it.key() != QLatin1String("sig"))
            names << it.key();
    }
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    QByteArray text;
    for (const QString& name : names)
        text += name.toUtf8() + '=' + params.value(name).toUtf8();
    text += secret.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

LocalHttpServer::Reply FakeSocialNetwork::handle(const LocalHttpServer::Request& request)
{
    Call call;
    call.httpMethod = request.method;
    call.path = request.path;
    call.headers = request.headers;
    // The dummy scheme and host let QUrl separate the path from the query.
    const QUrl url(QString::fromUtf8("http://fake" + request.path));
    LocalHttpServer::Reply reply;
    if (url.path() == QLatin1String("/restserver.php") && request.method == "POST") {
        const QByteArray type = request.headers.value("content-type");
        QByteArray boundary;
        const qsizetype at = type.indexOf("boundary=");
        if (type.startsWith("multipart/form-data") && at >= 0) {
            // 9 is the length of "boundary=". The value runs up to the next semicolon and loses
            // its surrounding quotes, so boundary="xyz"; charset=utf-8 gives xyz. Without a
            // boundary it stays empty and parsing fails.
            boundary = type.mid(at + 9).split(';').value(0).trimmed();
            if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
                boundary = boundary.mid(1, boundary.size() - 2);
        }
        const auto params = parseMultipart(request.body, boundary, &call.files);
        if (!params) {
            // Transport-level refusals are recorded with errorCode -1, which keeps them apart from
            // the interface's own error codes.
            reply = {400, "text/plain", "malformed multipart body", {}, 0, false};
            call.errorCode = -1;
        } else {
            call.params = *params;
            reply = answerRest(call);
        }
    } else if (url.path() == sessionProxyPath() && request.method == "GET") {
        const QUrlQuery query(url);
        // Query items are fully decoded, and a repeated name keeps its last value.
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
            call.params.insert(name, value);
        reply = answerProxy(call);
    } else {
        reply = {404, "text/plain", "not found", {}, 0, false};
        call.errorCode = -1;
    }
    // Each request is recorded, rejected ones included, before observers are told about it.
    m_calls.append(call);
    emit callReceived(call);
    return reply;
}

LocalHttpServer::Reply FakeSocialNetwork::answerRest(Call& call)
{
    const QMap<QString, QString>& p = call.params;
    const QString method = p.value(QStringLiteral("method"));
    // The key is checked first, so a wrong key is reported even when the session or signature is
    // also wrong.
    if (p.value(QStringLiteral("api_key")) != m_apiKey)
        return errorReply(call, kInvalidApiKey, QStringLiteral("Invalid API key"));
    // These two methods need no session and are signed with the application secret. createToken
    // passes the signature check and then gets "Unknown method".
    const bool special = method == QLatin1String("facebook.auth.getSession") ||
                         method == QLatin1String("facebook.auth.createToken");
    Account account;
    QString secret = m_appSecret;
    if (!special) {
        const QString sessionKey = p.value(QStringLiteral("session_key"));
        if (!m_sessions.contains(sessionKey))
            return errorReply(call, kInvalidSession,
                              QStringLiteral("Session key invalid or no longer valid"));
        account = m_sessions.value(sessionKey);
        // With ss=1 the call must be signed with the session's secret instead of the
        // application's.
        if (p.value(QStringLiteral("ss")) == QLatin1String("1"))
            secret = account.sessionSecret;
    }
    // The hex comparison is case-sensitive, so an uppercase signature fails.
    if (p.value(QStringLiteral("sig")) != signatureOf(p, secret))
        return errorReply(call, kIncorrectSignature, QStringLiteral("Incorrect signature"));
    if (method == QLatin1String("facebook.auth.getSession")) {
        const QString token = p.value(QStringLiteral("auth_token"));
        if (!m_tokens.contains(token))
            return errorReply(call, kInvalidParameter, QStringLiteral("Invalid parameter"));
        const Account found = m_tokens.value(token);
        const bool withSecret =
            p.value(QStringLiteral("generate_session_secret")) == QLatin1String("1");
        // Exchanging the token makes its session key valid. The token stays registered, so it can
        // be exchanged again.
        m_sessions.insert(found.sessionKey, found);
        return xmlReply(sessionDocument(found, withSecret));
    }
    if (method == QLatin1String("facebook.friends.get")) {
        bool ok = false;
        const qint64 callId = p.value(QStringLiteral("call_id")).toLongLong(&ok);
        // call_id must parse and be greater than the last one accepted for this session, which
        // starts at 0, so the first one must be positive. Sending 5 and then 5 again gives error
        // 103, and a rejected id does not move the mark.
        if (!ok || callId <= m_lastCallIds.value(account.sessionKey, 0))
            return errorReply(
                call, kCallIdNotGreater,
                QStringLiteral("The call_id is not greater than the previous call_id"));
        m_lastCallIds.insert(account.sessionKey, callId);
        return xmlReply(friendsDocument(account));
    }
    return errorReply(call, kUnknownMethod, QStringLiteral("Unknown method"));
}

LocalHttpServer::Reply FakeSocialNetwork::answerProxy(Call& call)
{
    // The proxy checks neither the API key nor a signature, only the token.
    const QString token = call.params.value(QStringLiteral("auth_token"));
    if (!m_tokens.contains(token))
        return errorReply(call, kInvalidParameter, QStringLiteral("Invalid parameter"));
    const Account found = m_tokens.value(token);
    m_sessions.insert(found.sessionKey, found);
    const bool withSecret =
        call.params.value(QStringLiteral("generate_session_secret")) == QLatin1String("1");
    return xmlReply(sessionDocument(found, withSecret));
}

QByteArray FakeSocialNetwork::sessionDocument(const Account& account, bool withSecret) const
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    startDocument(xml, QStringLiteral("auth_getSession_response"));
    xml.writeTextElement(QStringLiteral("session_key"), account.sessionKey);
    xml.writeTextElement(QStringLiteral("uid"), QString::number(account.uid));
    xml.writeTextElement(QStringLiteral("expires"), QString::number(account.expires));
    if (withSecret)
        xml.writeTextElement(QStringLiteral("secret"), account.sessionSecret);
    xml.writeEndDocument();
    return out;
}

QByteArray FakeSocialNetwork::friendsDocument(const Account& account) const
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    startDocument(xml, QStringLiteral("friends_get_response"));
    // The root element carries list="true", and each friend becomes one uid child.
    xml.writeAttribute(QStringLiteral("list"), QStringLiteral("true"));
    for (quint64 uid : account.friends)
        xml.writeTextElement(QStringLiteral("uid"), QString::number(uid));
    xml.writeEndDocument();
    return out;
}

LocalHttpServer::Reply FakeSocialNetwork::errorReply(Call& call, int code,
                                                     const QString& message) const
{
    // Setting the code on the call carries it into the Call that handle records and emits.
    call.errorCode = code;
    QByteArray out;
    QXmlStreamWriter xml(&out);
    startDocument(xml, QStringLiteral("error_response"));
    xml.writeTextElement(QStringLiteral("error_code"), QString::number(code));
    xml.writeTextElement(QStringLiteral("error_msg"), message);
    xml.writeStartElement(QStringLiteral("request_args"));
    xml.writeAttribute(QStringLiteral("list"), QStringLiteral("true"));
    // The echoed arguments come out in QMap key order, not in the order they were sent.
    for (auto it = call.params.cbegin(); it != call.params.cend(); ++it) {
        xml.writeStartElement(QStringLiteral("arg"));
        xml.writeTextElement(QStringLiteral("key"), it.key());
        xml.writeTextElement(QStringLiteral("value"), it.value());
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return xmlReply(out);
}
