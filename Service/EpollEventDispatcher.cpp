/*
 * Implements Qt's event dispatcher on epoll. Socket notifiers are grouped per descriptor into one
 * epoll registration, whose mask is changed only when it actually differs. Timers live in a hash
 * by id plus an ordered set of (deadline, id) pairs, and every insert or erase touches both with
 * the same deadline. An eventfd lets other threads wake a blocked wait. processEvents delivers
 * posted events, waits no longer than the nearest timer, dispatches ready notifiers, then fires
 * due timers.
 */
#include "EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

EpollEventDispatcher::EpollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent)
{
    // Both descriptors are close-on-exec; the eventfd is non-blocking so its drain in
    // processEvents cannot stall, and failing to create either is fatal.
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0)
        qFatal("cannot create the event loop's epoll or event descriptor");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    // The wake descriptor is registered once and stays in the interest set for the dispatcher's
    // whole life.
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    close(m_wake);
    close(m_epoll);
}

qint64 EpollEventDispatcher::nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic nanoseconds, so wall-clock changes never move timer deadlines.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void EpollEventDispatcher::updateInterest(int fd, Watched& w)
{
    quint32 events = 0;
    if (w.read)
        events |= EPOLLIN;
    if (w.write)
        events |= EPOLLOUT;
    if (w.exception)
        events |= EPOLLPRI;
    // w.events mirrors the kernel's mask; it selects DEL, ADD or MOD below and skips the system
    // call when nothing changed.
    if (events == w.events)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (events == 0)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    else if (w.events == 0)
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    else
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
    w.events = events;
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    // operator[] creates an empty entry on first use; one entry holds up to three notifiers, one
    // per type.
    Watched& w = m_sockets[fd];
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        w.read = notifier;
        break;
    case QSocketNotifier::Write:
        w.write = notifier;
        break;
    case QSocketNotifier::Exception:
        w.exception = notifier;
        break;
    }
    updateInterest(fd, w);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const auto it = m_sockets.find(fd);
    if (it == m_sockets.end())
        return;
    Watched& w = *it;
    if (w.read == notifier)
        w.read = nullptr;
    if (w.write == notifier)
        w.write = nullptr;
    if (w.exception == notifier)
        w.exception = nullptr;
    updateInterest(fd, w);
    // The entry goes only once no notifier remains, after its mask dropped to 0 and the descriptor
    // was deleted from epoll.
    if (!w.read && !w.write && !w.exception)
        m_sockets.erase(it);
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject* object)
{
    // Re-registering an id first removes its old deadline, so the set holds one pair per timer.
    unregisterTimer(timerId);
    Timer t;
    t.intervalMs = interval;
    t.type = timerType;
    t.object = object;
    // The interval is in milliseconds: a 30000 ms timer is due 30 000 000 000 ns from now.
    t.deadlineNs = nowNs() + interval * 1000000;
    m_timers.insert(timerId, t);
    m_deadlines.insert({t.deadlineNs, timerId});
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return false;
    m_deadlines.erase({it->deadlineNs, timerId});
    m_timers.erase(it);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object)
{
    bool any = false;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->object == object) {
            m_deadlines.erase({it->deadlineNs, it.key()});
            it = m_timers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo>
EpollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->object == object)
            list.append(TimerInfo(it.key(), int(it->intervalMs), it->type));
    }
    return list;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return -1;
    // Rounds up to whole milliseconds: 1 ns left reports 1, and an overdue timer reports 0.
    return int(std::max<qint64>(0, (it->deadlineNs - nowNs() + 999999) / 1000000));
}

void EpollEventDispatcher::wakeUp()
{
    // Called from any thread when an event is posted; one pending wake-up is enough.
    if (!m_woken.exchange(true)) {
        // Adds 1 to the eventfd counter; m_woken stays set until processEvents reads the
        // descriptor, so many posts in between cause one write.
        const quint64 one = 1;
        (void)!write(m_wake, &one, sizeof one);
    }
}

void EpollEventDispatcher::interrupt()
{
    // The flag keeps processEvents from blocking and from firing timers during the current turn.
    m_interrupted = true;
    wakeUp();
}

