#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <optional>

// How much one user can make the social network's store keep.
struct SocialStoreLimits {
    int tokensPerUser = 10;
    int sessionsPerUser = 20;
    int postsPerUser = 1000;
};

// What the reference social network keeps: accounts with salted password hashes, friendships,
// single-use login tokens, sessions, granted permissions and wall posts, in one SQLite file
// (or in memory). The schema is created and upgraded here. Main thread only.
class SocialStore {
public:
    struct Account {
        quint64 uid = 0;
        QString email;
        QString name;
    };
    struct Session {
        QString sessionKey;
        quint64 uid = 0;
        QString apiKey;
        QString secret;
        qint64 expires = 0; // seconds since 1970; 0 for a session that does not expire
        qint64 lastCallId = 0;
    };
    struct Post {
        qint64 id = 0;
        quint64 uid = 0;
        QString targetId;
        QString message;
        QString attachment;
        QString actionLinks;
        qint64 created = 0;
    };
    using Limits = SocialStoreLimits;

    static constexpr int kSchemaVersion = 1;
    static constexpr int kPasswordIterations = 20000;

    // path empty: a database in memory. now: seconds since 1970.
    SocialStore(const QString& path, std::function<qint64()> now, Limits limits = {});
    ~SocialStore();
    SocialStore(const SocialStore&) = delete;
    SocialStore& operator=(const SocialStore&) = delete;

    // False (with error()) when the file cannot be opened or was written by a newer schema.
    bool open();
    QString error() const { return m_error; }
    int schemaVersion();

    // Adds or replaces an account; the password is stored as a salted PBKDF2 hash.
    bool putAccount(const Account& account, const QString& password);
    bool addFriendship(quint64 a, quint64 b);
    int accountCount();
    std::optional<Account> account(quint64 uid);
    // The account whose e-mail (any letter case) and password match.
    std::optional<Account> authenticate(const QString& email, const QString& password);
    QList<quint64> friendsOf(quint64 uid);

    // A new single-use token for uid, valid for lifetime seconds.
    QString issueToken(quint64 uid, const QString& apiKey, qint64 lifetime);
    // Uses the token up; nothing when it is unknown, spent, expired or of another application.
    std::optional<quint64> redeemToken(const QString& token, const QString& apiKey);

    // expires 0: the session does not expire.
    Session createSession(quint64 uid, const QString& apiKey, qint64 expires);
    // A session that exists and has not expired.
    std::optional<Session> session(const QString& sessionKey);
    bool setLastCallId(const QString& sessionKey, qint64 callId);

    bool grantPermission(quint64 uid, const QString& apiKey, const QString& permission);
    bool hasPermission(quint64 uid, const QString& apiKey, const QString& permission);

    std::optional<qint64> addPost(const Post& post);
    // Newest first; uid 0 for every user's.
    QList<Post> posts(quint64 uid = 0, int limit = 100);

    static QByteArray hashPassword(const QString& password, const QByteArray& salt, int iterations);
    static QString randomHex(int bytes);

private:
    bool migrate();
    bool exec(const QString& statement);
    qint64 now() const { return m_now(); }

    QString m_connection;
    QString m_path;
    std::function<qint64()> m_now;
    Limits m_limits;
    QString m_error;
};
