#include "QuindleAppDelegate.h"

#include "Device.h"
#include "QuindleViewController.h"
#include "RpcServer.h"

#include <QLoggingCategory>

QuindleAppDelegate::QuindleAppDelegate(const AppOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_window(std::make_unique<QMainWindow>()) {
    m_window->setWindowTitle(QStringLiteral("Quindle"));
}

QuindleAppDelegate::~QuindleAppDelegate() = default;

bool QuindleAppDelegate::applicationDidFinishLaunching() {
    auto* controller = new QuindleViewController(m_options, m_window.get());
    m_viewController = controller;
    m_rpc = std::make_unique<RpcServer>(m_options.profileDir,
                                        [controller](const QStringList& command, QString* error) {
                                            return controller->runCommand(command, error);
                                        });
    if (!m_rpc->listen())
        return false;

    m_window->setCentralWidget(controller);
    controller->viewDidLoad();
    m_window->show();
    controller->initAdView();
    controller->initVariables();
    controller->initAudio();
    controller->connect();
    Device::setIdleTimerDisabled(true);
    return true;
}

void QuindleAppDelegate::applicationWillTerminate() {
    if (m_viewController)
        m_viewController->saveSettings();
}

QuindleViewController* QuindleAppDelegate::viewController() const {
    return m_viewController;
}
