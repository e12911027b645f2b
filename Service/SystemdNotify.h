#pragma once

#include <QByteArray>

// Tells the service manager about the service's state with the plain datagram protocol behind
// sd_notify(3): "READY=1" once both listeners accept, "RELOADING=1" while the configuration is
// read again, "STOPPING=1" on the way out, "STATUS=..." for people. Without $NOTIFY_SOCKET (not
// started by systemd) every call does nothing and says so.
namespace SystemdNotify {
// Sends one state message; true when it was delivered.
bool notify(const QByteArray& state);
// The CLOCK_MONOTONIC time in microseconds, as "MONOTONIC_USEC=" wants it with RELOADING=1.
QByteArray monotonicUsec();
} // namespace SystemdNotify
