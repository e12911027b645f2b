#pragma once

#include <QObject>

class QSocketNotifier;

// The signals an operator (or systemd) sends the service, turned into Qt signals on the main
// thread: SIGTERM and SIGINT ask it to stop, SIGHUP to read its configuration again. The
// client's own handler treats SIGHUP as an end of session, hence a class of the service's.
// One per process.
class ServiceSignals : public QObject {
    Q_OBJECT
public:
    explicit ServiceSignals(QObject* parent = nullptr);
    ~ServiceSignals() override;

signals:
    void stopRequested(int signalNumber);
    void reloadRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};
