#include "SocialStore.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

Q_LOGGING_CATEGORY(lcStore, "quindle.service.social.store")

namespace {
// Makes each store's connection name distinct: the first store gets "social-1", the second
// "social-2". It is never decremented, so a name is not reused after its store is destroyed.
int g_connections = 0;

// An empty text, never NULL, for the NOT NULL columns.
QString text(const QString& value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// Each entry upgrades the schema by one version; entry i leads from version i to i + 1.
const QList<QStringList>& migrations()
{
    // Built once, on first use. migrate() indexes this list with every version below
    // kSchemaVersion, so it must hold at least kSchemaVersion entries.
    static const QList<QStringList> steps = {
        {
            QStringLiteral("CREATE TABLE accounts(uid INTEGER PRIMARY KEY, email TEXT NOT NULL "
                           "UNIQUE COLLATE NOCASE, name TEXT NOT NULL, salt BLOB NOT NULL, "
                           "hash BLOB NOT NULL, iterations INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE friendships(uid1 INTEGER NOT NULL, uid2 INTEGER NOT "
                           "NULL, PRIMARY KEY(uid1, uid2))"),
            QStringLiteral("CREATE TABLE tokens(token TEXT PRIMARY KEY, uid INTEGER NOT NULL, "
                           "api_key TEXT NOT NULL, expires INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE sessions(session_key TEXT PRIMARY KEY, uid INTEGER NOT "
                           "NULL, api_key TEXT NOT NULL, secret TEXT NOT NULL, expires INTEGER "
                           "NOT NULL, created INTEGER NOT NULL, last_call_id INTEGER NOT NULL "
                           "DEFAULT 0)"),
            QStringLiteral("CREATE TABLE permissions(uid INTEGER NOT NULL, api_key TEXT NOT NULL, "
                           "permission TEXT NOT NULL, PRIMARY KEY(uid, api_key, permission))"),
            QStringLiteral("CREATE TABLE posts(id INTEGER PRIMARY KEY AUTOINCREMENT, uid INTEGER "
                           "NOT NULL, target_id TEXT NOT NULL, message TEXT NOT NULL, attachment "
                           "TEXT NOT NULL, action_links TEXT NOT NULL, created INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX posts_by_user ON posts(uid, id)"),
        },
    };
    return steps;
}
} // namespace

// Only the connection name is fixed here; the connection itself is added by open().
SocialStore::SocialStore(const QString& path, std::function<qint64()> now, Limits limits)
    : m_connection(QStringLiteral("social-%1").arg(++g_connections))
    , m_path(path)
    , m_now(std::move(now))
    , m_limits(limits)
{}

SocialStore::~SocialStore()
{
    {
        // Scoped so this handle is gone before removeDatabase(), which warns when a handle to the
        // connection still exists. Passing false keeps database() from opening a closed connection
        // just to close it.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool SocialStore::open()
{
    // Registering under this store's own name lets several stores coexist. An empty path selects
    // SQLite's in-memory database, which lasts only as long as the connection.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path.isEmpty() ? QStringLiteral(":memory:") : m_path);
    if (!db.open()) {
        m_error = db.lastError().text();
        return false;
    }
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    return migrate();
}

// Runs one statement with no bound values. On failure it records and logs the driver's message and
// returns false, so callers can roll back.
bool SocialStore::exec(const QString& statement)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (!query.exec(statement)) {
        m_error = query.lastError().text();
        qCWarning(lcStore) << "statement failed:" << m_error;
        return false;
    }
    return true;
}

int SocialStore::schemaVersion()
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

bool SocialStore::migrate()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    const int version = schemaVersion();
    if (version < 0) {
        m_error = QStringLiteral("cannot read the schema version");
        return false;
    }
    if (version > kSchemaVersion) {
        m_error = QStringLiteral("the database was written by a newer service (schema %1, this "
                                 "service knows %2)")
                      .arg(version)
                      .arg(kSchemaVersion);
        return false;
    }
    // A new database reads version 0, so with kSchemaVersion 1 only step 0 runs and user_version
    // becomes 1. A database already at 1 runs no step.
    for (int v = version; v < kSchemaVersion; ++v) {
        // Each step is all or nothing.
        db.transaction();
        for (const QString& statement : migrations().at(v)) {
            if (!exec(statement)) {
                db.rollback();
                return false;
            }
        }
        // The version is written inside the same transaction as the step. A failed step therefore
        // leaves the old version, and the next open() tries that step again.
        if (!exec(QStringLiteral("PRAGMA user_version = %1").arg(v + 1))) {
            db.rollback();
            return false;
        }
        db.commit();
        qCInfo(lcStore) << "social database upgraded to schema" << v + 1;
    }
    return true;
}

// Derives 32 bytes with PBKDF2 over HMAC-SHA256. The iteration count is a parameter so a stored
// hash can be checked with the count it was made with.
QByteArray SocialStore::hashPassword(const QString& password, const QByteArray& salt,
                                     int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, 32);
}

