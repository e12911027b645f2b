/*
 * Starts the chat server and web service as one process. Options come from the command line,
 * optionally preceded by an INI file, and settingsFrom turns them into checked Settings. main
 * raises the open-file limit and divides it between the chat and HTTP connection caps, then builds
 * the media store, web service, optional adverts, social-network routes and metrics. The web
 * service listens first, because its real port goes into the URL the chat server hands out; the
 * chat server listens next. Both ports are then reported on stdout and to systemd. OS signals stop
 * the loop or reload the configuration, and a reload applies only the keys in kLiveKeys.
 */
#include "ChatServer.h"
#include "EpollEventDispatcher.h"
#include "EventLoopLag.h"
#include "MediaStore.h"
#include "Metrics.h"
#include "ServiceConfig.h"
#include "ServiceLog.h"
#include "ServiceSignals.h"
#include "SocialNetwork.h"
#include "SystemdNotify.h"
#include "WebService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

Q_LOGGING_CATEGORY(lcService, "quindle.service")

namespace {

// The settings the service runs with, checked.
struct Settings {
    QHostAddress address;
    quint16 chatPort = 0;
    quint16 httpPort = 0;
    QString publicHost;
    // Milliseconds, though the option is given in seconds.
    int statIntervalMs = 30000;
    QString mediaDir;
    QString logLevel;
    QList<WebService::Subnet> monitors;
    int maxConnections = 0; // per port; 0: what the descriptor limit allows
    int maxPerAddress = 0;  // per port; 0: each server's own default
    qint64 mediaMaxBytes = MediaStore::kDefaultMaxTotalBytes;
    QString adsDir;
};

// Settings that change while the service runs when the configuration is read again; the others
// need a restart.
const QStringList kLiveKeys = {QStringLiteral("log-level"), QStringLiteral("stat-interval"),
                               QStringLiteral("monitor-from")};

// Reads values that ServiceConfig may have filled in from the file, falling back to the option
// defaults; runs once at start and again on each reload. It stops at the first bad value, sets
// *error and returns nothing.
std::optional<Settings> settingsFrom(const QCommandLineParser& parser, QString* error)
{
    Settings s;
    s.address = QHostAddress(parser.value(QStringLiteral("listen")));
    bool okChat = false, okHttp = false, okStat = false;
    const uint chat = parser.value(QStringLiteral("chat-port")).toUInt(&okChat);
    const uint http = parser.value(QStringLiteral("http-port")).toUInt(&okHttp);
    // Ports run from 0 to 65535, and the interval must be above 0 and at most one day; "0.5"
    // becomes 500 ms. The largest value, 86400 s, gives 86,400,000 ms, which fits an int.
    const double stat = parser.value(QStringLiteral("stat-interval")).toDouble(&okStat);
    if (s.address.isNull() || !okChat || !okHttp || chat > 65535 || http > 65535 || !okStat ||
        stat <= 0 || stat > 86400) {
        *error = QStringLiteral("bad address, port or interval");
        return std::nullopt;
    }
    s.chatPort = quint16(chat);
    s.httpPort = quint16(http);
    s.statIntervalMs = int(stat * 1000);
    s.publicHost = parser.isSet(QStringLiteral("public-host"))
                       ? parser.value(QStringLiteral("public-host"))
                       : s.address.toString();
    s.mediaDir = parser.value(QStringLiteral("media-dir"));
    const QString dataDir = parser.value(QStringLiteral("data-dir"));
    // media-dir wins over data-dir; data-dir "/srv/q" alone gives "/srv/q/media", and neither
    // leaves mediaDir empty.
    if (s.mediaDir.isEmpty() && !dataDir.isEmpty())
        s.mediaDir = QDir(dataDir).filePath(QStringLiteral("media"));
    s.logLevel = parser.value(QStringLiteral("log-level"));
    if (!QStringList{QStringLiteral("debug"), QStringLiteral("info"), QStringLiteral("warning"),
                     QStringLiteral("error")}
             .contains(s.logLevel)) {
        *error = QStringLiteral("log level must be debug, info, warning or error");
        return std::nullopt;
    }
    const auto monitors =
        WebService::parseMonitors({parser.value(QStringLiteral("monitor-from"))}, error);
    if (!monitors)
        return std::nullopt;
    s.monitors = *monitors;
    // Each limit left unset stays 0, meaning "use the defaults" later; a value that is given must
    // be at least 1, so "0" is refused rather than read as the default.
    for (const auto& [name, limit] : {std::pair{"max-connections", &s.maxConnections},
                                      std::pair{"max-per-address", &s.maxPerAddress}}) {
        const QString key = QString::fromLatin1(name);
        if (!parser.isSet(key))
            continue;
        bool ok = false;
        *limit = parser.value(key).toInt(&ok);
        if (!ok || *limit < 1) {
            *error = QStringLiteral("bad connection limit");
            return std::nullopt;
        }
    }
    if (parser.isSet(QStringLiteral("media-max-bytes"))) {
        bool ok = false;
        s.mediaMaxBytes = parser.value(QStringLiteral("media-max-bytes")).toLongLong(&ok);
        if (!ok || s.mediaMaxBytes < 1) {
            *error = QStringLiteral("bad media limit");
            return std::nullopt;
        }
    }
    s.adsDir = parser.value(QStringLiteral("ads"));
    // The advert folder must already exist when the settings are read, on reload as well as at
    // start.
    if (!s.adsDir.isEmpty() && !QFileInfo(s.adsDir).isDir()) {
        *error = QStringLiteral("the advert folder %1 is not a folder").arg(s.adsDir);
        return std::nullopt;
    }
    return s;
}

// These three calls cover exactly the keys in kLiveKeys; main calls this at start and after each
// good reload.
void applyLive(const Settings& s, ChatServer& chat, WebService& web)
{
    ServiceLog::setLevel(s.logLevel);
    chat.setStatInterval(s.statIntervalMs);
    web.setMonitors(s.monitors);
}

QList<QCommandLineOption> serviceOptions()
{
    auto option = [](const char* name, const char* help, const char* valueName,
                     const char* defaultValue = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help),
                             QString::fromLatin1(valueName));
        if (defaultValue)
            o.setDefaultValue(QString::fromLatin1(defaultValue));
        return o;
    };
    return {
        option("config",
               "Read settings from FILE first (INI, one key per option; the command line wins).",
               "FILE"),
        option("listen", "Address to listen on (default 127.0.0.1).", "ADDRESS", "127.0.0.1"),
        option("chat-port", "TCP port of the chat server (0 = any free).", "PORT", "0"),
        option("http-port", "TCP port of the web service (0 = any free).", "PORT", "0"),
        option("public-host", "Host name clients are told to use (default: the listen address).",
               "HOST"),
        option("stat-interval", "Seconds between user-count updates.", "SECONDS", "30"),
        option("data-dir", "Keep the service's data (media, database) in DIR.", "DIR"),
        option("media-dir",
               "Keep uploaded media as files in DIR (default: DATA-DIR/media, or in "
               "memory without a data folder).",
               "DIR"),
        option("log-level", "Log messages of LEVEL and above: debug, info, warning or error.",
               "LEVEL", "info"),
        option("monitor-from",
               "Also answer /healthz and /metrics to these addresses or subnets "
               "(ADDRESS[/BITS], comma-separated); this machine always may.",
               "ADDRESSES"),
        option("max-connections",
               "Connections held at once, per port (default: what the descriptor limit allows, "
               "at most 20000 chat and 512 HTTP).",
               "N"),
        option("max-per-address",
               "Connections one address may hold, per port (default 64 chat, 32 HTTP).", "N"),
        option("media-max-bytes", "Bytes of media kept at most (default 256 MiB).", "BYTES"),
        option("ads",
               "Serve the banner adverts in DIR, in turn: an image (PNG, JPEG or GIF) and a "
               "NAME.url file with its web address per advert (default: no adverts).",
               "DIR"),
    };
}

} // namespace

