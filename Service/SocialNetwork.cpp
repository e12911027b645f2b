/*
 * Serves a small social network over QHttpServer for a client to log in, grant permissions and
 * post. Its parts are an XML REST endpoint checked by API key, session and MD5 signature, a proxy
 * that turns a login token into a session without the client holding the secret, HTML pages for
 * login, permission and feed prompts, and a loopback-only JSON list of posts. All state lives in a
 * SocialStore made in the constructor and opened by open(). fromOptions() builds an instance from
 * command-line options and seeds accounts from a file or demo data. A login hands the client a
 * token by redirect, exchangeToken() turns it into a session, and the session key then
 * authenticates REST calls and later pages.
 */
#include "SocialNetwork.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QXmlStreamWriter>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSocial, "quindle.service.social")

namespace {
using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponse::StatusCode;

const QString kNetworkName = QStringLiteral("Quindle Social");
// Declared as the default namespace on the root of every XML reply.
const QString kXmlNamespace = QStringLiteral("http://api.facebook.com/1.0/");
// A user who granted this permission to the API key gets sessions from exchangeToken() that never
// expire (expires 0).
const QString kOfflineAccess = QStringLiteral("offline_access");

QHttpServerResponse xmlResponse(const QByteArray& document)
{
    return QHttpServerResponse(QByteArrayLiteral("text/xml; charset=utf-8"), document);
}

// A 302 with no body. no-store keeps a Location that may carry an auth_token out of caches.
QHttpServerResponse redirect(const QString& location)
{
    QHttpServerResponse response(QByteArrayLiteral("text/html; charset=utf-8"), QByteArray(),
                                 Status::Found);
    response.setHeader(QByteArrayLiteral("Location"), location.toUtf8());
    response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    return response;
}

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// Every page of the network: small, for a phone-sized dialog.
QHttpServerResponse page(const QString& title, const QString& body, Status status = Status::Ok)
{
    const QString html =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\"><title>") +
        esc(title) +
        QStringLiteral(
            "</title><style>body{font-family:sans-serif;margin:0;background:#f2f3f7;color:#1c1e21}"
            "header{background:#3b5b98;color:#fff;padding:8px 12px;font-weight:bold}"
            "main{padding:12px}label{display:block;margin-top:8px;font-size:14px}"
            "input[type=text],input[type=email],input[type=password],textarea{width:100%;"
            "box-sizing:border-box;padding:6px;font-size:15px;border:1px solid #a8b3cf}"
            "input,button,textarea{font-family:inherit}"
            "button{margin-top:12px;margin-right:8px;padding:6px 14px;font-size:15px}"
            ".primary{background:#3b5b98;color:#fff;border:1px solid #2a4480}"
            ".error{color:#b00020;font-size:14px}.card{background:#fff;border:1px solid #d0d5e2;"
            "padding:8px;margin:8px 0}.card img{max-width:80px;float:left;margin-right:8px}"
            ".caption{font-size:13px;color:#555}</style></head><body><header>") +
        esc(kNetworkName) + QStringLiteral("</header><main>") + body +
        QStringLiteral("</main></body></html>\n");
    return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), html.toUtf8(),
                               status);
}

QString hidden(const QString& name, const QString& value)
{
    // Name and value are both escaped, so a value containing quotes cannot end the attribute.
    return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
        .arg(esc(name), esc(value));
}

// Fields of a form post (urlencoded or multipart) and of the query, the body winning.
QMap<QString, QString> formFields(const QHttpServerRequest& request, bool* malformed = nullptr)
{
    QMap<QString, QString> fields;
    for (const auto& [name, value] : request.query().queryItems(QUrl::FullyDecoded))
        fields.insert(name, value);
    if (request.method() != Method::Post)
        return fields;
    const QByteArray type = request.value(QByteArrayLiteral("Content-Type"));
    const QByteArray boundary = MultipartForm::boundaryOf(type);
    // When boundaryOf() finds no boundary, the body is read as urlencoded.
    if (!boundary.isEmpty()) {
        const auto form = MultipartForm::parse(request.body(), boundary);
        if (!form) {
            if (malformed)
                *malformed = true;
            return fields;
        }
        for (auto it = form->fields.cbegin(); it != form->fields.cend(); ++it)
            fields.insert(it.key(), it.value());
    } else {
        // In a form body "+" stands for a space; "%2B" is a plus sign.
        QString body = QString::fromUtf8(request.body());
        body.replace(QLatin1Char('+'), QLatin1Char(' '));
        const QUrlQuery query(body);
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
            fields.insert(name, value);
    }
    return fields;
}