// Each byte comes from the system generator and is hex-encoded, so the text has 2 * bytes
// characters; 16 bytes give 32 hex digits.
QString SocialStore::randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

// Refuses uid 0 and a blank e-mail. INSERT OR REPLACE replaces a row with the same uid, and
// through the UNIQUE e-mail constraint also another uid's row with the same address. A fresh salt
// is drawn on every call.
bool SocialStore::putAccount(const Account& account, const QString& password)
{
    if (account.uid == 0 || account.email.trimmed().isEmpty())
        return false;
    const QByteArray salt = QByteArray::fromHex(randomHex(16).toLatin1());
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO accounts(uid, email, name, salt, hash, "
                                 "iterations) VALUES(?, ?, ?, ?, ?, ?)"));
    query.addBindValue(qint64(account.uid));
    query.addBindValue(account.email.trimmed());
    query.addBindValue(text(account.name));
    query.addBindValue(salt);
    // The iteration count is stored beside the hash, so authenticate() rehashes with the count
    // that made it.
    query.addBindValue(hashPassword(password, salt, kPasswordIterations));
    query.addBindValue(kPasswordIterations);
    if (!query.exec()) {
        m_error = query.lastError().text();
        return false;
    }
    return true;
}

// Both accounts must exist, and a uid cannot befriend itself. Each unordered pair is stored once
// with the smaller uid first, so (5, 3) and (3, 5) are the same row. INSERT OR IGNORE lets a
// repeat succeed without adding a duplicate.
bool SocialStore::addFriendship(quint64 a, quint64 b)
{
    if (a == b || !account(a) || !account(b))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO friendships(uid1, uid2) VALUES(?, ?)"));
    query.addBindValue(qint64(std::min(a, b)));
    query.addBindValue(qint64(std::max(a, b)));
    return query.exec();
}

// Returns 0 both for an empty table and for a failed query.
int SocialStore::accountCount()
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM accounts")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

std::optional<SocialStore::Account> SocialStore::account(quint64 uid)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT email, name FROM accounts WHERE uid = ?"));
    query.addBindValue(qint64(uid));
    if (!query.exec() || !query.next())
        return std::nullopt;
    return Account{uid, query.value(0).toString(), query.value(1).toString()};
}

// The e-mail is matched through the column's NOCASE collation, which folds ASCII letters only.
std::optional<SocialStore::Account> SocialStore::authenticate(const QString& email,
                                                              const QString& password)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "SELECT uid, email, name, salt, hash, iterations FROM accounts WHERE email = ?"));
    query.addBindValue(email.trimmed());
    if (!query.exec() || !query.next()) {
        // Spend the same effort, so the answer's time does not tell which e-mails exist.
        hashPassword(password, QByteArrayLiteral("no such account"), kPasswordIterations);
        return std::nullopt;
    }
    const QByteArray expected = query.value(4).toByteArray();
    const QByteArray actual =
        hashPassword(password, query.value(3).toByteArray(), query.value(5).toInt());
    // Compared in constant time.
    if (actual.size() != expected.size())
        return std::nullopt;
    // Every byte pair is XORed and ORed in, with no early exit, so the loop's time depends only on
    // the length. Any differing byte leaves difference non-zero.
    char difference = 0;
    for (qsizetype i = 0; i < actual.size(); ++i)
        difference |= char(actual[i] ^ expected[i]);
    if (difference != 0)
        return std::nullopt;
    return Account{quint64(query.value(0).toLongLong()), query.value(1).toString(),
                   query.value(2).toString()};
}

// A pair is stored once with the smaller uid first, so the user may sit in either column. UNION
// merges both directions and sorts by uid. A user with no friends and a failed query both give an
// empty list.
QList<quint64> SocialStore::friendsOf(quint64 uid)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT uid2 FROM friendships WHERE uid1 = ? UNION "
                                 "SELECT uid1 FROM friendships WHERE uid2 = ? ORDER BY 1"));
    query.addBindValue(qint64(uid));
    query.addBindValue(qint64(uid));
    QList<quint64> friends;
    if (query.exec()) {
        while (query.next())
            friends << quint64(query.value(0).toLongLong());
    }
    return friends;
}

