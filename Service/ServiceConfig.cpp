/*
 * Builds the service's settings by turning the INI file into command-line arguments and handing
 * them, placed between the program name and the real command-line arguments, to one
 * QCommandLineParser. load() finds the file through configArgument() or the default, converts it
 * with argumentsFromIni() via readFile(), and parses the merged list. reload() repeats this, then
 * names the changed keys by parsing the old and new lists in turn and comparing effectiveValues()
 * snapshots. Each parse() replaces the parser's previous result, so every path that trial-parses,
 * argumentsFromIni() included, ends by parsing the list meant to stay in force. m_fileArguments
 * only ever takes a file list that parsed cleanly.
 */
#include "ServiceConfig.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kConfigOption = QStringLiteral("config");

// Options that steer the parser itself, not the service.
bool isReservedKey(const QString& key)
{
    // Refused as file keys, so a file can neither point at another file nor carry the help and
    // version switches.
    return key == kConfigOption || key == u"help" || key == u"help-all" || key == u"version" ||
           key == u"h" || key == u"v" || key == u"?";
}

std::optional<bool> flagValue(const QString& value)
{
    // Case-insensitive, so "Yes" and "ON" count. Any other word, an empty one included, is not a
    // flag value, and the key is then tried as an option with a value.
    const QString v = value.toLower();
    if (v == u"true" || v == u"yes" || v == u"on" || v == u"1")
        return true;
    if (v == u"false" || v == u"no" || v == u"off" || v == u"0")
        return false;
    return std::nullopt;
}

// The value of --config on a command line, if any: "--config F", "--config=F", "-config F".
std::optional<QString> configArgument(const QStringList& arguments)
{
    std::optional<QString> found;
    // Starts at 1 to skip the program name. When --config appears more than once the last one
    // counts, and a bare "--config" as the final argument is ignored. Nothing after "--" is looked
    // at.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == u"--")
            break;
        for (const QString& prefix : {QStringLiteral("--config"), QStringLiteral("-config")}) {
            if (a == prefix && i + 1 < arguments.size())
                found = arguments[++i];
            else if (a.startsWith(prefix + QLatin1Char('=')))
                found = a.mid(prefix.size() + 1);
        }
    }
    return found;
}

} // namespace

ServiceConfig::ServiceConfig(QCommandLineParser* parser)
    : m_parser(parser)
{}

std::optional<QStringList> ServiceConfig::argumentsFromIni(const QByteArray& text,
                                                           const QString& fileName,
                                                           QCommandLineParser& parser,
                                                           QString* error)
{
    QStringList arguments;
    // Errors number lines as n + 1 over the '\n' splits; a "\r" left by CRLF line ends is removed
    // by trimmed().
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        auto fail = [&](const QString& why) {
            *error = QStringLiteral("%1:%2: %3").arg(fileName).arg(n + 1).arg(why);
            return std::nullopt;
        };
        const QString line = QString::fromUtf8(lines[n]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        // Only the exact text "[service]" passes, so "[Service]" or "[ service ]" fails.
        if (line.startsWith(QLatin1Char('['))) {
            if (line != u"[service]")
                return fail(
                    QStringLiteral("unknown section %1 (only [service] is known)").arg(line));
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return fail(QStringLiteral("expected \"key = value\""));
        // Only the first '=' splits, so "filter = a=b" gives the key "filter" and the value "a=b".
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key.isEmpty() || key.startsWith(QLatin1Char('-')) || isReservedKey(key))
            return fail(QStringLiteral("\"%1\" is not a setting").arg(key));

        // The parser tells a flag from an option with a value: a flag parses on its own.
        const QString program = QStringLiteral("quindle-service");
        // Example: for a flag option "verbose", "verbose = off" parses "--verbose" on its own,
        // succeeds and adds nothing, while "verbose = on" adds "--verbose". For an option that
        // takes a value, "--port" alone fails for lack of a value, so even "port = 1" falls
        // through to "--port=1".
        const QString asFlag = QStringLiteral("--") + key;
        const std::optional<bool> flag = flagValue(value);
        if (flag && parser.parse({program, asFlag})) {
            if (*flag)
                arguments << asFlag;
            continue;
        }
        const QString withValue = asFlag + QLatin1Char('=') + value;
        // An unknown key fails here with the parser's own message, as does a flag given a word
        // that is not a flag value, such as "verbose = maybe".
        if (!parser.parse({program, withValue}))
            return fail(parser.errorText());
        // Checked after the parse, so an unknown key with no value is reported as unknown rather
        // than as empty.
        if (value.isEmpty())
            return fail(QStringLiteral("\"%1\" needs a value").arg(key));
        arguments << withValue;
    }
    return arguments;
}

