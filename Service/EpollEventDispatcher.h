#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>

#include <atomic>
#include <set>
#include <utility>

// The service's event loop on Linux epoll. Qt's own loops hand the whole list of watched sockets
// to the kernel on every turn (and glib walks lists of them whenever one is switched on or off),
// so with ten thousand connected clients nearly all of the service's time went into the loop
// itself. Here a socket costs nothing while it is quiet: the kernel keeps the interest list and
// reports only the ready ones. Timers are kept ordered by deadline. For the main thread of the
// service only (install with QCoreApplication::setEventDispatcher before the application object).
class EpollEventDispatcher final : public QAbstractEventDispatcher {
public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    struct Watched {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        QSocketNotifier* exception = nullptr;
        quint32 events = 0; // what epoll watches now
    };
    struct Timer {
        qint64 intervalMs = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        qint64 deadlineNs = 0;
        bool firing = false; // inside its own timer event: not fired again meanwhile
    };
    void updateInterest(int fd, Watched& w);
    bool fireTimers();
    int msUntilNextTimer() const;
    static qint64 nowNs();

    int m_epoll = -1;
    int m_wake = -1; // eventfd
    std::atomic<bool> m_woken{false};
    std::atomic<bool> m_interrupted{false};
    QHash<int, Watched> m_sockets;
    QHash<int, Timer> m_timers;
    std::set<std::pair<qint64, int>> m_deadlines; // (deadline, timer id)
};
