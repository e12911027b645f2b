#pragma once

#include "MultipartForm.h"
#include "SocialStore.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <variant>

class QCommandLineParser;
class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;

// The reference social network that the client's friends channel logs into: accounts and
// friendships, the login, permission and feed pages shown in the client's dialogs, the REST
// endpoint (session for a login token, friends), a session proxy, and a read-only view of the
// stored posts for administrators on this machine. Everything lives under one path prefix of
// the service's HTTP port. Main thread only.
class SocialNetwork : public QObject {
    Q_OBJECT
public:
    // The application registered with the network: the client's fixed key and secret.
    static inline const QString kDefaultApiKey = QStringLiteral("480271659301742");
    static inline const QString kDefaultApiSecret =
        QStringLiteral("9c1e7a05d3b48f26e0a17c59b2d4e836");

    // Error codes of the REST interface.
    static constexpr int kUnknownMethod = 3;
    static constexpr int kInvalidParameter = 100;
    static constexpr int kInvalidApiKey = 101;
    static constexpr int kInvalidSession = 102;
    static constexpr int kCallIdNotGreater = 103;
    static constexpr int kIncorrectSignature = 104;

    // Longest text taken from a form field; the message of a post and its attachment may be
    // longer.
    static constexpr int kMaxFieldLength = 1000;
    static constexpr int kMaxPostLength = 10000;

    struct Config {
        QString prefix = QStringLiteral("/social");
        QString apiKey = kDefaultApiKey;
        QString apiSecret = kDefaultApiSecret;
        qint64 tokenLifetime = 300;     // seconds a login token can be exchanged
        qint64 sessionLifetime = 86400; // seconds a session lasts without offline access
        QString databasePath;           // empty: kept in memory
        SocialStore::Limits limits;
        std::function<qint64()> now; // seconds since 1970; the system clock when empty
    };
    struct DemoAccount {
        quint64 uid;
        QString email;
        QString name;
        QString password;
    };
    // One request of the REST endpoint or the session proxy, as it arrived.
    struct Call {
        QByteArray httpMethod;
        QByteArray path;                      // with query
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QMap<QString, QString> params;
        QList<MultipartForm::File> files;
        int errorCode = 0; // of the error document answered; -1 for a refused request
    };

    explicit SocialNetwork(Config config, QObject* parent = nullptr);
    ~SocialNetwork() override;

    // Opens (creating or upgrading) the database; false with error() when it cannot.
    bool open();
    QString error() const { return m_error; }
    void addRoutes(QHttpServer& server);
    SocialStore& store() { return *m_store; }
    const Config& config() const { return m_config; }

    // Adds the accounts and friendships of a JSON document:
    // {"accounts": [{"uid", "email", "name", "password"}...], "friendships": [[uid, uid]...]}.
    bool importAccounts(const QJsonDocument& document, QString* error);
    bool importAccountsFile(const QString& path, QString* error);
    static QList<DemoAccount> demoAccounts();
    // The demo accounts and their friendships, when the database holds no account yet.
    void addDemoAccountsIfEmpty();

    // The service's options of the network (its database lives in the service's data-dir), and
    // the network they describe (nothing, with a message in error, when they are wrong or the
    // network is switched off).
    static QList<QCommandLineOption> options();
    static std::unique_ptr<SocialNetwork> fromOptions(const QCommandLineParser& parser,
                                                      QString* error);

    static QString signatureOf(const QMap<QString, QString>& params, const QString& secret);

signals:
    void callReceived(const SocialNetwork::Call& call);

private:
    QHttpServerResponse rest(const QHttpServerRequest& request);
    QHttpServerResponse sessionProxy(const QHttpServerRequest& request);
    QHttpServerResponse loginPage(const QHttpServerRequest& request);
    QHttpServerResponse permissionPage(const QHttpServerRequest& request);
    QHttpServerResponse feedPage(const QHttpServerRequest& request);
    QHttpServerResponse adminPosts(const QHttpServerRequest& request);

    QByteArray answerRest(Call& call);
    QByteArray sessionDocument(const SocialStore::Session& session, bool withSecret) const;
    QByteArray errorDocument(Call& call, int code, const QString& message) const;
    // A session for the holder of token, or an error code.
    std::variant<SocialStore::Session, int> exchangeToken(const QString& token,
                                                          const QString& apiKey);
    bool isAllowedReturn(const QString& url) const;
    qint64 now() const;

    Config m_config;
    std::unique_ptr<SocialStore> m_store;
    QString m_error;
};