// Purges every expired token, then trims uid's remaining tokens before inserting the new one. The
// results of both deletions are ignored.
QString SocialStore::issueToken(quint64 uid, const QString& apiKey, qint64 lifetime)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("DELETE FROM tokens WHERE expires <= ?"));
    query.addBindValue(now());
    query.exec();
    // A user's unused tokens are bounded: the oldest go first.
    query.prepare(
        QStringLiteral("DELETE FROM tokens WHERE token IN (SELECT token FROM tokens "
                       "WHERE uid = ? ORDER BY expires DESC, rowid DESC LIMIT -1 OFFSET ?)"));
    query.addBindValue(qint64(uid));
    // OFFSET tokensPerUser - 1 keeps the newest tokensPerUser - 1 rows, and LIMIT -1 deletes all
    // the rest. With a cap of 10 and 12 stored, the 3 oldest go, and the insert below brings the
    // count back to 10.
    query.addBindValue(m_limits.tokensPerUser - 1);
    query.exec();
    const QString token = randomHex(16);
    query.prepare(
        QStringLiteral("INSERT INTO tokens(token, uid, api_key, expires) VALUES(?, ?, ?, ?)"));
    query.addBindValue(token);
    query.addBindValue(qint64(uid));
    query.addBindValue(text(apiKey));
    // The expiry is absolute: now() plus lifetime seconds.
    query.addBindValue(now() + lifetime);
    if (!query.exec()) {
        m_error = query.lastError().text();
        // An empty string means the insert failed, with error() set.
        return {};
    }
    return token;
}

std::optional<quint64> SocialStore::redeemToken(const QString& token, const QString& apiKey)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT uid, api_key, expires FROM tokens WHERE token = ?"));
    query.addBindValue(token);
    if (!query.exec() || !query.next())
        return std::nullopt;
    const quint64 uid = quint64(query.value(0).toLongLong());
    // The token must belong to the same application key. It is valid only while expires is
    // strictly greater than now(), so it is dead at the very second it expires.
    const bool valid = query.value(1).toString() == apiKey && query.value(2).toLongLong() > now();
    // Releases the SELECT's result before the same query object is prepared again.
    query.finish();
    if (!valid)
        return std::nullopt;
    // Single use: whoever deletes it first has it.
    query.prepare(QStringLiteral("DELETE FROM tokens WHERE token = ?"));
    query.addBindValue(token);
    // Exactly one deleted row is required. If another caller deleted the token between the SELECT
    // and this DELETE, zero rows go and this caller gets nothing.
    if (!query.exec() || query.numRowsAffected() != 1)
        return std::nullopt;
    return uid;
}

// Purges expired sessions (expires 0 never does), then trims uid's sessions by creation time to
// sessionsPerUser - 1, so the new one brings the count to the cap at most.
SocialStore::Session SocialStore::createSession(quint64 uid, const QString& apiKey, qint64 expires)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("DELETE FROM sessions WHERE expires != 0 AND expires <= ?"));
    query.addBindValue(now());
    query.exec();
    query.prepare(QStringLiteral(
        "DELETE FROM sessions WHERE session_key IN (SELECT session_key FROM sessions WHERE uid = "
        "? ORDER BY created DESC, rowid DESC LIMIT -1 OFFSET ?)"));
    query.addBindValue(qint64(uid));
    query.addBindValue(m_limits.sessionsPerUser - 1);
    query.exec();
    Session session;
    // The key ends with the uid: 32 hex digits, then "-42" for uid 42.
    session.sessionKey = randomHex(16) + QLatin1Char('-') + QString::number(uid);
    session.uid = uid;
    session.apiKey = apiKey;
    session.secret = randomHex(16);
    session.expires = expires;
    query.prepare(QStringLiteral("INSERT INTO sessions(session_key, uid, api_key, secret, "
                                 "expires, created) VALUES(?, ?, ?, ?, ?, ?)"));
    query.addBindValue(session.sessionKey);
    query.addBindValue(qint64(uid));
    query.addBindValue(apiKey);
    query.addBindValue(session.secret);
    query.addBindValue(expires);
    query.addBindValue(now());
    if (!query.exec())
        m_error = query.lastError().text();
    return session;
}

