#include "AppOptions.h"
#include "FBDialog.h"
#include "QuindleAppDelegate.h"
#include "RpcServer.h"
#include "TerminationSignals.h"
#include "WebView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.options) {
        std::fprintf(parsed.exitCode == 0 ? stdout : stderr, "%s\n", qPrintable(parsed.message));
        return parsed.exitCode;
    }
    const AppOptions& options = *parsed.options;

    if (!options.rpc.isEmpty()) {
        QCoreApplication app(argc, argv);
        QString output;
        const int code = runRpcClient(options.profileDir, options.rpc, &output);
        std::fprintf(code == 0 ? stdout : stderr, "%s\n", qPrintable(output.trimmed()));
        return code;
    }

    // The browser engine shares GL contexts with the widgets, and learns the social network's
    // callback scheme; both must precede the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    FBDialog::registerUrlScheme();
    // The advert pages' own console lines and the engine's chatter are not ours to print;
    // QT_LOGGING_RULES still brings them back.
    QLoggingCategory::setFilterRules(QStringLiteral("js.*=false\nqt.webenginecontext.info=false"));
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS") ||
        !qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--log-level"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --log-level=3");
    WebView::setEngineEnabled(options.webEngine);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quindle"));
    // Matches the desktop entry, so that the desktop shows its name and icon for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("quindle"));
    QApplication::setApplicationVersion(QStringLiteral(QUINDLE_VERSION));

    QuindleAppDelegate delegate(options);
    if (!delegate.applicationDidFinishLaunching()) {
        std::fprintf(stderr, "quindle: %s (profile %s)\n", qPrintable(delegate.startError()),
                     qPrintable(options.profileDir));
        return 1;
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app,
                     &QCoreApplication::quit);
    return app.exec();
}