QString withQueryItem(const QString& url, const QString& name, const QString& value)
{
    // Example: "/social/x?a=1" gets "&auth_token=T" added, and a URL without '?' gets
    // "?auth_token=T". Only the value is percent-encoded.
    const QString separator =
        url.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
    return url + separator + name + QLatin1Char('=') +
           QString::fromLatin1(QUrl::toPercentEncoding(value));
}

void startDocument(QXmlStreamWriter& xml, const QString& root)
{
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(root);
    xml.writeAttribute(QStringLiteral("xmlns"), kXmlNamespace);
}
} // namespace

SocialNetwork::SocialNetwork(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    // A caller-supplied clock is kept; otherwise now() is the wall clock in seconds.
    if (!m_config.now)
        m_config.now = [] { return QDateTime::currentSecsSinceEpoch(); };
    // Trailing slashes are dropped so routes and return checks can append "/..." to the prefix:
    // "/social/" becomes "/social" and "/" becomes "", which serves from the root.
    while (m_config.prefix.endsWith(QLatin1Char('/')))
        m_config.prefix.chop(1);
    // The store is given the same clock as now().
    m_store = std::make_unique<SocialStore>(m_config.databasePath, m_config.now, m_config.limits);
}

SocialNetwork::~SocialNetwork() = default;

qint64 SocialNetwork::now() const
{
    return m_config.now();
}

bool SocialNetwork::open()
{
    // An empty database path skips creating a directory.
    if (!m_config.databasePath.isEmpty())
        QDir().mkpath(QFileInfo(m_config.databasePath).absolutePath());
    if (!m_store->open()) {
        m_error = m_store->error();
        return false;
    }
    return true;
}

// Three fixed accounts. The friendships added in addDemoAccountsIfEmpty() refer to their uids.
QList<SocialNetwork::DemoAccount> SocialNetwork::demoAccounts()
{
    return {
        {100001, QStringLiteral("alice@example.org"), QStringLiteral("Alice Lind"),
         QStringLiteral("alice-talks")},
        {100002, QStringLiteral("bruno@example.org"), QStringLiteral("Bruno Berg"),
         QStringLiteral("bruno-talks")},
        {100003, QStringLiteral("chloe@example.org"), QStringLiteral("Chloe Dahl"),
         QStringLiteral("chloe-talks")},
    };
}

void SocialNetwork::addDemoAccountsIfEmpty()
{
    // Runs only when the account table is empty, so existing data is left alone. The demo
    // friendships are added only together with the demo accounts.
    if (m_store->accountCount() > 0)
        return;
    for (const DemoAccount& a : demoAccounts())
        m_store->putAccount({a.uid, a.email, a.name}, a.password);
    // Alice knows both others; Bruno and Chloe do not know each other.
    m_store->addFriendship(100001, 100002);
    m_store->addFriendship(100001, 100003);
}

bool SocialNetwork::importAccounts(const QJsonDocument& document, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    if (!document.isObject())
        return fail(QStringLiteral("the accounts file must hold a JSON object"));
    const QJsonObject root = document.object();
    int added = 0;
    // A missing "accounts" array reads as empty, so a file with only friendships is accepted.
    // Entries go to the store one at a time, so a failure at entry 3 comes after entries 1 and 2
    // were already passed to putAccount().
    for (const QJsonValue& value : root.value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject o = value.toObject();
        const qint64 uid = o.value(QStringLiteral("uid")).toInteger();
        const QString email = o.value(QStringLiteral("email")).toString().trimmed();
        const QString password = o.value(QStringLiteral("password")).toString();
        QString name = o.value(QStringLiteral("name")).toString();
        // Entries in messages count from 1; added + 1 is the position of the entry being checked.
        if (uid <= 0 || email.isEmpty() || password.isEmpty() || email.size() > kMaxFieldLength ||
            password.size() > kMaxFieldLength)
            return fail(QStringLiteral("account %1: needs a positive uid, an e-mail and a "
                                       "password")
                            .arg(added + 1));
        if (name.isEmpty())
            name = email;
        if (!m_store->putAccount({quint64(uid), email, name}, password))
            return fail(QStringLiteral("account %1 (%2) could not be stored: %3")
                            .arg(added + 1)
                            .arg(email, m_store->error()));
        ++added;
    }
    for (const QJsonValue& value : root.value(QStringLiteral("friendships")).toArray()) {
        const QJsonArray pair = value.toArray();
        // A friendship is a two-element array of positive uids, and the store's addFriendship()
        // must also accept the pair.
        const qint64 a = pair.at(0).toInteger();
        const qint64 b = pair.at(1).toInteger();
        if (pair.size() != 2 || a <= 0 || b <= 0 || !m_store->addFriendship(quint64(a), quint64(b)))
            return fail(
                QStringLiteral("friendship [%1, %2]: both must be known accounts").arg(a).arg(b));
    }
    return true;
}

