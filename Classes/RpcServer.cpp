/*
 * Gives each profile one local socket for automation. serverNameFor derives the socket path from a
 * hash of the profile's absolute path, inside a folder only this user can enter, so server and
 * client agree on it without talking. The server accepts connections only from processes of its
 * own user. It reads one JSON array of strings per connection, hands it to the handler and writes
 * back one compact JSON line before disconnecting. runRpcClient is the other end: it sends one
 * command, waits for the line and turns the answer into printed text and an exit code.
 */
#include "RpcServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A request line must fit in 64 KiB; a client that sends more without a newline is cut off.
constexpr qsizetype kMaxRequest = 64 * 1024;
// The longest the client waits for each further piece of the reply.
constexpr int kClientTimeoutMs = 15000;
} // namespace

namespace {
// A folder that is ours alone: made with mode 0700 if absent; refused if it is a link, another
// user's, or open to others (someone else could then put a socket of theirs in our place).
bool privateFolder(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    // mkdir fails with EEXIST on an existing path, which is then checked exactly like a new one.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails the folder test.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("%1 is not a folder").arg(path);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 belongs to another user").arg(path);
        return false;
    }
    // Any group or other permission bit refuses the folder: mode 0750 fails, 0700 passes.
    if ((st.st_mode & 077) != 0) {
        *error = QStringLiteral("%1 is open to other users").arg(path);
        return false;
    }
    return true;
}

// The user id of the process at the other end of a connected local socket; -1 if unknown.
qint64 peerUid(qintptr descriptor)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    // SO_PEERCRED gives the user the peer ran as when it connected; a failed call or an invalid
    // descriptor gives -1, which never equals the effective user id it is compared with.
    if (descriptor < 0 ||
        ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return -1;
    return qint64(cred.uid);
}

// Room for the socket name in the folder: a local socket's path is at most 107 bytes.
constexpr qsizetype kMaxSocketPath = 100;
} // namespace

QString RpcServer::serverNameFor(const QString& profileDir, QString* error)
{
    const QByteArray key = QDir(profileDir).absolutePath().toUtf8();
    // The name is "quindle-" and the first 16 hex digits of the SHA-1 of the absolute profile
    // path, so relative and absolute spellings of one profile meet at the same socket.
    const QString file =
        QStringLiteral("quindle-") +
        QString::fromLatin1(
            QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16));
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is tried first, and only when it is set to an absolute path; the
    // profile's own run folder is the fallback.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        candidates << QDir(runtime).filePath(QStringLiteral("quindle"));
    candidates << QDir(QDir(profileDir).absolutePath()).filePath(QStringLiteral("run"));
    QString why;
    for (const QString& folder : candidates) {
        const QString path = QDir(folder).filePath(file);
        if (QFile::encodeName(path).size() > kMaxSocketPath) {
            why = QStringLiteral("%1 is too long for a socket").arg(path);
            continue;
        }
        // Only the parent is made with mkpath, so the last folder is created by privateFolder with
        // mode 0700.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (privateFolder(folder, &why))
            return path;
    }
    // why holds the reason the last candidate failed.
    if (error)
        *error = QStringLiteral("no private folder for the automation socket: ") + why;
    return {};
}

RpcServer::RpcServer(const QString& profileDir, Handler handler, QObject* parent)
    : QObject(parent)
    , m_name(serverNameFor(profileDir, &m_nameError))
    , m_handler(std::move(handler))
{
    // Restricts the socket file to this user; the peer check below also guards every connection.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        // Drains every pending connection, not just one per signal.
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            // Commands only from this user's own processes.
            if (peerUid(socket->socketDescriptor()) != qint64(::geteuid())) {
                ++m_refusedPeers;
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Waits for a whole line; a partial request that grows past the cap is aborted
                // instead of being buffered.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxRequest)
                        socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(kMaxRequest);
                QJsonObject answer;
                const QJsonDocument doc = QJsonDocument::fromJson(line);
                QStringList command;
                // Anything but an array gives an empty command, and elements that are not strings
                // become empty strings.
                if (doc.isArray()) {
                    for (const QJsonValue& v : doc.array())
                        command << v.toString();
                }
                if (command.isEmpty() || command.first().isEmpty()) {
                    answer = {{QStringLiteral("ok"), false},
                              {QStringLiteral("error"), QStringLiteral("malformed request")}};
                } else {
                    QString error;
                    const QJsonObject result = m_handler(command, &error);
                    // An empty error text means success, so a handler reports failure only by
                    // filling error.
                    if (error.isEmpty())
                        answer = {{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}};
                    else
                        answer = {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
                }
                socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
                // One request per connection: the answer is queued and the socket closes once it
                // has been written.
                socket->disconnectFromServer();
            });
        }
    });
}

bool RpcServer::listen(QString* error)
{
    if (m_name.isEmpty()) {
        if (error)
            *error = m_nameError;
        return false;
    }
    // Ask first: with restricted access options Qt replaces an existing socket file instead of
    // failing, which would steal the profile from a running instance.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    // A live instance answers within half a second; the probe's socket closes when it leaves
    // scope.
    if (probe.waitForConnected(500)) {
        if (error)
            *error = QStringLiteral("another instance is running with this profile");
        return false;
    }
    // A name left behind by an instance that crashed answers nobody: take it over.
    QLocalServer::removeServer(m_name);
    if (!m_server.listen(m_name)) {
        if (error)
            *error = m_server.errorString();
        return false;
    }
    return true;
}

int runRpcClient(const QString& profileDir, const QStringList& command, QString* output)
{
    QString folderError;
    const QString name = RpcServer::serverNameFor(profileDir, &folderError);
    if (name.isEmpty()) {
        *output = QStringLiteral("quindle: ") + folderError;
        // Exit code 3 means no link or no answer, 1 a refused command, and 0 success.
        return 3;
    }
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(2000)) {
        *output = QStringLiteral("quindle: no running instance for profile ") +
                  QDir(profileDir).absolutePath();
        return 3;
    }
    // Our commands and the state we print go to and come from this user's own instance only.
    if (peerUid(socket.socketDescriptor()) != qint64(::geteuid())) {
        *output = QStringLiteral("quindle: the automation socket ") + name +
                  QStringLiteral(" belongs to another user; refusing it");
        return 3;
    }
    socket.write(QJsonDocument(QJsonArray::fromStringList(command)).toJson(QJsonDocument::Compact) +
                 '\n');
    socket.flush();
    QByteArray reply;
    // Reads until the answer's newline arrives or a wait passes kClientTimeoutMs with no data; a
    // partial reply then fails to parse.
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(kClientTimeoutMs))
            break;
        reply += socket.readAll();
    }
    // A reply that is not a JSON object, including no reply at all, reads as empty.
    const QJsonObject answer = QJsonDocument::fromJson(reply).object();
    if (answer.isEmpty()) {
        *output = QStringLiteral("quindle: the running instance did not answer");
        return 3;
    }
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        *output = QStringLiteral("quindle: ") + answer.value(QStringLiteral("error")).toString();
        return 1;
    }
    *output = QString::fromUtf8(QJsonDocument(answer.value(QStringLiteral("result")).toObject())
                                    .toJson(QJsonDocument::Indented));
    return 0;
}
