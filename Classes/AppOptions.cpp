/*
 * Turns the command line into an AppOptions value, or into text to print with an exit code.
 * parseCommandLine declares every option on a QCommandLineParser and answers --help and --version
 * before anything else. It then checks the arity of an --rpc call against the rpcCommands table,
 * which also feeds the help text. After that it checks each given value and fills AppOptions, and
 * the first bad value returns through failure() with exit code 2. Files named for devices are
 * checked on disk now: the microphone file must parse as 16-bit PCM WAVE, the camera file must be
 * readable and the speaker file's folder must exist.
 */
#include "AppOptions.h"

#include "PositionSource.h"
#include "WaveFormat.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

// Built once, on the first call, as a function-local static, and handed out by reference. An empty
// arguments field means the command takes nothing; otherwise it takes exactly one value, shown
// under that name.
const QList<RpcCommand>& rpcCommands()
{
    static const QList<RpcCommand> commands{
        {QStringLiteral("state"), {}, QStringLiteral("the visible state of the screen as JSON")},
        {QStringLiteral("history"),
         {},
         QStringLiteral("the voice messages received, newest first")},
        {QStringLiteral("talk-start"), {}, QStringLiteral("press the talk button")},
        {QStringLiteral("talk-stop"), {}, QStringLiteral("release the talk button")},
        {QStringLiteral("replay"), {}, QStringLiteral("hear the last message again")},
        {QStringLiteral("dislike"), {}, QStringLiteral("no more messages from the last sender")},
        {QStringLiteral("photo"), {}, QStringLiteral("take and share a photo")},
        {QStringLiteral("facebook"),
         {},
         QStringLiteral("the Facebook button: the friends channel, logging in")},
        {QStringLiteral("invite"), {}, QStringLiteral("the invite button: invite friends")},
        {QStringLiteral("channel"), QStringLiteral("N"),
         QStringLiteral("select fixed channel N (0 is ALL)")},
        {QStringLiteral("text-channel"), QStringLiteral("NAME"),
         QStringLiteral("use a channel of your own (letters, digits and -)")},
        {QStringLiteral("language-filter"), QStringLiteral("on|off"),
         QStringLiteral("hear only users of your language")},
        {QStringLiteral("range"), QStringLiteral("POSITION"),
         QStringLiteral("the range slider, 0 (30 m) to 100 (unlimited)")},
        {QStringLiteral("screenshot"), QStringLiteral("FILE.png"),
         QStringLiteral("save a picture of the window")},
    };
    return commands;
}

// On Linux, GenericDataLocation is usually ~/.local/share, which gives ~/.local/share/quindle.
QString defaultProfileDir()
{
    // Named here rather than through the application's name, which is not set this early.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/quindle");
}