bool SocialNetwork::importAccountsFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }
    return importAccounts(document, error);
}

QList<QCommandLineOption> SocialNetwork::options()
{
    // These are the options this class declares. data-dir, which fromOptions() also reads, is not
    // among them.
    return {{QStringLiteral("social-accounts"),
             QStringLiteral("Import social-network accounts and friendships from a JSON file."),
             QStringLiteral("FILE")},
            {QStringLiteral("no-social"), QStringLiteral("Do not serve the social network.")}};
}

std::unique_ptr<SocialNetwork> SocialNetwork::fromOptions(const QCommandLineParser& parser,
                                                          QString* error)
{
    // Returning nullptr with *error untouched means the network is switched off; nullptr with
    // *error set means it failed to start.
    if (parser.isSet(QStringLiteral("no-social")))
        return nullptr;
    Config config;
    QString dir = parser.value(QStringLiteral("data-dir"));
    // Without data-dir the database goes in the platform's per-application data directory.
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    config.databasePath = QDir(dir).filePath(QStringLiteral("social.sqlite"));
    auto network = std::make_unique<SocialNetwork>(config);
    if (!network->open()) {
        *error = QStringLiteral("social network database %1: %2")
                     .arg(config.databasePath, network->error());
        return nullptr;
    }
    const QString accounts = parser.value(QStringLiteral("social-accounts"));
    // A named accounts file is imported on every start, even into a non-empty store. Demo accounts
    // are considered only when no file is named.
    if (!accounts.isEmpty()) {
        if (!network->importAccountsFile(accounts, error))
            return nullptr;
    } else {
        network->addDemoAccountsIfEmpty();
    }
    return network;
}

void SocialNetwork::addRoutes(QHttpServer& server)
{
    const QString p = m_config.prefix;
    const auto getOrPost = Method::Get | Method::Post;
    // Every route hangs off the prefix; with prefix "/social" the login page is at
    // "/social/login.php".
    server.route(p + QStringLiteral("/restserver.php"), Method::Post,
                 [this](const QHttpServerRequest& r) { return rest(r); });
    server.route(p + QStringLiteral("/session_proxy"), Method::Get,
                 [this](const QHttpServerRequest& r) { return sessionProxy(r); });
    server.route(p + QStringLiteral("/login.php"), getOrPost,
                 [this](const QHttpServerRequest& r) { return loginPage(r); });
    server.route(p + QStringLiteral("/connect/prompt_permission.php"), getOrPost,
                 [this](const QHttpServerRequest& r) { return permissionPage(r); });
    server.route(p + QStringLiteral("/connect/prompt_feed.php"), getOrPost,
                 [this](const QHttpServerRequest& r) { return feedPage(r); });
    server.route(p + QStringLiteral("/admin/posts"), Method::Get,
                 [this](const QHttpServerRequest& r) { return adminPosts(r); });
}

