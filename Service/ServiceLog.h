#pragma once

#include <QString>

// How the service writes its log. Under systemd (stderr is the journal stream that
// $JOURNAL_STREAM names) each line starts with its syslog priority ("<3>" for errors, "<6>" for
// information, ...), so the journal files it at its level and `journalctl -p` can filter;
// elsewhere a line reads "quindle-service[info] category: message".
namespace ServiceLog {
// Installs the message handler. Call once, before the first message.
void install();
// Only messages of this level and above pass: "debug", "info", "warning" or "error". False for
// another word.
bool setLevel(const QString& level);
// True when stderr is the journal.
bool toJournal();
} // namespace ServiceLog