std::optional<SocialStore::Session> SocialStore::session(const QString& sessionKey)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT uid, api_key, secret, expires, last_call_id FROM "
                                 "sessions WHERE session_key = ?"));
    query.addBindValue(sessionKey);
    if (!query.exec() || !query.next())
        return std::nullopt;
    Session s;
    s.sessionKey = sessionKey;
    s.uid = quint64(query.value(0).toLongLong());
    s.apiKey = query.value(1).toString();
    s.secret = query.value(2).toString();
    s.expires = query.value(3).toLongLong();
    s.lastCallId = query.value(4).toLongLong();
    // Expiry is checked here as well, because a session can expire after the last purge in
    // createSession().
    if (s.expires != 0 && s.expires <= now())
        return std::nullopt;
    return s;
}

// The update matches only while the stored id is lower, so call ids must strictly increase within
// a session. With last_call_id 7, id 8 succeeds, while 7 or 5 return false; so does an unknown
// key.
bool SocialStore::setLastCallId(const QString& sessionKey, qint64 callId)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("UPDATE sessions SET last_call_id = ? WHERE session_key = ? "
                                 "AND last_call_id < ?"));
    query.addBindValue(callId);
    query.addBindValue(sessionKey);
    query.addBindValue(callId);
    return query.exec() && query.numRowsAffected() == 1;
}

// Granting the same permission twice is not an error: INSERT OR IGNORE leaves the existing row.
bool SocialStore::grantPermission(quint64 uid, const QString& apiKey, const QString& permission)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO permissions(uid, api_key, permission) VALUES(?, ?, ?)"));
    query.addBindValue(qint64(uid));
    query.addBindValue(apiKey);
    query.addBindValue(permission);
    return query.exec();
}

// True only when the exact (uid, api_key, permission) row exists; a failed query reads as not
// granted.
bool SocialStore::hasPermission(quint64 uid, const QString& apiKey, const QString& permission)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "SELECT 1 FROM permissions WHERE uid = ? AND api_key = ? AND permission = ?"));
    query.addBindValue(qint64(uid));
    query.addBindValue(apiKey);
    query.addBindValue(permission);
    return query.exec() && query.next();
}

// The created time comes from the store's clock; any created value in post is ignored.
std::optional<qint64> SocialStore::addPost(const Post& post)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("INSERT INTO posts(uid, target_id, message, attachment, "
                                 "action_links, created) VALUES(?, ?, ?, ?, ?, ?)"));
    query.addBindValue(qint64(post.uid));
    query.addBindValue(text(post.targetId));
    query.addBindValue(text(post.message));
    query.addBindValue(text(post.attachment));
    query.addBindValue(text(post.actionLinks));
    query.addBindValue(now());
    if (!query.exec()) {
        m_error = query.lastError().text();
        return std::nullopt;
    }
    // Read before the trimming query reuses the query object.
    const qint64 id = query.lastInsertId().toLongLong();
    // A user's wall keeps his newest posts only.
    query.prepare(QStringLiteral("DELETE FROM posts WHERE id IN (SELECT id FROM posts WHERE uid "
                                 "= ? ORDER BY id DESC LIMIT -1 OFFSET ?)"));
    query.addBindValue(qint64(post.uid));
    // Here the offset is postsPerUser itself, because the new post is already stored. With a cap
    // of 1000, the 1001st newest post is deleted, and the result of the deletion is ignored.
    query.addBindValue(m_limits.postsPerUser);
    query.exec();
    return id;
}

// The first placeholder makes uid 0 match every row. SQLite treats a negative LIMIT as no limit.
QList<SocialStore::Post> SocialStore::posts(quint64 uid, int limit)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT id, uid, target_id, message, attachment, action_links, "
                                 "created FROM posts WHERE ? = 0 OR uid = ? ORDER BY id DESC "
                                 "LIMIT ?"));
    query.addBindValue(qint64(uid));
    query.addBindValue(qint64(uid));
    query.addBindValue(limit);
    QList<Post> result;
    if (query.exec()) {
        while (query.next()) {
            Post p;
            p.id = query.value(0).toLongLong();
            p.uid = quint64(query.value(1).toLongLong());
            p.targetId = query.value(2).toString();
            p.message = query.value(3).toString();
            p.attachment = query.value(4).toString();
            p.actionLinks = query.value(5).toString();
            p.created = query.value(6).toLongLong();
            result << p;
        }
    }
    return result;
}
