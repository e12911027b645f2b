/*
 * Keeps the user's login (uid, session key, secret, expiry), writes it to and reads it from user
 * defaults, tells delegates of login and logout, and throttles outgoing requests. The first
 * session constructed becomes the shared one, and its destructor clears that. send goes through
 * performRequest, which connects a request at once while the current burst is under its limit and
 * queues it otherwise; a single-shot timer drains the queue when the burst window has passed.
 * Delegates are told from a snapshot, so they may change the list or destroy the session while
 * being told.
 */
#include "FBSession.h"

#include "CookieStore.h"
#include "FBRequest.h"
#include "UserDefaults.h"

#include <QPointer>

#include <cmath>

namespace {
// Not owned: set by setSession or by the first constructor, and cleared by the destructor of the
// session it points to.
FBSession* sharedSession = nullptr;

const QString kUserIdKey = QStringLiteral("FBUserId");
const QString kSessionKeyKey = QStringLiteral("FBSessionKey");
const QString kSessionSecretKey = QStringLiteral("FBSessionSecret");
const QString kSessionExpiresKey = QStringLiteral("FBSessionExpires");
} // namespace

FBSession* FBSession::session()
{
    return sharedSession;
}

void FBSession::setSession(FBSession* session)
{
    sharedSession = session;
}

std::unique_ptr<FBSession> FBSession::sessionForApplication(const QString& key,
                                                            const QString& secret,
                                                            FBSessionDelegate* delegate,
                                                            const FBEnvironment& environment)
{
    // The delegate, if given, is added to the delegate list; the session does not delete it.
    auto session = std::make_unique<FBSession>(key, secret, std::nullopt, environment);
    if (delegate)
        session->delegates().append(delegate);
    return session;
}

std::unique_ptr<FBSession> FBSession::sessionForApplication(const QString& key,
                                                            const QUrl& getSessionProxy,
                                                            FBSessionDelegate* delegate,
                                                            const FBEnvironment& environment)
{
    auto session = std::make_unique<FBSession>(
        key, std::nullopt, getSessionProxy.toString(QUrl::FullyEncoded), environment);
    if (delegate)
        session->delegates().append(delegate);
    return session;
}

FBSession::FBSession(const QString& key, const std::optional<QString>& secret,
                     const std::optional<QString>& getSessionProxy,
                     const FBEnvironment& environment, QObject* parent)
    : QObject(parent)
    , _delegates(FBCreateNonRetainingArray<FBSessionDelegate>())
    , _apiKey(key)
    , _apiSecret(secret)
    , _getSessionProxy(getSessionProxy)
    , m_environment(environment)
{
    if (!sharedSession)
        sharedSession = this;
    // Without a clock, FBSystemTime is used, so now() can always call one.
    if (!m_environment.clock)
        m_environment.clock = FBSystemTime;
    _requestTimer.setSingleShot(true);
    // A coarse timer may fire a little early, while the burst is still open.
    _requestTimer.setTimerType(Qt::PreciseTimer);
    connect(&_requestTimer, &QTimer::timeout, this, &FBSession::requestTimerReady);
}

FBSession::~FBSession()
{
    if (sharedSession == this)
        sharedSession = nullptr;
    // Nothing may run on a session that is gone: no flush, and queued requests never start.
    _requestTimer.stop();
    // The queue is emptied into a local, so the member is already empty when the queued requests'
    // shared pointers are released as the destructor ends.
    const auto queue = std::exchange(_requestQueue, {});
}

double FBSession::now() const
{
    return m_environment.clock();
}

// Milliseconds of the clock, rounded, but always at least one above the last id, so ids rise
// strictly even within one millisecond or when the clock steps back: now 12.3456 gives 12346, and
// a second call in the same millisecond gives 12347.
qint64 FBSession::nextCallId()
{
    const qint64 millis = qint64(std::llround(now() * 1000.0));
    m_lastCallId = std::max(millis, m_lastCallId + 1);
    return m_lastCallId;
}

