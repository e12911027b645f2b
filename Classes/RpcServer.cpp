#include "RpcServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>

namespace {
constexpr qsizetype kMaxRequest = 64 * 1024;
constexpr int kClientTimeoutMs = 15000;
} // namespace

QString RpcServer::serverNameFor(const QString& profileDir)
{
    const QByteArray key = QDir(profileDir).absolutePath().toUtf8();
    return QStringLiteral("quindle-") +
           QString::fromLatin1(
               QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16));
}

RpcServer::RpcServer(const QString& profileDir, Handler handler, QObject* parent)
    : QObject(parent)
    , m_name(serverNameFor(profileDir))
    , m_handler(std::move(handler))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxRequest)
                        socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(kMaxRequest);
                QJsonObject answer;
                const QJsonDocument doc = QJsonDocument::fromJson(line);
                QStringList command;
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
                    if (error.isEmpty())
                        answer = {{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}};
                    else
                        answer = {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
                }
                socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
                socket->disconnectFromServer();
            });
        }
    });
}

bool RpcServer::listen()
{
    // Ask first: with restricted access options Qt replaces an existing socket file instead of
    // failing, which would steal the profile from a running instance.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(500))
        return false;
    // A name left behind by an instance that crashed answers nobody: take it over.
    QLocalServer::removeServer(m_name);
    return m_server.listen(m_name);
}

int runRpcClient(const QString& profileDir, const QStringList& command, QString* output)
{
    QLocalSocket socket;
    socket.connectToServer(RpcServer::serverNameFor(profileDir));
    if (!socket.waitForConnected(2000)) {
        *output = QStringLiteral("quindle: no running instance for profile ") +
                  QDir(profileDir).absolutePath();
        return 3;
    }
    socket.write(QJsonDocument(QJsonArray::fromStringList(command)).toJson(QJsonDocument::Compact) +
                 '\n');
    socket.flush();
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(kClientTimeoutMs))
            break;
        reply += socket.readAll();
    }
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
