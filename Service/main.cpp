#include "ChatServer.h"
#include "MediaStore.h"
#include "WebService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quindle-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUINDLE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quindle's chat server and web service (uploads, media, advert pages)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption chatPort(QStringLiteral("chat-port"),
                                      QStringLiteral("TCP port of the chat server (0 = any free)."),
                                      QStringLiteral("PORT"), QStringLiteral("0"));
    const QCommandLineOption httpPort(QStringLiteral("http-port"),
                                      QStringLiteral("TCP port of the web service (0 = any free)."),
                                      QStringLiteral("PORT"), QStringLiteral("0"));
    const QCommandLineOption publicHost(
        QStringLiteral("public-host"),
        QStringLiteral("Host name clients are told to use (default: the listen address)."),
        QStringLiteral("HOST"));
    const QCommandLineOption statSeconds(QStringLiteral("stat-interval"),
                                         QStringLiteral("Seconds between user-count updates."),
                                         QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption mediaDir(
        QStringLiteral("media-dir"),
        QStringLiteral("Keep uploaded media as files in DIR (default: in memory)."),
        QStringLiteral("DIR"));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections held at once, per port (default: what the descriptor limit "
                       "allows, at most 4096 chat and 512 HTTP)."),
        QStringLiteral("N"));
    const QCommandLineOption maxPerAddress(
        QStringLiteral("max-per-address"),
        QStringLiteral("Connections one address may hold, per port (default 64 chat, 32 HTTP)."),
        QStringLiteral("N"));
    const QCommandLineOption mediaBytes(
        QStringLiteral("media-max-bytes"),
        QStringLiteral("Bytes of media kept at most (default 256 MiB)."), QStringLiteral("BYTES"));
    for (const auto& o : {listen, chatPort, httpPort, publicHost, statSeconds, mediaDir,
                          maxConnections, maxPerAddress, mediaBytes})
        parser.addOption(o);
    parser.process(app);

    const QHostAddress address(parser.value(listen));
    bool okChat = false, okHttp = false, okStat = false;
    const uint chat = parser.value(chatPort).toUInt(&okChat);
    const uint http = parser.value(httpPort).toUInt(&okHttp);
    const double stat = parser.value(statSeconds).toDouble(&okStat);
    if (address.isNull() || !okChat || !okHttp || chat > 65535 || http > 65535 || !okStat ||
        stat <= 0) {
        std::fprintf(stderr, "quindle-service: bad address, port or interval\n");
        return 2;
    }

    ChatServer::Config config;
    config.publicHost = parser.isSet(publicHost) ? parser.value(publicHost) : address.toString();
    config.statIntervalMs = int(stat * 1000);
    HttpGate::Bounds httpBounds = WebService::defaultBounds();
    config.connections.maxConnections = 4096;
    // Both ports together stay below the descriptor limit, with room for files and the rest:
    // a full server refuses newcomers instead of failing to accept.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const int usable = std::max(16, int(std::min<rlim_t>(files.rlim_cur, 1 << 20)) - 64);
        httpBounds.connections.maxConnections =
            std::min(httpBounds.connections.maxConnections, usable / 4);
        config.connections.maxConnections =
            std::min(config.connections.maxConnections, usable - usable / 4);
    }
    for (const auto& [option, setChat, setHttp] :
         {std::tuple{&maxConnections, &config.connections.maxConnections,
                     &httpBounds.connections.maxConnections},
          std::tuple{&maxPerAddress, &config.connections.maxPerAddress,
                     &httpBounds.connections.maxPerAddress}}) {
        if (!parser.isSet(*option))
            continue;
        bool ok = false;
        const int n = parser.value(*option).toInt(&ok);
        if (!ok || n < 1) {
            std::fprintf(stderr, "quindle-service: bad connection limit\n");
            return 2;
        }
        *setChat = n;
        *setHttp = n;
    }
    // The web service's port is known only once it listens; start it first.
    ChatServer chatServer(config);
    qint64 mediaLimit = MediaStore::kDefaultMaxTotalBytes;
    if (parser.isSet(mediaBytes)) {
        bool ok = false;
        mediaLimit = parser.value(mediaBytes).toLongLong(&ok);
        if (!ok || mediaLimit < 1) {
            std::fprintf(stderr, "quindle-service: bad media limit\n");
            return 2;
        }
    }
    MediaStore media(mediaLimit, parser.value(mediaDir));
    WebService web(&chatServer, &media);
    web.setBounds(httpBounds);
    const quint16 httpListening = web.listen(address, quint16(http));
    if (httpListening == 0) {
        std::fprintf(stderr, "quindle-service: cannot listen for HTTP on port %u\n", http);
        return 1;
    }
    const QString host = config.publicHost.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + config.publicHost + QLatin1Char(']')
                             : config.publicHost;
    chatServer.setServiceUrl(
        QStringLiteral("http://%1:%2/QuindleWS/Service1.asmx").arg(host).arg(httpListening));
    if (!chatServer.listen(address, quint16(chat))) {
        std::fprintf(stderr, "quindle-service: cannot listen for chat on port %u\n", chat);
        return 1;
    }
    std::printf("chat %u http %u\n", chatServer.port(), web.port());
    std::fflush(stdout);

    return app.exec();
}