int EpollEventDispatcher::msUntilNextTimer() const
{
    if (m_deadlines.empty())
        return -1;
    const qint64 left = m_deadlines.begin()->first - nowNs();
    // Rounded up so the wait never ends just short of a deadline, and capped at 2^30 ms to fit
    // epoll's int timeout; -1 means wait without limit.
    return left <= 0 ? 0 : int(std::min<qint64>((left + 999999) / 1000000, 1 << 30));
}

bool EpollEventDispatcher::fireTimers()
{
    // Only the timers due now; one that a timer event starts anew waits for the next turn.
    const qint64 now = nowNs();
    // Ids are collected first because firing erases and reinserts entries of m_deadlines, which
    // would invalidate an iterator over it.
    std::vector<int> due;
    for (auto it = m_deadlines.begin(); it != m_deadlines.end() && it->first <= now; ++it)
        due.push_back(it->second);
    bool fired = false;
    for (const int id : due) {
        auto it = m_timers.find(id);
        // Skips timers removed by an earlier callback, ones already inside their own event (a
        // nested loop), and ones moved into the future meanwhile.
        if (it == m_timers.end() || it->firing || it->deadlineNs > now)
            continue;
        // The next deadline follows the last one, but a loop that fell behind does not
        // make up for missed periods with a burst.
        m_deadlines.erase({it->deadlineNs, id});
        // A zero interval still advances by 1 ns. Example: interval 1000 ms, deadline 10.0 s, now
        // 13.5 s; 11.0 s is still past, so the next deadline becomes 14.5 s.
        const qint64 step = std::max<qint64>(it->intervalMs * 1000000, 1);
        it->deadlineNs += step;
        if (it->deadlineNs <= now)
            it->deadlineNs = now + step;
        m_deadlines.insert({it->deadlineNs, id});
        it->firing = true;
        QObject* object = it->object;
        QTimerEvent event(id);
        // Delivered synchronously; the handler may unregister or re-register this id, which is why
        // the entry is looked up again afterwards.
        QCoreApplication::sendEvent(object, &event);
        fired = true;
        it = m_timers.find(id); // the event may have stopped or restarted it
        if (it != m_timers.end())
            it->firing = false;
    }
    return fired;
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted = false;
    emit awake();
    QCoreApplication::sendPostedEvents();

    // No waiting unless asked to, nor after interrupt() or with a wake-up pending; a timeout of 0
    // makes epoll_wait only poll.
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupted && !m_woken;
    int timeout = 0;
    if (canWait) {
        timeout = msUntilNextTimer();
        emit aboutToBlock();
    }

    // At most 256 ready descriptors per turn; the rest stay ready and are reported on the next
    // turn.
    epoll_event events[256];
    int n;
    do {
        n = epoll_wait(m_epoll, events, 256, timeout);
    } while (n < 0 && errno == EINTR);
    emit awake();

    bool handled = false;
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_wake) {
            quint64 count;
            (void)!read(m_wake, &count, sizeof count);
            // Reading resets the eventfd counter; clearing m_woken lets the next wakeUp write
            // again.
            m_woken = false;
            continue;
        }
        if (flags & QEventLoop::ExcludeSocketNotifiers)
            continue; // level-triggered: reported again later
        const quint32 ready = events[i].events;
        // Each notifier is looked up afresh: an earlier one may have removed it.
        auto activate = [&](QSocketNotifier* Watched::*which) {
            const auto it = m_sockets.constFind(fd);
            if (it == m_sockets.constEnd())
                return;
            if (QSocketNotifier* notifier = (*it).*which) {
                QEvent event(QEvent::SockAct);
                QCoreApplication::sendEvent(notifier, &event);
                handled = true;
            }
        };
        // Hang-up and error go to the read notifier so the socket can see end of file or the
        // error; errors also reach the write notifier.
        if (ready & (EPOLLIN | EPOLLHUP | EPOLLERR))
            activate(&Watched::read);
        if (ready & (EPOLLOUT | EPOLLERR))
            activate(&Watched::write);
        if (ready & EPOLLPRI)
            activate(&Watched::exception);
    }
    // After interrupt() the due timers wait for the next turn; posted events were already
    // delivered before the wait.
    if (!m_interrupted)
        handled = fireTimers() || handled;
    return handled;
}
