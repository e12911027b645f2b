/*
 * Opens the user's default mail program on a mailto URL, finding the handler the freedesktop way.
 * defaultHandlerDesktopFile() asks xdg-mime for the handler's id and locates its desktop entry;
 * readDesktopEntry() pulls Exec, Name and Terminal from it; desktopExecArguments() turns Exec into
 * an argument list holding the URL; desktopEntryCommand() joins these. present() runs the chain,
 * starts the program detached and reports to the delegate through finish() on a later event-loop
 * turn; dismiss() detaches the delegate and deletes the composer later.
 */
#include "MailComposer.h"

#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

Q_LOGGING_CATEGORY(lcMail, "quindle.mail")

namespace {
// Bounds each wait on xdg-mime, so canSendMail() and present() block the caller for at most this
// long, or twice that after a kill.
constexpr int kQueryTimeoutMs = 5000;

// The general escapes of a desktop entry's string values.
QString unescapeDesktopString(const QString& value)
{
    // Decodes \s, \n, \t, \r and \\, e.g. a\sb gives a b; a lone backslash at the very end stays
    // as it is.
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default: // not an escape of this level: the quoting rules may still need it
            out += c;
            out += next;
        }
    }
    return out;
}

struct DesktopEntry {
    QString exec;
    QString name;
    bool terminal = false;
};

// Reads Exec, Name and Terminal from the [Desktop Entry] group only; later duplicates win, and no
// Exec means no entry.
std::optional<DesktopEntry> readDesktopEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    DesktopEntry entry;
    bool inMainGroup = false;
    bool hasExec = false;
    // Entries are small; a bound keeps a mistaken path from being read whole.
    const QList<QByteArray> lines = file.read(256 * 1024).split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Comments, lines without '=' and lines with an empty key are skipped.
        if (!inMainGroup || line.startsWith(QLatin1Char('#')) || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Exec stays escaped here: desktopExecArguments() unescapes and splits it.
        if (key == QLatin1String("Exec")) {
            entry.exec = value;
            hasExec = true;
        } else if (key == QLatin1String("Name")) {
            entry.name = unescapeDesktopString(value);
        } else if (key == QLatin1String("Terminal")) {
            entry.terminal = value == QLatin1String("true");
        }
    }
    if (!hasExec)
        return std::nullopt;
    return entry;
}
} // namespace