QString SocialNetwork::signatureOf(const QMap<QString, QString>& params, const QString& secret)
{
    // Example: params {b: 2, A: 1, sig: x} with secret S give the MD5 of "A=1b=2S". Names are
    // sorted ignoring case, sig is left out, and pairs are joined with no separator.
    QList<QString> names;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (it.key() != QLatin1String("sig"))
            names << it.key();
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QByteArray text;
    for (const QString& name : names)
        text += name.toUtf8() + '=' + params.value(name).toUtf8();
    text += secret.toUtf8();
    // The result is 32 lowercase hex digits and compared as text with the sig parameter.
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

namespace {
SocialNetwork::Call callOf(const QHttpServerRequest& request)
{
    SocialNetwork::Call call;
    // Any method other than POST is recorded as GET.
    call.httpMethod =
        request.method() == Method::Post ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET");
    // Keeps the path and query as sent, without scheme and host.
    call.path = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    // Header names are lowercased, so lookups in call.headers need not care about case.
    for (const auto& [name, value] : request.headers())
        call.headers.insert(name.toLower(), value);
    return call;
}
} // namespace

QHttpServerResponse SocialNetwork::rest(const QHttpServerRequest& request)
{
    // If MultipartForm::parse() gives no result, the call is reported with errorCode -1 and
    // answered 400 in plain text.
    Call call = callOf(request);
    const QByteArray boundary = MultipartForm::boundaryOf(request.value("Content-Type"));
    const auto form = MultipartForm::parse(request.body(), boundary);
    if (!form) {
        call.errorCode = -1;
        emit callReceived(call);
        return QHttpServerResponse(QByteArrayLiteral("text/plain"),
                                   QByteArrayLiteral("malformed multipart body\n"),
                                   Status::BadRequest);
    }
    call.params = form->fields;
    call.files = form->files;
    // answerRest() sets call.errorCode on failure, so the signal is emitted after it to carry the
    // outcome. The HTTP status is 200 even for an error document.
    const QByteArray document = answerRest(call);
    emit callReceived(call);
    return xmlResponse(document);
}

std::variant<SocialStore::Session, int> SocialNetwork::exchangeToken(const QString& token,
                                                                     const QString& apiKey)
{
    // A token that yields no user maps to kInvalidParameter.
    const std::optional<quint64> uid = m_store->redeemToken(token, apiKey);
    if (!uid)
        return kInvalidParameter;
    // Example: with now 1000 and a sessionLifetime of 3600, the session expires at 4600. With
    // offline_access granted, expires is 0.
    const qint64 expires =
        m_store->hasPermission(*uid, apiKey, kOfflineAccess) ? 0 : now() + m_config.sessionLifetime;
    const SocialStore::Session session = m_store->createSession(*uid, apiKey, expires);
    qCInfo(lcSocial) << "session for user" << *uid;
    return session;
}

QByteArray SocialNetwork::answerRest(Call& call)
{
    // Checks run in a fixed order: API key, session, signature, then method. The first one that
    // fails decides the error code, so a call with both a bad key and a bad signature reports the
    // key.
    const QMap<QString, QString>& p = call.params;
    const QString method = p.value(QStringLiteral("method"));
    const QString apiKey = p.value(QStringLiteral("api_key"));
    if (apiKey != m_config.apiKey)
        return errorDocument(call, kInvalidApiKey, QStringLiteral("Invalid API key"));
    // These two methods need no session_key, and their signature uses the application secret.
    const bool special = method == QLatin1String("facebook.auth.getSession") ||
                         method == QLatin1String("facebook.auth.createToken");
    std::optional<SocialStore::Session> session;
    QString secret = m_config.apiSecret;
    if (!special) {
        session = m_store->session(p.value(QStringLiteral("session_key")));
        if (!session || session->apiKey != apiKey)
            return errorDocument(call, kInvalidSession,
                                 QStringLiteral("Session key invalid or no longer valid"));
        // With ss=1 the call is signed with the session's own secret instead of the application's.
        if (p.value(QStringLiteral("ss")) == QLatin1String("1"))
            secret = session->secret;
    }
    // A missing sig compares as empty and never matches the 32-digit signature.
    if (p.value(QStringLiteral("sig")) != signatureOf(p, secret))
        return errorDocument(call, kIncorrectSignature, QStringLiteral("Incorrect signature"));
    if (method == QLatin1String("facebook.auth.getSession")) {
        const auto exchanged = exchangeToken(p.value(QStringLiteral("auth_token")), apiKey);
        if (const int* code = std::get_if<int>(&exchanged))
            return errorDocument(call, *code, QStringLiteral("Invalid parameter"));
        // The session secret is returned only when the caller asks for it with
        // generate_session_secret=1.
        const bool withSecret =
            p.value(QStringLiteral("generate_session_secret")) == QLatin1String("1");
        return sessionDocument(std::get<SocialStore::Session>(exchanged), withSecret);
    }
    if (method == QLatin1String("facebook.friends.get")) {
        bool ok = false;
        // call_id must parse as an integer and be accepted by setLastCallId(). A refusal is
        // reported as a call_id not greater than the previous one. session is set here, since
        // friends.get is not one of the two methods that skip the session check.
        const qint64 callId = p.value(QStringLiteral("call_id")).toLongLong(&ok);
        if (!ok || !m_store->setLastCallId(session->sessionKey, callId))
            return errorDocument(
                call, kCallIdNotGreater,
                QStringLiteral("The call_id is not greater than the previous call_id"));
        QByteArray out;
        QXmlStreamWriter xml(&out);
        startDocument(xml, QStringLiteral("friends_get_response"));
        xml.writeAttribute(QStringLiteral("list"), QStringLiteral("true"));
        for (quint64 uid : m_store->friendsOf(session->uid))
            xml.writeTextElement(QStringLiteral("uid"), QString::number(uid));
        xml.writeEndDocument();
        return out;
    }
    return errorDocument(call, kUnknownMethod, QStringLiteral("Unknown method"));
}

QHttpServerResponse SocialNetwork::sessionProxy(const QHttpServerRequest& request)
{
    // The application's own server: it holds the secret, so the client needs none.
    Call call = callOf(request);
    // Only query items are read. No signature is checked, and the configured API key is always
    // used for the exchange.
    for (const auto& [name, value] : request.query().queryItems(QUrl::FullyDecoded))
        call.params.insert(name, value);
    QByteArray document;
    const auto exchanged =
        exchangeToken(call.params.value(QStringLiteral("auth_token")), m_config.apiKey);
    if (const int* code = std::get_if<int>(&exchanged)) {
        document = errorDocument(call, *code, QStringLiteral("Invalid parameter"));
    } else {
        const bool withSecret =
            call.params.value(QStringLiteral("generate_session_secret")) == QLatin1String("1");
        document = sessionDocument(std::get<SocialStore::Session>(exchanged), withSecret);
    }
    emit callReceived(call);
    // Answered 200 whether the document is a session or an error.
    return xmlResponse(document);
}

QByteArray SocialNetwork::sessionDocument(const SocialStore::Session& session,
                                          bool withSecret) const
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    startDocument(xml, QStringLiteral("auth_getSession_response"));
    xml.writeTextElement(QStringLiteral("session_key"), session.sessionKey);
    xml.writeTextElement(QStringLiteral("uid"), QString::number(session.uid));
    // 0 for a session that does not expire.
    xml.writeTextElement(QStringLiteral("expires"), QString::number(session.expires));
    if (withSecret)
        xml.writeTextElement(QStringLiteral("secret"), session.secret);
    xml.writeEndDocument();
    return out;
}

