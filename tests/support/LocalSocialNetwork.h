#pragma once

// The service's social network on its own loopback HTTP server, with a record of the REST
// calls that reached it. Header-only: include it only in tests that link the service library.

#include "SocialNetwork.h"

#include <QHostAddress>
#include <QHttpServer>

#include <memory>

struct LocalSocialNetwork {
    QHttpServer http;
    std::unique_ptr<SocialNetwork> network;
    QList<SocialNetwork::Call> calls;
    quint16 port = 0;

    explicit LocalSocialNetwork(SocialNetwork::Config config = {})
        : network(std::make_unique<SocialNetwork>(std::move(config)))
    {
        QObject::connect(network.get(), &SocialNetwork::callReceived, network.get(),
                         [this](const SocialNetwork::Call& call) { calls.append(call); });
    }

    // Opens the database (in memory unless the configuration names a file) and listens.
    bool start()
    {
        if (!network->open())
            return false;
        network->addRoutes(http);
        port = http.listen(QHostAddress::LocalHost, 0);
        return port != 0;
    }
    SocialStore& store() { return network->store(); }
    // "127.0.0.1:PORT/social": what the client takes as the network's host names.
    QString host() const
    {
        return QStringLiteral("127.0.0.1:%1").arg(port) + network->config().prefix;
    }
    QString baseUrl() const { return QStringLiteral("http://") + host(); }
    QString apiKey() const { return network->config().apiKey; }
    QString apiSecret() const { return network->config().apiSecret; }

    // An account that a login token stands for, as if the user had just logged in.
    QString tokenFor(quint64 uid, const QString& password = QStringLiteral("pw"))
    {
        if (!store().account(uid))
            store().putAccount({uid, QStringLiteral("user%1@example.org").arg(uid),
                                QStringLiteral("User %1").arg(uid)},
                               password);
        return store().issueToken(uid, apiKey(), 300);
    }
};
