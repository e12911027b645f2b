#include "AppOptions.h"

#include "PositionSource.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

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
    const QCommandLineOption profile(QStringLiteral("profile"),
                                     QStringLiteral("Folder of settings and identity."),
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
        QStringLiteral("Send COMMAND to the running instance of this profile and print the answer "
                       "(state, talk-start, talk-stop, replay, dislike, photo, ...). Arguments "
                       "of the command follow as positional arguments."),
        QStringLiteral("COMMAND"));
    for (const auto& o : {help, version, server, service, profile, mic, speaker, position, nmea,
                          camera, noWeb, social, rpc})
        parser.addOption(o);
    parser.addPositionalArgument(QStringLiteral("args"),
                                 QStringLiteral("Arguments of the --rpc command."),
                                 QStringLiteral("[args...]"));

    ParsedCommandLine out;
    if (!parser.parse(arguments)) {
        out.message = parser.errorText();
        out.exitCode = 2;
        return out;
    }
    if (parser.isSet(help)) {
        out.message = parser.helpText();
        return out;
    }
    if (parser.isSet(version)) {
        out.message = QStringLiteral("quindle ") + QStringLiteral(QUINDLE_VERSION);
        return out;
    }
    if (!parser.positionalArguments().isEmpty() && !parser.isSet(rpc)) {
        out.message =
            QStringLiteral("unexpected argument: ") + parser.positionalArguments().first();
        out.exitCode = 2;
        return out;
    }

    AppOptions o;
    if (parser.isSet(server)) {
        const QString value = parser.value(server);
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? value.mid(colon + 1).toInt(&ok) : 0;
        if (colon <= 0 || !ok || port < 1 || port > 65535) {
            out.message =
                QStringLiteral("--server wants HOST:PORT with a port from 1 to 65535, not \"") +
                value + QLatin1Char('"');
            out.exitCode = 2;
            return out;
        }
        o.serverHost = value.left(colon);
        o.serverPort = port;
    }
    if (parser.isSet(service)) {
        QUrl url(parser.value(service));
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            out.message = QStringLiteral("--service wants an http URL, not \"") +
                          parser.value(service) + QLatin1Char('"');
            out.exitCode = 2;
            return out;
        }
        url.setPath(QString());
        url.setQuery(QString());
        url.setFragment(QString());
        o.serviceRoot = url.toString(QUrl::StripTrailingSlash);
    } else {
        o.serviceRoot = QStringLiteral("http://") + o.serverHost;
    }
    if (parser.isSet(social)) {
        const std::optional<FBHosts> hosts =
            FBHosts::fromSite(QUrl(parser.value(social), QUrl::StrictMode));
        if (!hosts) {
            out.message = QStringLiteral("--social wants an http URL, not \"") +
                          parser.value(social) + QLatin1Char('"');
            out.exitCode = 2;
            return out;
        }
        o.socialHosts = *hosts;
    }
    o.profileDir = parser.isSet(profile)
                       ? QDir(parser.value(profile)).absolutePath()
                       : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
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
    if (unreadable(o.micFile) || unreadable(o.cameraFile)) {
        out.message =
            QStringLiteral("cannot read ") + (unreadable(o.micFile) ? o.micFile : o.cameraFile);
        out.exitCode = 2;
        return out;
    }
    if (!o.speakerFile.isEmpty() && !QFileInfo(o.speakerFile).absoluteDir().exists()) {
        out.message = QStringLiteral("no folder for the speaker file ") + o.speakerFile;
        out.exitCode = 2;
        return out;
    }
    QString positionError;
    if (!choosePositionSource(o.positionText, o.nmeaFile, &positionError)) {
        out.message = positionError;
        out.exitCode = 2;
        return out;
    }
    if (parser.isSet(rpc))
        o.rpc = QStringList{parser.value(rpc)} + parser.positionalArguments();
    out.options = o;
    return out;
}