int main(int argc, char* argv[])
{
    // Thousands of client connections: the loop must not walk all of them on every turn.
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    // The event dispatcher above is installed before this object exists, which is when Qt takes it
    // for the main thread.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quindle-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUINDLE_VERSION));
    ServiceLog::install();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quindle's chat server and web service (uploads, media, advert pages)."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions(serviceOptions());
    parser.addOptions(SocialNetwork::options());

    ServiceConfig config(&parser);
    // Errors in the file or the command line end with status 2, failures at run time with 1. Help
    // and version are checked only after the file is read.
    if (!config.load(app.arguments(), QStringLiteral(QUINDLE_SERVICE_CONFIG))) {
        std::fprintf(stderr, "quindle-service: %s\n", qUtf8Printable(config.error()));
        return 2;
    }
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
    QString error;
    std::optional<Settings> settings = settingsFrom(parser, &error);
    if (!settings) {
        std::fprintf(stderr, "quindle-service: %s\n", qUtf8Printable(error));
        return 2;
    }
    // Applied at once, so messages during setup already follow the chosen level.
    ServiceLog::setLevel(settings->logLevel);
    // From here on a stop or reload request waits for the event loop, even one that comes
    // before the service is ready.
    ServiceSignals osSignals;
    // mkpath also creates missing parent folders.
    if (!settings->mediaDir.isEmpty() && !QDir().mkpath(settings->mediaDir)) {
        std::fprintf(stderr, "quindle-service: cannot create %s\n",
                     qUtf8Printable(settings->mediaDir));
        return 1;
    }

    ChatServer::Config chatConfig;
    chatConfig.publicHost = settings->publicHost;
    chatConfig.statIntervalMs = settings->statIntervalMs;
    HttpGate::Bounds httpBounds = WebService::defaultBounds();
    // The chat server's own cap; the descriptor arithmetic below can only lower it.
    chatConfig.connections.maxConnections = 20000;
    // Both ports together stay below the descriptor limit, with room for files and the rest:
    // a full server refuses newcomers instead of failing to accept. The soft limit (often 1024)
    // is raised to what the system allows this process, as a server of many clients must.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0) {
        // For example, a soft limit of 1024 and a hard limit of 1048576 raise the soft limit to
        // 1048576, which is also the 1 << 20 ceiling. If setrlimit fails, files keeps the old
        // limit.
        if (files.rlim_cur < files.rlim_max) {
            rlimit raised = files;
            raised.rlim_cur = std::min<rlim_t>(files.rlim_max, 1 << 20);
            if (raised.rlim_cur > files.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0)
                files = raised;
        }
        // A quarter of the usable descriptors goes to HTTP and the rest to chat, with 64 kept back
        // and at least 16 usable. At 1024 descriptors that gives 960 usable: HTTP at most 240,
        // chat at most 720. At 1048576 it gives 1048512 usable, so chat stays at 20000.
        const int usable = std::max(16, int(std::min<rlim_t>(files.rlim_cur, 1 << 20)) - 64);
        httpBounds.connections.maxConnections =
            std::min(httpBounds.connections.maxConnections, usable / 4);
        chatConfig.connections.maxConnections =
            std::min(chatConfig.connections.maxConnections, usable - usable / 4);
    }
    // An explicit limit replaces the computed caps on both ports with the same number, even beyond
    // the descriptor limit.
    if (settings->maxConnections > 0) {
        chatConfig.connections.maxConnections = settings->maxConnections;
        httpBounds.connections.maxConnections = settings->maxConnections;
    }
    if (settings->maxPerAddress > 0) {
        chatConfig.connections.maxPerAddress = settings->maxPerAddress;
        httpBounds.connections.maxPerAddress = settings->maxPerAddress;
    }
    // The web service's port is known only once it listens; start it first.
    ChatServer chatServer(chatConfig);
    MediaStore media(settings->mediaMaxBytes, settings->mediaDir);
    WebService web(&chatServer, &media);
    // Without an advert folder no AdSource exists, and the web service answers every banner
    // request with 204 No Content.
    std::optional<AdSource> ads;
    if (!settings->adsDir.isEmpty()) {
        ads.emplace(settings->adsDir);
        web.setAds(&*ads);
    }
    // Bounds must be in place before listen().
    web.setBounds(httpBounds);
    QString socialError;
    // A null result with an empty error means no social network was configured, and the service
    // runs without its routes; a null result with an error is fatal.
    const std::unique_ptr<SocialNetwork> social = SocialNetwork::fromOptions(parser, &socialError);
    if (social) {
        social->addRoutes(web.http());
    } else if (!socialError.isEmpty()) {
        qCCritical(lcService).noquote() << socialError;
        return 1;
    }

    Metrics metrics;
    chatServer.setMetrics(&metrics);
    web.setMetrics(&metrics);
    // The lag, start-time and reload figures sit beside those the two servers describe for
    // themselves.
    EventLoopLag lag;
    using Type = Metrics::Type;
    metrics.describeRead("quindle_event_loop_lag_seconds", Type::Gauge,
                         "How late the event loop last ran a timer.",
                         [&lag] { return lag.lastSeconds(); });
    metrics.describeRead("quindle_event_loop_lag_max_seconds", Type::Gauge,
                         "The event loop's largest lag of the last minute.",
                         [&lag] { return lag.recentMaxSeconds(); });
    metrics.describeRead("quindle_event_loop_lag_seconds_total", Type::Counter,
                         "The event loop's lag, summed.", [&lag] { return lag.totalSeconds(); });
    // Taken once, so the start-time gauge never changes.
    const double started = double(QDateTime::currentSecsSinceEpoch());
    metrics.describeRead("quindle_start_time_seconds", Type::Gauge,
                         "When the service started, in seconds since the Unix epoch.",
                         [started] { return started; });
    metrics.describe("quindle_config_reloads_total", Type::Counter,
                     "Configuration reloads, by result.");
    // Applied before listening, so monitor subnets and the stat interval are in force for the
    // first requests.
    applyLive(*settings, chatServer, web);

    // With port 0 the system picks a free port; httpListening holds the real one.
    const quint16 httpListening = web.listen(settings->address, settings->httpPort);
    if (httpListening == 0) {
        qCCritical(lcService) << "cannot listen for HTTP on port" << settings->httpPort;
        return 1;
    }
    const QString host = chatConfig.publicHost.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + chatConfig.publicHost + QLatin1Char(']')
                             : chatConfig.publicHost;
    chatServer.setServiceUrl(
        QStringLiteral("http://%1:%2/QuindleWS/Service1.asmx").arg(host).arg(httpListening));
    if (!chatServer.listen(settings->address, settings->chatPort)) {
        qCCritical(lcService) << "cannot listen for chat on port" << settings->chatPort;
        return 1;
    }
    // One line, flushed at once, so a process reading the pipe learns both ports, including ones
    // the system chose.
    std::printf("chat %u http %u\n", chatServer.port(), web.port());
    std::fflush(stdout);
    // Built once and sent again with READY=1 after every reload.
    const QByteArray status = "STATUS=chat port " + QByteArray::number(chatServer.port()) +
                              ", web port " + QByteArray::number(web.port());
    qCInfo(lcService).noquote() << "listening on" << settings->address.toString() << "chat port"
                                << chatServer.port() << "web port" << web.port()
                                << (config.filePath().isEmpty()
                                        ? QStringLiteral("without a configuration file")
                                        : QStringLiteral("configured by ") + config.filePath());
    SystemdNotify::notify("READY=1\n" + status);

    QObject::connect(&osSignals, &ServiceSignals::stopRequested, &app, [&](int number) {
        qCInfo(lcService) << "stopping on signal" << number;
        SystemdNotify::notify("STOPPING=1");
        QCoreApplication::quit();
    });
    // reload() yields the changed keys, or nothing with config.error() set. Either way the service
    // reports READY again, still serving.
    QObject::connect(&osSignals, &ServiceSignals::reloadRequested, &app, [&] {
        SystemdNotify::notify("RELOADING=1\nMONOTONIC_USEC=" + SystemdNotify::monotonicUsec());
        QString why;
        const auto changed = config.reload();
        std::optional<Settings> fresh = changed ? settingsFrom(parser, &why) : std::nullopt;
        if (!changed)
            why = config.error();
        // On failure nothing is applied and the previous settings stay in use.
        if (!fresh) {
            qCCritical(lcService).noquote() << "configuration not reloaded:" << why;
            metrics.add("quindle_config_reloads_total", {{"result", "failed"}});
        } else {
            applyLive(*fresh, chatServer, web);
            // Changed keys outside kLiveKeys are stored but only logged, because the servers were
            // built from them at start.
            for (const QString& key : *changed) {
                if (!kLiveKeys.contains(key))
                    qCWarning(lcService).noquote()
                        << key << "changed; it takes effect at the next start";
            }
            qCInfo(lcService).noquote()
                << "configuration reloaded"
                << (changed->isEmpty() ? QStringLiteral("(no change)") : changed->join(u", "));
            metrics.add("quindle_config_reloads_total", {{"result", "ok"}});
            // The kept settings are replaced in full, including keys not yet in effect.
            settings = fresh;
        }
        SystemdNotify::notify("READY=1\n" + status);
    });

    // Runs until a stop signal calls quit().
    return app.exec();
}
