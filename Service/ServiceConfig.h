#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

// The service's settings from its configuration file and its command line together.
//
// The file is INI: "key = value" lines, "#" or ";" comments, blank lines, and an optional
// "[service]" header. Every key is the long name of a command-line option (without "--"), so the
// parser's own table of options is the only table: an option added to the parser is a key of the
// file at once. The file's settings go to the parser ahead of the command line's, and since the
// parser keeps the last value given, the command line wins. A flag is a key whose value is
// true/false, yes/no or on/off.
class ServiceConfig {
public:
    // The parser holds every option, including "config" (which names the file).
    explicit ServiceConfig(QCommandLineParser* parser);

    // Parses the command line (arguments[0] is the program), with the file that --config names,
    // or defaultFile when --config is not given and that file exists. False with error() set on
    // an unreadable file, a bad line or a bad command line.
    bool load(const QStringList& arguments, const QString& defaultFile = QString());

    // Reads the file again and parses it with the same command line. On success the parser holds
    // the new settings and the result lists the keys whose values changed; on failure the parser
    // keeps the old settings and error() says why.
    std::optional<QStringList> reload();

    QString filePath() const { return m_filePath; }
    QString error() const { return m_error; }

    // The options a file's text stands for, as command-line arguments; nothing and *error set
    // (with the line number) when a line is not "key = value" or names no known option.
    static std::optional<QStringList> argumentsFromIni(const QByteArray& text,
                                                       const QString& fileName,
                                                       QCommandLineParser& parser, QString* error);

private:
    std::optional<QStringList> readFile();
    QStringList merged(const QStringList& fileArguments) const;
    static QStringList keysOf(const QStringList& fileArguments);
    QHash<QString, QStringList> effectiveValues(const QStringList& keys) const;

    QCommandLineParser* m_parser;
    QStringList m_commandLine;
    QString m_filePath;
    QStringList m_fileArguments; // the file's settings in force
    QString m_error;
};