bool ServiceConfig::load(const QStringList& arguments, const QString& defaultFile)
{
    m_commandLine = arguments;
    m_filePath.clear();
    if (const auto named = configArgument(arguments))
        m_filePath = *named;
    else if (!defaultFile.isEmpty() && QFileInfo::exists(defaultFile))
        m_filePath = defaultFile;
    // Cleared before reading, so after a failed load it holds nothing rather than an earlier
    // file's settings.
    m_fileArguments.clear();

    QStringList fileArguments;
    if (!m_filePath.isEmpty()) {
        const auto parsed = readFile();
        if (!parsed)
            return false;
        fileArguments = *parsed;
    }
    // The file's arguments sit right after the program name, so a value also given on the command
    // line comes later and wins.
    if (!m_parser->parse(merged(fileArguments))) {
        m_error = m_parser->errorText();
        return false;
    }
    m_fileArguments = fileArguments;
    return true;
}

std::optional<QStringList> ServiceConfig::reload()
{
    // With no file there is nothing to reread and nothing can change, which gives an empty list,
    // not a failure.
    if (m_filePath.isEmpty())
        return QStringList();
    const auto parsed = readFile();
    // On a read or syntax failure readFile() has already set m_error, and the parser holds
    // whatever argumentsFromIni() last tried. In both failure cases the old merged list is parsed
    // again.
    if (!parsed || !m_parser->parse(merged(*parsed))) {
        if (parsed)
            m_error = m_parser->errorText();
        m_parser->parse(merged(m_fileArguments)); // back to the settings in force
        return std::nullopt;
    }
    // Takes keys from both the old and the new file, so a key dropped from the file is still
    // compared. Example: the old file sets port=1 and the new one has none, so before is set/1,
    // after is unset, and "port" is reported. If the command line also gives --port=2, both
    // snapshots read set/2 and nothing is reported.
    const QStringList keys = keysOf(m_fileArguments + *parsed);
    const QHash<QString, QStringList> after = effectiveValues(keys);
    // The parser holds one result at a time, so the old list is parsed for its snapshot and the
    // new one is parsed again to leave it in force.
    m_parser->parse(merged(m_fileArguments));
    const QHash<QString, QStringList> before = effectiveValues(keys);
    m_parser->parse(merged(*parsed));
    m_fileArguments = *parsed;

    QStringList changed;
    for (const QString& key : keys) {
        if (before.value(key) != after.value(key))
            changed << key;
    }
    return changed;
}

std::optional<QStringList> ServiceConfig::readFile()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1: %2").arg(m_filePath, file.errorString());
        return std::nullopt;
    }
    return argumentsFromIni(file.readAll(), m_filePath, *m_parser, &m_error);
}

QStringList ServiceConfig::merged(const QStringList& fileArguments) const
{
    // mid(0, 1) is the program name, or nothing for an empty list.
    return m_commandLine.mid(0, 1) + fileArguments + m_commandLine.mid(1);
}

QStringList ServiceConfig::keysOf(const QStringList& fileArguments)
{
    QStringList keys;
    for (const QString& a : fileArguments) {
        // Every file argument is "--key" or "--key=value", so dropping two characters and cutting
        // at the first '=' yields the key.
        const QString key = a.mid(2).section(QLatin1Char('='), 0, 0);
        if (!keys.contains(key))
            keys << key;
    }
    // Sorted, so reload() lists changed keys in name order.
    keys.sort();
    return keys;
}

QHash<QString, QStringList> ServiceConfig::effectiveValues(const QStringList& keys) const
{
    // The last value given is the one in force.
    QHash<QString, QStringList> values;
    for (const QString& key : keys) {
        // Pairs the set state with the values, so an option given with its default value still
        // differs from one not given at all.
        values.insert(key, QStringList{m_parser->isSet(key) ? QStringLiteral("set")
                                                            : QStringLiteral("unset")} +
                               QStringList{m_parser->value(key)});
    }
    return values;
}
