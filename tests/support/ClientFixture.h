#pragma once

// A real client (application delegate, window, controller, automation socket) started against
// loopback servers with its own temporary profile. Header-only: include it only in tests that
// link the application library.

#include "AppOptions.h"
#include "QuindleAppDelegate.h"
#include "QuindleViewController.h"
#include "UserDefaults.h"
#include "WebView.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

struct ClientFixture {
    QTemporaryDir profile;
    AppOptions options;
    std::unique_ptr<QuindleAppDelegate> app;

    explicit ClientFixture(quint16 chatPort, double tickSeconds = 3600.0,
                           const QString& serviceRoot = QStringLiteral("http://127.0.0.1:9"))
    {
        WebView::setEngineEnabled(false);
        options.serverHost = QStringLiteral("127.0.0.1");
        options.serverPort = chatPort;
        options.serviceRoot = serviceRoot;
        options.profileDir = profile.path();
        options.webEngine = false;
        options.tickSeconds = tickSeconds;
    }

    // Settings the profile holds before the first launch.
    UserDefaults defaults() const { return UserDefaults(options.settingsFile()); }

    QuindleViewController* start()
    {
        app = std::make_unique<QuindleAppDelegate>(options);
        if (!app->applicationDidFinishLaunching())
            return nullptr;
        return app->viewController();
    }
    QuindleViewController* controller() const { return app ? app->viewController() : nullptr; }
    void stop()
    {
        if (app)
            app->applicationWillTerminate();
        app.reset();
    }
    ~ClientFixture() { app.reset(); }
};