// Returns false once the session has been destroyed by a delegate. A delegate removed by an
// earlier one is skipped because the live list is checked, and one added during the loop is not
// told this time.
template <typename Notify> bool FBSession::notifyDelegates(Notify notify)
{
    QPointer<FBSession> self(this);
    // Delegates may remove themselves, others or the session while being told.
    const QList<FBSessionDelegate*> delegates = _delegates.snapshot();
    for (FBSessionDelegate* delegate : delegates) {
        if (!self)
            return false;
        if (_delegates.contains(delegate))
            notify(delegate);
    }
    return !self.isNull();
}

// Stores and saves the login but tells no delegate.
void FBSession::begin(quint64 uid, const QString& sessionKey,
                      const std::optional<QString>& sessionSecret, const QDateTime& expires)
{
    _uid = uid;
    _sessionKey = sessionKey;
    _sessionSecret = sessionSecret;
    _expirationDate = expires;
    save();
}

// Returns false, leaving memory unchanged, without defaults or with a stored uid of 0. A missing
// expiry is accepted and leaves the expiry invalid. A stored expiry at or before now also gives
// false.
bool FBSession::resume()
{
    UserDefaults* defaults = m_environment.userDefaults;
    if (!defaults)
        return false;
    const quint64 uid = quint64(defaults->integerForKey(kUserIdKey));
    if (uid == 0)
        return false;
    QDateTime expires;
    const QVariant stored = defaults->objectForKey(kSessionExpiresKey);
    if (stored.isValid()) {
        expires = stored.toDateTime();
        // An expiry that cannot be read is not trusted to lie in the future.
        if (!expires.isValid() || FBTimeFromDate(expires) - now() <= 0)
            return false;
    }
    _uid = uid;
    _sessionKey = defaults->stringForKey(kSessionKeyKey);
    _sessionSecret = defaults->stringForKey(kSessionSecretKey);
    _expirationDate = expires;
    // The result is true even if a delegate destroyed the session during this call.
    notifyDelegates([this, uid](FBSessionDelegate* d) { d->sessionDidLogin(this, uid); });
    return true;
}

// Clears memory only; stored values and cookies stay, and no delegate is told.
void FBSession::forgetLogin()
{
    _uid = 0;
    _sessionKey.reset();
    _sessionSecret.reset();
    _expirationDate = QDateTime();
}

// Only while not connected do delegates hear sessionDidNotLogin; otherwise nothing happens.
void FBSession::cancelLogin()
{
    if (isConnected())
        return;
    notifyDelegates([this](FBSessionDelegate* d) { d->sessionDidNotLogin(this); });
}

void FBSession::logout()
{
    // Even without a login, cookies and stored values are cleared, but no delegate is told.
    if (!isConnected()) {
        deleteFacebookCookies();
        unsave();
        return;
    }
    // The uid is captured first, because sessionWillLogout must see it and it is cleared below.
    const quint64 uid = _uid;
    // If a delegate destroyed the session, members must not be touched, so the method returns
    // here.
    if (!notifyDelegates([this, uid](FBSessionDelegate* d) { d->sessionWillLogout(this, uid); }))
        return;
    deleteFacebookCookies();
    _uid = 0;
    _sessionKey.reset();
    _sessionSecret.reset();
    _expirationDate = QDateTime();
    unsave();
    notifyDelegates([this](FBSessionDelegate* d) { d->sessionDidLogout(this); });
}

// Each field is written or its key removed, so storage mirrors memory: a uid of 0, a missing key
// or secret and an invalid expiry each delete their entry. The expiry is stored in UTC.
void FBSession::save()
{
    UserDefaults* defaults = m_environment.userDefaults;
    if (!defaults)
        return;
    if (_uid != 0)
        defaults->setInteger(qint64(_uid), kUserIdKey);
    else
        defaults->removeObject(kUserIdKey);
    if (_sessionKey)
        defaults->setString(*_sessionKey, kSessionKeyKey);
    else
        defaults->removeObject(kSessionKeyKey);
    if (_sessionSecret)
        defaults->setString(*_sessionSecret, kSessionSecretKey);
    else
        defaults->removeObject(kSessionSecretKey);
    if (_expirationDate.isValid())
        defaults->setObject(_expirationDate.toUTC(), kSessionExpiresKey);
    else
        defaults->removeObject(kSessionExpiresKey);
    defaults->synchronize();
}