namespace {
// Built by hand rather than with parser.helpText() so that the --rpc commands are listed under the
// options in the same layout.
QString helpText(const QList<QCommandLineOption>& options)
{
    QString out = QStringLiteral(
        "Usage: quindle [options]\n"
        "       quindle [--profile DIR] --rpc COMMAND [ARGUMENT]\n\n"
        "Quindle: push-to-talk messaging. Hold the talk button (or Space) and speak; R replays.\n\n"
        "Options:\n");
    for (const QCommandLineOption& o : options) {
        QString names;
        // A one-letter name gets one dash and a longer one gets two, so the help option prints as
        // "-h, --help".
        for (const QString& n : o.names())
            names += (names.isEmpty() ? QString() : QStringLiteral(", ")) +
                     (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        // A value name follows the names, as in "--server HOST:PORT".
        if (!o.valueName().isEmpty())
            names += QLatin1Char(' ') + o.valueName();
        // leftJustified pads the first column to 26 characters but does not cut a longer entry, so
        // a long entry pushes its description to the right.
        out += QStringLiteral("  ") + names.leftJustified(26) + QLatin1Char(' ') + o.description() +
               QLatin1Char('\n');
    }
    out +=
        QStringLiteral("\nCommands for --rpc (sent to the running client of the same profile):\n");
    for (const RpcCommand& c : rpcCommands()) {
        // An entry that takes a value prints as "channel N", and one that takes none prints as its
        // bare name.
        const QString call =
            c.arguments.isEmpty() ? c.name : c.name + QLatin1Char(' ') + c.arguments;
        out += QStringLiteral("  ") + call.leftJustified(26) + QLatin1Char(' ') + c.help +
               QLatin1Char('\n');
    }
    out += QStringLiteral(
        "\nTalk from any application: bind a desktop shortcut to\n"
        "  quindle --rpc talk-start   (on press) and   quindle --rpc talk-stop   (on release).\n"
        "Log lines: run with QT_LOGGING_RULES=\"quindle.*.info=true\" set.\n"
        "Exit codes: 0 done, 1 the command failed, 2 bad command line, 3 no running client.");
    return out;
}

// Exit code 2 is the "bad command line" code named at the end of the help text. options stays
// empty, so the caller prints message and stops.
ParsedCommandLine failure(const QString& message)
{
    ParsedCommandLine out;
    out.message = QStringLiteral("quindle: ") + message +
                  QStringLiteral("\nTry 'quindle --help' for the options.");
    out.exitCode = 2;
    return out;
}
} // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quindle: push-to-talk messaging. Hold the talk button and speak."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("First chat server (default localhost:443)."),
                                    QStringLiteral("HOST:PORT"));
    const QCommandLineOption service(
        QStringLiteral("service"),
        QStringLiteral("Service site for uploads, adverts and downloads (default http://HOST)."),
        QStringLiteral("URL"));
    const QCommandLineOption profile(
        QStringLiteral("profile"),
        QStringLiteral("Folder of settings and identity (default ~/.local/share/quindle)."),
        QStringLiteral("DIR"));
    const QCommandLineOption mic(QStringLiteral("mic"),
                                 QStringLiteral("Play a 16-bit PCM WAVE file as the microphone."),
                                 QStringLiteral("FILE.wav"));
    const QCommandLineOption speaker(QStringLiteral("speaker"),
                                     QStringLiteral("Write what would be played into a WAVE file."),
                                     QStringLiteral("FILE.wav"));
    const QCommandLineOption position(QStringLiteral("position"),
                                      QStringLiteral("Use a fixed position instead of GPS."),
                                      QStringLiteral("LAT,LON"));
    const QCommandLineOption nmea(QStringLiteral("nmea"),
                                  QStringLiteral("Replay positions from an NMEA log."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption camera(QStringLiteral("camera"),
                                    QStringLiteral("Use an image file as the camera."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption noWeb(QStringLiteral("no-web-engine"),
                                   QStringLiteral("Do not start the browser engine for adverts."));
    const QCommandLineOption social(
        QStringLiteral("social"),
        QStringLiteral("The social network's site (for example the service's "
                       "http://HOST:PORT/social) instead of the public one."),
        QStringLiteral("URL"));
    const QCommandLineOption rpc(
        QStringLiteral("rpc"),
        QStringLiteral(
            "Send COMMAND (below) to the running client of this profile; print its answer."),
        QStringLiteral("COMMAND"));
    const QCommandLineOption window(QStringLiteral("window-position"),
                                    QStringLiteral("Open the window at this place of the screen."),
                                    QStringLiteral("X,Y"));
    // The order of this list is the order of the help text.
    const QList<QCommandLineOption> all{help,  version, server,   service, profile,
                                        mic,   speaker, position, nmea,    camera,
                                        noWeb, social,  window,   rpc};
    for (const auto& o : all)
        parser.addOption(o);
    // Declared only so that the arguments of an --rpc command get through parsing. Without --rpc
    // they are rejected below.
    parser.addPositionalArgument(QStringLiteral("args"),
                                 QStringLiteral("Arguments of the --rpc command."),
                                 QStringLiteral("[args...]"));

    ParsedCommandLine out;
    // QCommandLineParser fails here on an unknown option or on an option that is missing its
    // value.
    if (!parser.parse(arguments))
        return failure(parser.errorText());
    // --help wins over every other option, even a bad one that comes later. exitCode stays 0 and
    // options stays empty.
    if (parser.isSet(help)) {
        out.message = helpText(all);
        return out;
    }
    if (parser.isSet(version)) {
        out.message = QStringLiteral("quindle ") + QStringLiteral(QUINDLE_VERSION);
        return out;
    }
    // For example, "quindle foo" fails with "unexpected argument: foo".
    if (!parser.positionalArguments().isEmpty() && !parser.isSet(rpc))
        return failure(QStringLiteral("unexpected argument: ") +
                       parser.positionalArguments().first());
    if (parser.isSet(rpc)) {
        // A command the client knows takes its argument or none; a stray word is a mistake.
        const QString name = parser.value(rpc);
        const qsizetype given = parser.positionalArguments().size();
        // A name missing from the table is not rejected here; it is passed on to the running
        // client, which gives its own answer.
        for (const RpcCommand& c : rpcCommands()) {
            if (c.name != name)
                continue;
            const qsizetype wanted = c.arguments.isEmpty() ? 0 : 1;
            // For example, "--rpc channel" alone gives 0 where 1 is wanted and fails with "--rpc
            // channel wants one argument: N". "--rpc replay x" fails with "takes no argument". Two
            // words after a command that takes one also fail, because at most one is wanted.
            if (given != wanted)
                return failure(
                    wanted == 0
                        ? QStringLiteral("--rpc %1 takes no argument").arg(name)
                        : QStringLiteral("--rpc %1 wants one argument: %2").arg(name, c.arguments));
        }
    }

    AppOptions o;
    if (parser.isSet(server)) {
        const QString value = parser.value(server);
        // The last colon splits host from port. "h:5000" gives host "h" and port 5000. ":443"
        // (colon at 0), "h" (no colon), "h:0" and "h:x" all fail the test below.
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? value.mid(colon + 1).toInt(&ok) : 0;
        if (colon <= 0 || !ok || port < 1 || port > 65535)
            return failure(
                QStringLiteral("--server wants HOST:PORT with a port from 1 to 65535, not \"") +
                value + QLatin1Char('"'));
        o.serverHost = value.left(colon);
        o.serverPort = port;
    }
    // Only an http or https URL with a host is accepted.
    if (parser.isSet(service)) {
        QUrl url(parser.value(service));
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            return failure(QStringLiteral("--service wants an http URL, not \"") +
                           parser.value(service) + QLatin1Char('"'));
        url.setPath(QString());
        url.setQuery(QString());
        url.setFragment(QString());
        o.serviceRoot = url.toString(QUrl::StripTrailingSlash);
    } else {
        o.serviceRoot = QStringLiteral("http://") + o.serverHost;
    }
    if (parser.isSet(social)) {
        // The URL is read in StrictMode, and an empty optional from FBHosts::fromSite means the
        // site was not accepted.
        const std::optional<FBHosts> hosts =
            FBHosts::fromSite(QUrl(parser.value(social), QUrl::StrictMode));
        if (!hosts)
            return failure(QStringLiteral("--social wants an http URL, not \"") +
                           parser.value(social) + QLatin1Char('"'));
        o.socialHosts = *hosts;
    }
    // A relative --profile is made absolute against the current folder. A client started from
    // elsewhere with the same DIR therefore finds the same profile.
    o.profileDir =
        parser.isSet(profile) ? QDir(parser.value(profile)).absolutePath() : defaultProfileDir();
    // An option that was not given yields an empty string, and empty means "not used" in the
    // checks below.
    o.micFile = parser.value(mic);
    o.speakerFile = parser.value(speaker);
    o.positionText = parser.value(position);
    o.nmeaFile = parser.value(nmea);
    o.cameraFile = parser.value(camera);
    o.webEngine = !parser.isSet(noWeb);
    // Device files are checked now rather than at the first press of a button.
    const auto unreadable = [](const QString& path) {
        const QFileInfo info(path);
        return !path.isEmpty() && (!info.isFile() || !info.isReadable());
    };
    // When both files fail, the message names the microphone file.
    if (unreadable(o.micFile) || unreadable(o.cameraFile))
        return failure(QStringLiteral("cannot read ") +
                       (unreadable(o.micFile) ? o.micFile : o.cameraFile));
    if (!o.micFile.isEmpty()) {
        // The microphone file is played as captured audio: anything else would be sent as
        // empty messages at every press.
        QFile file(o.micFile);
        // A file that cannot be opened yields a default WaveParseResult, which is then judged by
        // the same test as a parsed one.
        const WaveParseResult wave =
            file.open(QIODevice::ReadOnly) ? parseWave(file.readAll()) : WaveParseResult{};
        // The file must parse fully, hold 16-bit PCM and have at least one frame.
        if (wave.status != WaveParseResult::Ok || !wave.audio.isPcm16() || wave.audio.frames() == 0)
            return failure(QStringLiteral("--mic wants a WAVE file of 16-bit PCM audio; ") +
                           o.micFile + QStringLiteral(" is not one") +
                           (wave.problem.isEmpty()
                                ? QString()
                                : QStringLiteral(" (") + wave.problem + QLatin1Char(')')));
    }
    // The speaker file itself may not exist yet; only the folder it will be written into must
    // exist.
    if (!o.speakerFile.isEmpty() && !QFileInfo(o.speakerFile).absoluteDir().exists())
        return failure(QStringLiteral("no folder for the speaker file ") + o.speakerFile);
    QString positionError;
    // Both the fixed position and the NMEA file are checked there, and positionError receives the
    // text that is shown.
    if (!choosePositionSource(o.positionText, o.nmeaFile, &positionError))
        return failure(positionError);
    if (parser.isSet(window)) {
        // "10,20" gives (10, 20). "10" or "10,20,30" fail on the count and "a,b" fails the
        // conversion. A sign is accepted, so "-5,0" is a valid position.
        const QStringList xy = parser.value(window).split(QLatin1Char(','));
        bool okX = false;
        bool okY = false;
        const int x = xy.value(0).toInt(&okX);
        const int y = xy.value(1).toInt(&okY);
        if (xy.size() != 2 || !okX || !okY)
            return failure(QStringLiteral("--window-position wants X,Y, not \"") +
                           parser.value(window) + QLatin1Char('"'));
        o.windowPosition = QPoint(x, y);
    }
    if (parser.isSet(rpc)) {
        // The command name comes first, followed by its argument if it has one, as in {"channel",
        // "3"}.
        o.rpc = QStringList{parser.value(rpc)} + parser.positionalArguments();
        // The running client has a folder of its own: a file is named for it in full.
        if (o.rpc.size() == 2 && o.rpc[0] == QLatin1String("screenshot"))
            o.rpc[1] = QFileInfo(o.rpc[1]).absoluteFilePath();
    }
    // A successful parse leaves message empty and exitCode 0, with options set.
    out.options = o;
    return out;
}