// Unescapes Exec, then splits it on unquoted blanks into program and arguments, substituting field
// codes. E.g. prog -compose %u with mailto:x gives prog, -compose, mailto:x, while prog alone gets
// the URL appended. An open quote or an empty program gives no command.
std::optional<QStringList> desktopExecArguments(const QString& exec, const QString& url,
                                                const QString& name)
{
    const QString value = unescapeDesktopString(exec);
    QStringList args;
    QString current;
    bool inArg = false; // something, possibly an empty quoted text, belongs to current
    bool inQuote = false;
    bool urlPlaced = false;
    // Only a token that received something is pushed, so runs of blanks add nothing but "" adds an
    // empty argument.
    auto endArg = [&] {
        if (inArg)
            args << current;
        current.clear();
        inArg = false;
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (inQuote) {
            if (c == QLatin1Char('"')) {
                inQuote = false;
            } else if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                current += value.at(++i);
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            endArg();
        } else if (c == QLatin1Char('"')) {
            inQuote = true;
            inArg = true;
        } else if (c == QLatin1Char('%') && i + 1 < value.size()) {
            const char code = value.at(++i).toLatin1();
            switch (code) {
            case 'f':
            case 'F':
            case 'u':
            case 'U':
                current += url;
                inArg = true;
                urlPlaced = true;
                break;
            case 'c':
                current += name;
                // An empty name on its own adds no argument.
                inArg = inArg || !name.isEmpty();
                break;
            case '%':
                current += QLatin1Char('%');
                inArg = true;
                break;
            default: // icon, entry location and the deprecated codes: nothing to give
                break;
            }
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inQuote)
        return std::nullopt;
    endArg();
    if (args.isEmpty() || args.first().isEmpty())
        return std::nullopt;
    if (!urlPlaced)
        args << url;
    return args;
}

std::optional<QStringList> desktopEntryCommand(const QString& desktopFile, const QUrl& url)
{
    const std::optional<DesktopEntry> entry = readDesktopEntry(desktopFile);
    if (!entry)
        return std::nullopt;
    std::optional<QStringList> args =
        desktopExecArguments(entry->exec, QString::fromUtf8(url.toEncoded()), entry->name);
    if (args && entry->terminal)
        *args = QStringList{QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")} + *args;
    return args;
}

std::optional<QString> defaultHandlerDesktopFile(const QString& mimeType)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // On timeout the process is killed and waited for before QProcess is destroyed.
    if (!query.waitForFinished(kQueryTimeoutMs)) {
        query.kill();
        query.waitForFinished(kQueryTimeoutMs);
        return std::nullopt;
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return std::nullopt;
    // The first id named; some desktops list several separated by ";".
    const QString id = QString::fromUtf8(query.readAllStandardOutput())
                           .section(QLatin1Char('\n'), 0, 0)
                           .section(QLatin1Char(';'), 0, 0)
                           .trimmed();
    // An id with a slash is refused, so lookups stay under the applications directories.
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return std::nullopt;
    // An id "vendor-app.desktop" may also live as "vendor/app.desktop".
    QStringList candidates{id};
    // Only the first dash becomes a slash: a-b-c.desktop also tries a/b-c.desktop.
    if (const qsizetype dash = id.indexOf(QLatin1Char('-')); dash > 0)
        candidates << QString(id).replace(dash, 1, QLatin1Char('/'));
    for (const QString& candidate : candidates) {
        const QString path =
            QStandardPaths::locate(QStandardPaths::ApplicationsLocation, candidate);
        if (!path.isEmpty())
            return path;
    }
    return std::nullopt;
}

QUrl mailtoUrl(const QString& subject, const QString& body)
{
    QString crlf = body;
    // CRLF is first folded to LF so existing pairs are not doubled; then every LF becomes CRLF,
    // e.g. a, newline, b encodes as a%0D%0Ab.
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray encoded = "mailto:?subject=" + QUrl::toPercentEncoding(subject) +
                               "&body=" + QUrl::toPercentEncoding(crlf);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

MailComposer::MailComposer(QObject* parent)
    : QObject(parent)
{}

bool MailComposer::canSendMail()
{
    const std::optional<QString> file =
        defaultHandlerDesktopFile(QStringLiteral("x-scheme-handler/mailto"));
    // True when a handler exists and its Exec yields a command; nothing is started.
    return file && desktopEntryCommand(*file, QUrl(QStringLiteral("mailto:")));
}

// The second argument is ignored; the body goes into the URL as given.
void MailComposer::setMessageBody(const QString& body, bool)
{
    m_body = body;
}

QUrl MailComposer::mailtoUrl() const
{
    return ::mailtoUrl(m_subject, m_body);
}

void MailComposer::present()
{
    const QUrl url = mailtoUrl();
    const std::optional<QString> file =
        defaultHandlerDesktopFile(QStringLiteral("x-scheme-handler/mailto"));
    const std::optional<QStringList> command =
        file ? desktopEntryCommand(*file, url) : std::nullopt;
    if (!command) {
        finish(MailComposeResultFailed, QStringLiteral("no mail program is set up"));
        return;
    }
    // The mail program lives on its own: it outlasts this composer and the application.
    if (!QProcess::startDetached(command->first(), command->mid(1))) {
        qCWarning(lcMail) << "cannot start the mail program" << command->first();
        finish(MailComposeResultFailed,
               QStringLiteral("cannot start the mail program ") + command->first());
        return;
    }
    // Saved means only that the program started; what happens in it is not followed here.
    finish(MailComposeResultSaved, QString());
}

void MailComposer::dismiss()
{
    // Clearing the delegate first keeps a pending finish() callback from reaching it.
    m_delegate = nullptr;
    deleteLater();
}

void MailComposer::finish(int result, const QString& error)
{
    // The delegate hears from the event loop, never inside present(), and not at all once the
    // composer is deleted, since it is the context object.
    QTimer::singleShot(0, this, [this, result, error] {
        if (m_delegate)
            m_delegate->mailComposeControllerDidFinishWithResult(this, result, error);
    });
}
