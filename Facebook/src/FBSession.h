#pragma once

#include "FBConnectGlobal.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

class CookieStore;
class FBRequest;
class FBSession;
class QNetworkAccessManager;
class UserDefaults;

// Observers of a session's login state. Only sessionDidLogin must be implemented.
class FBSessionDelegate {
public:
    virtual ~FBSessionDelegate() = default;
    virtual void sessionDidLogin(FBSession* session, quint64 uid) = 0;
    virtual void sessionDidLogout(FBSession* session) { Q_UNUSED(session) }
    virtual void sessionWillLogout(FBSession* session, quint64 uid)
    {
        Q_UNUSED(session)
        Q_UNUSED(uid)
    }
    virtual void sessionDidNotLogin(FBSession* session) { Q_UNUSED(session) }
};

// What a session uses of the platform. Every member may be left empty: a session without a
// store keeps no login across launches, one without a network manager cannot send requests.
struct FBEnvironment {
    QNetworkAccessManager* network = nullptr;
    UserDefaults* userDefaults = nullptr;
    CookieStore* cookieStore = nullptr;
    FBClock clock = FBSystemTime;
    FBHosts hosts;
};

// One user's connection to the social network: the application's key and secret (or session
// proxy), the login once made, kept across launches, and the pacing of REST requests: at most
// three start within a 2-second burst, later ones wait in order. Main thread only.
class FBSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kBurstLimit = 3;
    static constexpr double kBurstWindow = 2.0;

    // The first session created; requests made without a session use it. Not owning.
    static FBSession* session();
    static void setSession(FBSession* session);
    static std::unique_ptr<FBSession> sessionForApplication(const QString& key,
                                                            const QString& secret,
                                                            FBSessionDelegate* delegate,
                                                            const FBEnvironment& environment = {});
    static std::unique_ptr<FBSession> sessionForApplication(const QString& key,
                                                            const QUrl& getSessionProxy,
                                                            FBSessionDelegate* delegate,
                                                            const FBEnvironment& environment = {});

    FBSession(const QString& key, const std::optional<QString>& secret,
              const std::optional<QString>& getSessionProxy, const FBEnvironment& environment = {},
              QObject* parent = nullptr);
    ~FBSession() override;

    // Callers add and remove themselves here directly; the list never owns them.
    FBNonRetainingArray<FBSessionDelegate>& delegates() { return _delegates; }
    const QString& apiKey() const { return _apiKey; }
    const std::optional<QString>& apiSecret() const { return _apiSecret; }
    const std::optional<QString>& getSessionProxy() const { return _getSessionProxy; }
    quint64 uid() const { return _uid; }
    const std::optional<QString>& sessionKey() const { return _sessionKey; }
    const std::optional<QString>& sessionSecret() const { return _sessionSecret; }
    // Invalid when no expiry is known.
    const QDateTime& expirationDate() const { return _expirationDate; }
    QUrl apiURL() const { return m_environment.hosts.apiUrl(); }
    QUrl apiSecureURL() const { return m_environment.hosts.apiSecureUrl(); }
    bool isConnected() const { return _sessionKey.has_value(); }

    const FBHosts& hosts() const { return m_environment.hosts; }
    QNetworkAccessManager* network() const { return m_environment.network; }
    double now() const;
    // Call ids grow with every call of the session, even within one millisecond.
    qint64 nextCallId();

    // Stores a login made elsewhere (the login dialog), without telling the delegates.
    void begin(quint64 uid, const QString& sessionKey, const std::optional<QString>& sessionSecret,
               const QDateTime& expires);
    // Restores the stored login unless it is missing or expired; tells the delegates.
    bool resume();
    // Drops, in memory only and without telling anyone, a login that begin() set and resume()
    // refused, so that the session does not count as connected with it.
    void forgetLogin();
    void cancelLogin();
    void logout();

    // Starts the request now if the current burst has room, else queues it.
    void send(const std::shared_ptr<FBRequest>& request);

    qsizetype queuedRequestCount() const { return _requestQueue.size(); }
    bool isFlushTimerPending() const { return _requestTimer.isActive(); }
    int flushTimerInterval() const { return _requestTimer.interval(); }
    // The flush timer's target; tests call it to let a burst window close without waiting.
    void requestTimerReady();

private:
    void save();
    void unsave();
    void deleteFacebookCookies();
    bool performRequest(const std::shared_ptr<FBRequest>& request, bool enqueue);
    void enqueueRequest(const std::shared_ptr<FBRequest>& request);
    void startFlushTimer();
    void flushRequestQueue();
    // Calls notify on every delegate still listed; false when a delegate destroyed the session.
    template <typename Notify> bool notifyDelegates(Notify notify);

    FBNonRetainingArray<FBSessionDelegate> _delegates;
    QString _apiKey;
    std::optional<QString> _apiSecret;
    std::optional<QString> _getSessionProxy;
    quint64 _uid = 0;
    std::optional<QString> _sessionKey;
    std::optional<QString> _sessionSecret;
    QDateTime _expirationDate;
    QList<std::shared_ptr<FBRequest>> _requestQueue;
    std::optional<double> _lastRequestTime;
    int _requestBurstCount = 0;
    QTimer _requestTimer;

    FBEnvironment m_environment;
    qint64 m_lastCallId = 0;
};
