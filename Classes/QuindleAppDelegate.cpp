#include "QuindleAppDelegate.h"

#include "Device.h"
#include "PositionSource.h"
#include "QuindleViewController.h"
#include "RpcServer.h"
#include "WebView.h"

#include <QLoggingCategory>
#include <QTimer>

QuindleAppDelegate::QuindleAppDelegate(const AppOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_window(std::make_unique<QMainWindow>())
{
    m_window->setWindowTitle(QStringLiteral("Quindle"));
}

QuindleAppDelegate::~QuindleAppDelegate()
{
    if (m_locationManager)
        m_locationManager->setDelegate(nullptr);
    // The screen saver is given back while the session bus is still ours.
    Device::setIdleTimerDisabled(false);
}

bool QuindleAppDelegate::applicationDidFinishLaunching()
{
    auto* controller = new QuindleViewController(m_options, m_window.get());
    m_viewController = controller;
    m_rpc = std::make_unique<RpcServer>(m_options.profileDir,
                                        [controller](const QStringList& command, QString* error) {
                                            return controller->runCommand(command, error);
                                        });
    if (!m_rpc->listen(&m_startError))
        return false;

    // The browser engine waits until the first lines to the chat server are out (the link
    // releases it), or a second at most when the server is slow to answer.
    WebView::holdEngineStart();
    QTimer::singleShot(1000, controller, &WebView::releaseEngineStart);
    m_window->setCentralWidget(controller);
    if (m_options.windowPosition)
        m_window->move(*m_options.windowPosition);
    controller->viewDidLoad();
    m_window->show();
    controller->initAdView();
    controller->initVariables();
    controller->initAudio();
    controller->connect();

    // The command line was checked at start, so the choice is valid here.
    const auto choice = choosePositionSource(m_options.positionText, m_options.nmeaFile);
    m_locationManager = std::make_unique<LocationManager>(
        createPositionSource(choice.value_or(PositionSourceChoice{})));
    m_locationManager->setDelegate(this);
    m_locationManager->setDistanceFilter(kDistanceFilterNone);
    m_locationManager->setDesiredAccuracy(kLocationAccuracyBest);
    m_locationManager->startUpdatingLocation();
    Device::setIdleTimerDisabled(true);
    return true;
}

void QuindleAppDelegate::applicationWillTerminate()
{
    if (m_viewController)
        m_viewController->saveSettings();
}

QuindleViewController* QuindleAppDelegate::viewController() const
{
    return m_viewController;
}

void QuindleAppDelegate::locationManagerDidUpdateToLocation(LocationManager*,
                                                            const Location& newLocation,
                                                            const Location&)
{
    // A fix without altitude is still a good position; only an unknown horizontal accuracy
    // makes it unusable.
    if (m_viewController && isAcceptableFix(newLocation))
        m_viewController->gotPosition(newLocation.latitude, newLocation.longitude);
}

void QuindleAppDelegate::locationManagerDidFailWithError(LocationManager*, const LocationError&) {}
