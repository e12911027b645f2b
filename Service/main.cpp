#include "ChatServer.h"
#include "MediaStore.h"
#include "SocialNetwork.h"
#include "WebService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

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
    for (const auto& o : {listen, chatPort, httpPort, publicHost, statSeconds, mediaDir})
        parser.addOption(o);
    SocialNetwork::addOptions(parser);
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
    // The web service's port is known only once it listens; start it first.
    ChatServer chatServer(config);
    MediaStore media(MediaStore::kDefaultMaxTotalBytes, parser.value(mediaDir));
    WebService web(&chatServer, &media);
    QString socialError;
    const std::unique_ptr<SocialNetwork> social = SocialNetwork::fromOptions(parser, &socialError);
    if (social)
        social->addRoutes(web.http());
    else if (!socialError.isEmpty()) {
        std::fprintf(stderr, "quindle-service: %s\n", qPrintable(socialError));
        return 1;
    }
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
