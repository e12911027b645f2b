#pragma once

#include <QJsonObject>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The automation interface: a local socket per profile over which a second invocation (or a
// script, hotkey or hardware button) sends one command and reads one JSON answer. The socket
// lives in a folder only this user can enter ($XDG_RUNTIME_DIR/quindle, else the profile's
// "run" folder), and both ends check that the other runs as the same user.
// Wire format: one request line, a JSON array of strings; one answer line, a JSON object
// {"ok": true, "result": {...}} or {"ok": false, "error": "..."}.
class RpcServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QJsonObject(const QStringList& command, QString* error)>;

    RpcServer(const QString& profileDir, Handler handler, QObject* parent = nullptr);

    // False when another running instance already serves this profile, or no private folder
    // for the socket can be had; error says which.
    bool listen(QString* error = nullptr);
    QString serverName() const { return m_name; }
    qint64 refusedPeers() const { return m_refusedPeers; }

    // The socket's full path; empty (with the reason in error) when no folder of this user's
    // own, closed to others, can be found or made.
    static QString serverNameFor(const QString& profileDir, QString* error = nullptr);

private:
    QLocalServer m_server;
    QString m_name;
    QString m_nameError;
    Handler m_handler;
    qint64 m_refusedPeers = 0;
};

// Sends command to the instance of profileDir; prints the result or the error. Returns the
// process exit code: 0 done, 1 the command failed, 3 no instance answers.
int runRpcClient(const QString& profileDir, const QStringList& command, QString* output);
