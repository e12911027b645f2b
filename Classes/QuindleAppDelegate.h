#pragma once

#include "AppOptions.h"
#include "LocationManager.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <memory>

class QuindleViewController;
class RpcServer;

// Owns the window, the main controller and the position source; runs the start-up sequence
// and stores the settings at termination.
class QuindleAppDelegate : public QObject, public LocationManagerDelegate {
    Q_OBJECT
public:
    explicit QuindleAppDelegate(const AppOptions& options, QObject* parent = nullptr);
    ~QuindleAppDelegate() override;

    // False when the profile is already in use by a running instance.
    bool applicationDidFinishLaunching();
    // Why launching failed (the automation socket could not be had).
    QString startError() const { return m_startError; }
    void applicationWillTerminate();

    void locationManagerDidUpdateToLocation(LocationManager* manager, const Location& newLocation,
                                            const Location& oldLocation) override;
    void locationManagerDidFailWithError(LocationManager* manager,
                                         const LocationError& error) override;

    QMainWindow* window() const { return m_window.get(); }
    LocationManager* locationManager() const { return m_locationManager.get(); }
    QuindleViewController* viewController() const;

private:
    AppOptions m_options;
    std::unique_ptr<QMainWindow> m_window;
    QPointer<QuindleViewController> m_viewController; // owned by the window
    std::unique_ptr<RpcServer> m_rpc;
    QString m_startError;
    std::unique_ptr<LocationManager> m_locationManager;
};
