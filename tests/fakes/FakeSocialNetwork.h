#pragma once

#include "LocalHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

// The social network's REST interface on loopback HTTP, for tests. It knows one application
// (key and secret), checks every call's signature with the secret that the call must use, and
// answers "facebook.auth.getSession" and "facebook.friends.get" with XML documents, anything
// else with an "error_response". Multipart bodies are read strictly: a body without its closing
// delimiter is refused with HTTP 400. A GET of the session proxy path exchanges a token like
// getSession, unsigned. Further pages (login and dialogs) can be added on server().
class FakeSocialNetwork : public QObject {
    Q_OBJECT
public:
    struct Account {
        quint64 uid = 0;
        QString sessionKey;
        QString sessionSecret; // handed out when the caller asks for one
        qint64 expires = 0;    // seconds since 1970, 0 for none
        QList<quint64> friends;
    };
    struct FilePart {
        QString filename;
        QByteArray contentType;
        QByteArray data;
    };
    struct Call {
        QByteArray httpMethod;
        QByteArray path; // with query, as sent
        QMap<QByteArray, QByteArray> headers;
        QMap<QString, QString> params;
        QList<FilePart> files;
        int errorCode = 0; // of the error document answered, 0 for a result
    };

    // Error codes of the interface.
    static constexpr int kUnknownMethod = 3;
    static constexpr int kInvalidParameter = 100;
    static constexpr int kInvalidApiKey = 101;
    static constexpr int kInvalidSession = 102;
    static constexpr int kCallIdNotGreater = 103;
    static constexpr int kIncorrectSignature = 104;

    FakeSocialNetwork(const QString& apiKey, const QString& appSecret, QObject* parent = nullptr);

    bool listen();
    QString host() const; // "127.0.0.1:PORT"
    QByteArray baseUrl() const { return m_server.baseUrl(); }
    LocalHttpServer& server() { return m_server; }

    // getSession exchanges token for account; the account's session key becomes valid.
    void addAuthToken(const QString& token, const Account& account);
    // Makes a session key valid without a login.
    void addAccount(const Account& account);
    QString sessionProxyPath() const { return QStringLiteral("/session_proxy"); }

    const QList<Call>& calls() const { return m_calls; }

    // Parses a multipart/form-data body; no result when it is malformed or not closed.
    static std::optional<QMap<QString, QString>> parseMultipart(const QByteArray& body,
                                                                const QByteArray& boundary,
                                                                QList<FilePart>* files = nullptr);

signals:
    void callReceived(const FakeSocialNetwork::Call& call);

private:
    LocalHttpServer::Reply handle(const LocalHttpServer::Request& request);
    LocalHttpServer::Reply answerRest(Call& call);
    LocalHttpServer::Reply answerProxy(Call& call);
    QByteArray sessionDocument(const Account& account, bool withSecret) const;
    QByteArray friendsDocument(const Account& account) const;
    LocalHttpServer::Reply errorReply(Call& call, int code, const QString& message) const;
    static QString signatureOf(const QMap<QString, QString>& params, const QString& secret);

    LocalHttpServer m_server;
    QString m_apiKey;
    QString m_appSecret;
    QMap<QString, Account> m_tokens;
    QMap<QString, Account> m_sessions;   // by session key
    QMap<QString, qint64> m_lastCallIds; // by session key
    QList<Call> m_calls;
};