QByteArray SocialNetwork::errorDocument(Call& call, int code, const QString& message) const
{
    // Records the code on the call, which is why call is not const. The request's parameters are
    // echoed back under request_args in key order.
    call.errorCode = code;
    QByteArray out;
    QXmlStreamWriter xml(&out);
    startDocument(xml, QStringLiteral("error_response"));
    xml.writeTextElement(QStringLiteral("error_code"), QString::number(code));
    xml.writeTextElement(QStringLiteral("error_msg"), message);
    xml.writeStartElement(QStringLiteral("request_args"));
    xml.writeAttribute(QStringLiteral("list"), QStringLiteral("true"));
    for (auto it = call.params.cbegin(); it != call.params.cend(); ++it) {
        xml.writeStartElement(QStringLiteral("arg"));
        xml.writeTextElement(QStringLiteral("key"), it.key());
        xml.writeTextElement(QStringLiteral("value"), it.value());
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

// Pages return only to the client (its callback scheme) or to this network's own pages, never
// to a site an attacker names.
bool SocialNetwork::isAllowedReturn(const QString& url) const
{
    if (url.isEmpty() || url.size() > kMaxFieldLength)
        return false;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    if (parsed.scheme() == QLatin1String("fbconnect"))
        return true;
    return parsed.isRelative() && parsed.host().isEmpty() &&
           parsed.path().startsWith(m_config.prefix + QLatin1Char('/'));
}

namespace {
// Returns the first field, in key order, whose value is longer than its limit; an empty string
// means every field fits.
QString tooLong(const QMap<QString, QString>& fields, const QStringList& longFields, int maxField,
                int maxLong)
{
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const int limit = longFields.contains(it.key()) ? maxLong : maxField;
        if (it.value().size() > limit)
            return it.key();
    }
    return {};
}

// Always status 400, with the message escaped.
QHttpServerResponse errorPage(const QString& message)
{
    return page(QStringLiteral("Error"),
                QStringLiteral("<p class=\"error\" id=\"error\">") + esc(message) +
                    QStringLiteral("</p>"),
                Status::BadRequest);
}
} // namespace

QHttpServerResponse SocialNetwork::loginPage(const QHttpServerRequest& request)
{
    bool malformed = false;
    const QMap<QString, QString> f = formFields(request, &malformed);
    // Every field, from the query or the body, must fit kMaxFieldLength. An overlong field is
    // refused like an unreadable body.
    if (malformed || !tooLong(f, {}, kMaxFieldLength, kMaxFieldLength).isEmpty())
        return errorPage(QStringLiteral("The request could not be read."));
    const QString apiKey = f.value(QStringLiteral("api_key"));
    const QString next = f.value(QStringLiteral("next"));
    if (apiKey != m_config.apiKey)
        return errorPage(QStringLiteral("Invalid API key."));
    // next is checked before any login is tried, for GET and POST alike.
    if (!isAllowedReturn(next))
        return errorPage(QStringLiteral("Invalid next page."));
    const QString email = f.value(QStringLiteral("email")).trimmed();
    QString message;
    // GET only shows the form. POST tries the login and, on failure, shows the form again with the
    // message and the e-mail kept.
    if (request.method() == Method::Post) {
        if (const auto account = m_store->authenticate(email, f.value(QStringLiteral("pass")))) {
            // The token reaches the client as auth_token on next; an empty token means none could
            // be issued.
            const QString token = m_store->issueToken(account->uid, apiKey, m_config.tokenLifetime);
            if (!token.isEmpty()) {
                qCInfo(lcSocial) << "user" << account->uid << "logged in";
                return redirect(withQueryItem(next, QStringLiteral("auth_token"), token));
            }
            message = QStringLiteral("The login could not be completed. Try again.");
        } else {
            // The same message for an unknown e-mail and a wrong password.
            message = QStringLiteral("Incorrect e-mail address or password.");
        }
    }
    const QString action = m_config.prefix + QStringLiteral("/login.php");
    QString body = QStringLiteral("<h3>Log in to use your %1 account with Quindle.</h3>")
                       .arg(esc(kNetworkName));
    if (!message.isEmpty())
        body += QStringLiteral("<p class=\"error\" id=\"error\">") + esc(message) +
                QStringLiteral("</p>");
    // The password is never written back into the form.
    body += QStringLiteral("<form id=\"login_form\" method=\"post\" action=\"") + esc(action) +
            QStringLiteral("\">") + hidden(QStringLiteral("api_key"), apiKey) +
            hidden(QStringLiteral("next"), next) +
            hidden(QStringLiteral("fbconnect"), f.value(QStringLiteral("fbconnect"))) +
            QStringLiteral("<label for=\"email\">E-mail</label>"
                           "<input type=\"email\" id=\"email\" name=\"email\" value=\"") +
            esc(email) +
            QStringLiteral("\" autocomplete=\"username\">"
                           "<label for=\"pass\">Password</label>"
                           "<input type=\"password\" id=\"pass\" name=\"pass\" "
                           "autocomplete=\"current-password\">"
                           "<button type=\"submit\" class=\"primary\" id=\"login\">Log in"
                           "</button></form>");
    return page(QStringLiteral("Log in | ") + kNetworkName, body);
}

QHttpServerResponse SocialNetwork::permissionPage(const QHttpServerRequest& request)
{
    bool malformed = false;
    const QMap<QString, QString> f = formFields(request, &malformed);
    if (malformed || !tooLong(f, {}, kMaxFieldLength, kMaxFieldLength).isEmpty())
        return errorPage(QStringLiteral("The request could not be read."));
    const QString apiKey = f.value(QStringLiteral("api_key"));
    const QString next = f.value(QStringLiteral("next"));
    const QString cancel = f.value(QStringLiteral("cancel"));
    const QString permission = f.value(QStringLiteral("ext_perm"));
    // A permission name is 1 to 64 lowercase letters or underscores, such as offline_access.
    // Anything else is refused before the session is looked up.
    static const QRegularExpression permissionName(QStringLiteral("^[a-z_]{1,64}$"));
    if (apiKey != m_config.apiKey)
        return errorPage(QStringLiteral("Invalid API key."));
    // Both the next and cancel destinations must pass isAllowedReturn().
    if (!isAllowedReturn(next) || !isAllowedReturn(cancel))
        return errorPage(QStringLiteral("Invalid next page."));
    if (!permissionName.match(permission).hasMatch())
        return errorPage(QStringLiteral("Unknown permission."));
    const auto session = m_store->session(f.value(QStringLiteral("session_key")));
    if (!session || session->apiKey != apiKey)
        return errorPage(QStringLiteral("Your session has ended. Log in again."));
    // A POST with action=allow grants the permission and goes to next. Any other action, or none,
    // goes to cancel without granting.
    if (request.method() == Method::Post) {
        if (f.value(QStringLiteral("action")) == QLatin1String("allow")) {
            m_store->grantPermission(session->uid, apiKey, permission);
            qCInfo(lcSocial) << "user" << session->uid << "granted" << permission;
            return redirect(next);
        }
        return redirect(cancel);
    }
    // A session whose account is gone shows an empty name rather than failing.
    const auto account = m_store->account(session->uid);
    const QString action = m_config.prefix + QStringLiteral("/connect/prompt_permission.php");
    const QString body =
        QStringLiteral("<h3>Allow Quindle to use this permission?</h3><p>") +
        esc(account ? account->name : QString()) +
        QStringLiteral(", Quindle asks for <b id=\"permission\">") + esc(permission) +
        QStringLiteral("</b>.</p><form method=\"post\" action=\"") + esc(action) +
        QStringLiteral("\">") + hidden(QStringLiteral("api_key"), apiKey) +
        hidden(QStringLiteral("session_key"), session->sessionKey) +
        hidden(QStringLiteral("ext_perm"), permission) + hidden(QStringLiteral("next"), next) +
        hidden(QStringLiteral("cancel"), cancel) +
        QStringLiteral("<button type=\"submit\" class=\"primary\" name=\"action\" "
                       "value=\"allow\" id=\"allow\">Allow</button>"
                       "<button type=\"submit\" name=\"action\" value=\"deny\" id=\"deny\">"
                       "Don't allow</button></form>");
    return page(QStringLiteral("Request for permission"), body);
}

QHttpServerResponse SocialNetwork::feedPage(const QHttpServerRequest& request)
{
    bool malformed = false;
    const QMap<QString, QString> f = formFields(request, &malformed);
    const QStringList longFields{QStringLiteral("attachment"), QStringLiteral("action_links"),
                                 QStringLiteral("message")};
    // attachment, action_links and message may run to kMaxPostLength; every other field is held to
    // kMaxFieldLength.
    if (malformed || !tooLong(f, longFields, kMaxFieldLength, kMaxPostLength).isEmpty())
        return errorPage(QStringLiteral("The request could not be read."));
    const QString apiKey = f.value(QStringLiteral("api_key"));
    const QString callback = f.value(QStringLiteral("callback"));
    const QString cancel = f.value(QStringLiteral("cancel"));
    if (apiKey != m_config.apiKey)
        return errorPage(QStringLiteral("Invalid API key."));
    // Both the callback and cancel destinations must pass isAllowedReturn().
    if (!isAllowedReturn(callback) || !isAllowedReturn(cancel))
        return errorPage(QStringLiteral("Invalid next page."));
    const auto session = m_store->session(f.value(QStringLiteral("session_key")));
    if (!session || session->apiKey != apiKey)
        return errorPage(QStringLiteral("Your session has ended. Log in again."));
    // action comes from the merged query and body fields, so it is honoured on GET as well as
    // POST.
    const QString action = f.value(QStringLiteral("action"));
    if (action == QLatin1String("skip"))
        return redirect(cancel);
    if (action == QLatin1String("publish")) {
        // The post is stored with the fields as sent; the attachment is parsed below only for
        // display.
        SocialStore::Post post;
        post.uid = session->uid;
        post.targetId = f.value(QStringLiteral("target_id"));
        post.message = f.value(QStringLiteral("message"));
        post.attachment = f.value(QStringLiteral("attachment"));
        post.actionLinks = f.value(QStringLiteral("action_links"));
        if (!m_store->addPost(post))
            return errorPage(QStringLiteral("The post could not be stored. Try again."));
        qCInfo(lcSocial) << "user" << session->uid << "posted to the wall";
        return redirect(callback);
    }

    // The attachment as the application sent it: a JSON object with a name, a caption and
    // images. What cannot be read as one is shown as plain text.
    const QString attachmentText = f.value(QStringLiteral("attachment"));
    // Text that is not JSON, or is a JSON array, yields an empty object and takes the plain-text
    // branch. So does "{}", which is shown as the text {}.
    const QJsonObject attachment = QJsonDocument::fromJson(attachmentText.toUtf8()).object();
    QString card;
    if (!attachment.isEmpty()) {
        // Only the first media entry's src is used; a missing key at any step gives an empty
        // string.
        const QString image = attachment.value(QStringLiteral("media"))
                                  .toArray()
                                  .at(0)
                                  .toObject()
                                  .value(QStringLiteral("src"))
                                  .toString();
        const QUrl imageUrl(image, QUrl::StrictMode);
        // Only an absolute http or https URL becomes an img. Any other src is dropped, while the
        // name and captions are still shown.
        if (imageUrl.isValid() && (imageUrl.scheme() == QLatin1String("http") ||
                                   imageUrl.scheme() == QLatin1String("https")))
            card += QStringLiteral("<img id=\"attachment_image\" alt=\"\" src=\"") + esc(image) +
                    QStringLiteral("\">");
        card += QStringLiteral("<b id=\"attachment_name\">") +
                esc(attachment.value(QStringLiteral("name")).toString()) +
                QStringLiteral("</b><div class=\"caption\" id=\"attachment_caption\">") +
                esc(attachment.value(QStringLiteral("caption")).toString()) +
                QStringLiteral("</div><div class=\"caption\">") +
                esc(attachment.value(QStringLiteral("description")).toString()) +
                QStringLiteral("</div><div style=\"clear:both\"></div>");
    } else if (!attachmentText.isEmpty()) {
        card += QStringLiteral("<div class=\"caption\" id=\"attachment_caption\">") +
                esc(attachmentText) + QStringLiteral("</div>");
    }
    // Falls back to a fixed prompt when the client sends none.
    QString prompt = f.value(QStringLiteral("user_message_prompt"));
    if (prompt.isEmpty())
        prompt = QStringLiteral("What's on your mind?");
    const QString target = m_config.prefix + QStringLiteral("/connect/prompt_feed.php");
    // The attachment goes back unchanged in a hidden field, so a publish stores what the
    // application sent rather than the rendered card.
    QString body = QStringLiteral("<form method=\"post\" action=\"") + esc(target) +
                   QStringLiteral("\">") + hidden(QStringLiteral("api_key"), apiKey) +
                   hidden(QStringLiteral("session_key"), session->sessionKey) +
                   hidden(QStringLiteral("callback"), callback) +
                   hidden(QStringLiteral("cancel"), cancel) +
                   hidden(QStringLiteral("attachment"), attachmentText) +
                   hidden(QStringLiteral("action_links"), f.value(QStringLiteral("action_links"))) +
                   hidden(QStringLiteral("target_id"), f.value(QStringLiteral("target_id"))) +
                   QStringLiteral("<label for=\"message\">") + esc(prompt) +
                   QStringLiteral("</label><textarea id=\"message\" name=\"message\" rows=\"3\">"
                                  "</textarea>");
    if (!card.isEmpty())
        body += QStringLiteral("<div class=\"card\">") + card + QStringLiteral("</div>");
    body += QStringLiteral("<button type=\"submit\" class=\"primary\" name=\"action\" "
                           "value=\"publish\" id=\"publish\">Publish</button>"
                           "<button type=\"submit\" name=\"action\" value=\"skip\" id=\"skip\">"
                           "Skip</button></form>");
    return page(QStringLiteral("Publish to your wall"), body);
}

QHttpServerResponse SocialNetwork::adminPosts(const QHttpServerRequest& request)
{
    // Answers 403 to any client that is not loopback, before the query is read.
    if (!request.remoteAddress().isLoopback())
        return QHttpServerResponse(QByteArrayLiteral("text/plain"),
                                   QByteArrayLiteral("administration only from this machine\n"),
                                   Status::Forbidden);
    bool ok = false;
    const quint64 uid = request.query().queryItemValue(QStringLiteral("uid")).toULongLong(&ok);
    QJsonArray list;
    // A missing or non-numeric uid is passed to the store as 0, the same as uid=0.
    for (const SocialStore::Post& post : m_store->posts(ok ? uid : 0)) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), post.id);
        // Stored as qint64 because QJsonValue has no unsigned 64-bit form.
        o.insert(QStringLiteral("uid"), qint64(post.uid));
        o.insert(QStringLiteral("target_id"), post.targetId);
        o.insert(QStringLiteral("message"), post.message);
        o.insert(QStringLiteral("attachment"), post.attachment);
        o.insert(QStringLiteral("action_links"), post.actionLinks);
        o.insert(QStringLiteral("created"), post.created);
        list.append(o);
    }
    // A JSON array body with status 200.
    return QHttpServerResponse(list);
}
