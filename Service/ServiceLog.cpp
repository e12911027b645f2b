/*
 * Sends every Qt log message through one handler that writes a single line to stderr. When stderr
 * is the journal stream the line starts with a syslog priority prefix; otherwise it carries a
 * readable level name. install() chooses the format once and installs the handler. setLevel() only
 * sets category filter rules, and toJournal() reports the format chosen.
 */
#include "ServiceLog.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <sys/stat.h>

#include <cstdio>

namespace ServiceLog {
namespace {

// Written only by install() and read by the handler for each message.
bool g_journal = false;

bool stderrIsJournal()
{
    // "device:inode" of the stream systemd connected; stderr may since have been redirected.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    if (colon < 0)
        return false;
    struct stat st = {};
    if (::fstat(fileno(stderr), &st) != 0)
        return false;
    // Both device and inode must match. If stderr is later pointed at a file or pipe, the variable
    // stays but the comparison fails, and the plain format is used.
    return stream.left(colon).toULongLong() == st.st_dev &&
           stream.mid(colon + 1).toULongLong() == st.st_ino;
}

// Syslog priorities; a type outside the switch is logged at 6.
int priority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 6;
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "error";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QByteArray text = message.toUtf8();
    // One record per message: the journal would split a line end into two records.
    text.replace('\n', ' ');
    const char* category = context.category ? context.category : "default";
    if (g_journal)
        std::fprintf(stderr, "<%d>%s: %s\n", priority(type), category, text.constData());
    else
        std::fprintf(stderr, "quindle-service[%s] %s: %s\n", levelName(type), category,
                     text.constData());
    std::fflush(stderr);
}

} // namespace

void install()
{
    g_journal = stderrIsJournal();
    qInstallMessageHandler(handler);
}

bool setLevel(const QString& level)
{
    static const QStringList levels = {QStringLiteral("debug"), QStringLiteral("info"),
                                       QStringLiteral("warning"), QStringLiteral("error")};
    const qsizetype at = levels.indexOf(level);
    if (at < 0)
        return false;
    QString rules;
    // Example: for "warning" (at = 2) the rules read *.debug=false, *.info=false, *.warning=true
    // and *.critical=true.
    for (qsizetype i = 0; i < levels.size(); ++i) {
        // Errors (critical) are never filtered out.
        const char* kind = i == 3 ? "critical" : nullptr;
        const QString name = kind ? QString::fromLatin1(kind) : levels[i];
        rules += QStringLiteral("*.%1=%2\n").arg(name, i >= at ? u"true" : u"false");
    }
    // Qt's own debug output is noise for an operator even at the debug level.
    rules += QStringLiteral("qt.*.debug=false\n");
    // Replaces the rules of any earlier call, so each level setting stands alone.
    QLoggingCategory::setFilterRules(rules);
    return true;
}

bool toJournal()
{
    return g_journal;
}

} // namespace ServiceLog
