#pragma once

#include <QJsonObject>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The automation interface: a local socket per profile over which a second invocation (or a
// script, hotkey or hardware button) sends one command and reads one JSON answer.
// Wire format: one request line, a JSON array of strings; one answer line, a JSON object
// {"ok": true, "result": {...}} or {"ok": false, "error": "..."}.
class RpcServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QJsonObject(const QStringList& command, QString* error)>;

    RpcServer(const QString& profileDir, Handler handler, QObject* parent = nullptr);

    // False when another running instance already serves this profile.
    bool listen();
    QString serverName() const { return m_name; }

    static QString serverNameFor(const QString& profileDir);

private:
    QLocalServer m_server;
    QString m_name;
    Handler m_handler;
};

// Sends command to the instance of profileDir; prints the result or the error. Returns the
// process exit code: 0 done, 1 the command failed, 3 no instance answers.
int runRpcClient(const QString& profileDir, const QStringList& command, QString* output);
