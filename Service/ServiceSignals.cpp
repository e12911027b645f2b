/*
 * Turns SIGTERM, SIGINT and SIGHUP into Qt signals through a socket pair. The handler writes the
 * signal number as one byte to one end. A QSocketNotifier on the other end reads it in the event
 * loop and emits reloadRequested() for SIGHUP, or stopRequested() otherwise. The pair is
 * process-wide.
 */
#include "ServiceSignals.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {
int g_pair[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Only async-signal-safe work here: hand the signal number to the event loop.
void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pair[0], &byte, 1);
}
} // namespace

ServiceSignals::ServiceSignals(QObject* parent)
    : QObject(parent)
{
    // If the pair cannot be made, no handlers are installed and the default actions stay.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pair) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(g_pair[1], &byte, 1) != 1)
            return;
        if (int(byte) == SIGHUP)
            emit reloadRequested();
        else
            emit stopRequested(int(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

ServiceSignals::~ServiceSignals()
{
    for (const int number : kSignals)
        std::signal(number, SIG_DFL);
    if (g_pair[0] >= 0) {
        ::close(g_pair[0]);
        ::close(g_pair[1]);
        g_pair[0] = g_pair[1] = -1;
    }
}