void FBSession::unsave()
{
    UserDefaults* defaults = m_environment.userDefaults;
    if (!defaults)
        return;
    defaults->removeObject(kUserIdKey);
    defaults->removeObject(kSessionKeyKey);
    defaults->removeObject(kSessionSecretKey);
    defaults->removeObject(kSessionExpiresKey);
    defaults->synchronize();
}

void FBSession::deleteFacebookCookies()
{
    CookieStore* store = m_environment.cookieStore;
    if (!store)
        return;
    // The configured cookie domain wins; otherwise the login URL's host is used, lower-cased and
    // without a leading dot.
    QString domain = m_environment.hosts.cookieDomain;
    if (domain.isEmpty())
        domain = m_environment.hosts.loginUrl().host();
    domain = domain.toLower();
    if (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    // With no domain to match, nothing is deleted.
    if (domain.isEmpty())
        return;
    // Secure cookies and those of every sub-domain keep a user logged in as well.
    for (const QNetworkCookie& cookie : store->allCookies()) {
        QString cookieDomain = cookie.domain().toLower();
        if (cookieDomain.startsWith(QLatin1Char('.')))
            cookieDomain.remove(0, 1);
        // A domain D matches cookies for D, .D and any sub-domain ending in .D, but not a name
        // that merely ends in D without a dot before it.
        if (cookieDomain == domain || cookieDomain.endsWith(QLatin1Char('.') + domain))
            store->deleteCookie(cookie);
    }
}

void FBSession::send(const std::shared_ptr<FBRequest>& request)
{
    performRequest(request, true);
}

// The window opens at the first request after the previous window closes and does not slide. That
// request resets the count to 1; with a limit L, requests 2 to L inside the window connect, and
// the next is queued when enqueue is set. Either way the method returns false, and the count keeps
// rising while refused.
bool FBSession::performRequest(const std::shared_ptr<FBRequest>& request, bool enqueue)
{
    if (!request)
        return false;
    const double start = now();
    const bool burstOpen = _lastRequestTime && start - *_lastRequestTime < kBurstWindow;
    if (burstOpen && ++_requestBurstCount > kBurstLimit) {
        if (enqueue)
            enqueueRequest(request);
        return false;
    }
    if (!burstOpen) {
        _requestBurstCount = 1;
        // Set before connecting, so that a request sent from a delegate callback sees it.
        _lastRequestTime = start;
    }
    QPointer<FBSession> self(this);
    request->connect();
    // The window then starts at the request's own connect time, unless the session died during
    // connect or the request set no timestamp.
    if (self && !burstOpen && request->timestamp())
        _lastRequestTime = *request->timestamp();
    return true;
}

void FBSession::enqueueRequest(const std::shared_ptr<FBRequest>& request)
{
    // Appended at the end so requests start in the order they were sent; the timer is started only
    // if it is not already running.
    _requestQueue.append(request);
    startFlushTimer();
}

void FBSession::startFlushTimer()
{
    if (_requestTimer.isActive())
        return;
    double delay = kBurstWindow;
    if (_lastRequestTime)
        delay -= now() - *_lastRequestTime;
    delay = std::clamp(delay, 0.0, kBurstWindow);
    _requestTimer.start(int(std::ceil(delay * 1000.0)));
}

void FBSession::requestTimerReady()
{
    // Stopping first leaves the timer inactive, so startFlushTimer can arm it again when the
    // throttle refuses during the flush.
    _requestTimer.stop();
    flushRequestQueue();
}

void FBSession::flushRequestQueue()
{
    QPointer<FBSession> self(this);
    while (self && !_requestQueue.isEmpty()) {
        const std::shared_ptr<FBRequest> request = _requestQueue.first();
        // enqueue is false so a refused head is not queued twice; it stays at the front and the
        // timer is set for the next window.
        if (!performRequest(request, false)) {
            if (self)
                startFlushTimer();
            return;
        }
        // The request is removed only after it has connected, and by value rather than by
        // position.
        if (self)
            _requestQueue.removeOne(request);
    }
}
