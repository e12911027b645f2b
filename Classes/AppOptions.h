#pragma once

#include "FBConnectGlobal.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line chose. Defaults point at the public service; a self-hosted service,
// a profile of its own and file-backed devices are picked with options.
struct AppOptions {
    QString serverHost = QStringLiteral("localhost"); // the service host
    int serverPort = 443;
    QString serviceRoot; // "http://host[:port]", the site of uploads, adverts and downloads
    QString profileDir;
    QString micFile;
    QString speakerFile;
    QString positionText; // "LAT,LON"
    QString nmeaFile;
    QString cameraFile;
    bool webEngine = true;
    double tickSeconds = 10.0;
    QStringList rpc;                      // a command for the running instance, with its arguments
    FBHosts socialHosts;                  // where the social network's API and pages are
    std::optional<QPoint> windowPosition; // where the window opens, when chosen

    QString serviceUrl() const { return serviceRoot + QStringLiteral("/QuindleWS/Service1.asmx"); }
    QString bannerUrl() const { return serviceRoot + QStringLiteral("/banner.htm"); }
    QString settingsFile() const { return profileDir + QStringLiteral("/settings.ini"); }
    QString deviceIdFile() const { return profileDir + QStringLiteral("/device-id"); }
    QString tempDir() const { return profileDir + QStringLiteral("/tmp"); }
};

// A command of the automation interface, as the command line knows it.
struct RpcCommand {
    QString name;
    QString arguments; // "" or the argument's name, "N"
    QString help;
};
// Every command the running instance answers, in the order the help lists them.
const QList<RpcCommand>& rpcCommands();

// The profile folder used when none is given: the application's own folder of the user's data.
QString defaultProfileDir();

// Parses the command line. On --help or --version the text to print is returned in message
// with exitCode 0; on an error message holds it and exitCode is 2.
struct ParsedCommandLine {
    std::optional<AppOptions> options;
    QString message;
    int exitCode = 0;
};
ParsedCommandLine parseCommandLine(const QStringList& arguments);
