/*
 * Keeps cookies in one Qt cookie jar and exposes it to network access managers through thin jar
 * objects, and optionally to a web engine cookie store that it mirrors both ways. Cookies from
 * HTTP replies come through CookieStoreJar into setCookiesFromUrl and setCookie. Changes from the
 * web store come through its signals into insertLocal and deleteLocal, which update only the local
 * jar, so nothing is sent back. Public setCookie and deleteCookie change the local jar first and
 * forward to the web store only when the local jar actually changed. cookiesChanged is emitted
 * from insertLocal and deleteLocal alone.
 */
#include "CookieStore.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QWebEngineCookieStore>

// Qt's jar does the matching of domains, paths, expiry and security; it only lacks public
// access to its whole content.
class CookieStore::Storage : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::validateCookie;
};

// What a network access manager holds: a view of the store.
class CookieStoreJar : public QNetworkCookieJar {
public:
    // Holds the store weakly: once the store is gone, every read gives nothing and every write
    // reports false.
    explicit CookieStoreJar(CookieStore* store)
        : m_store(store)
    {}

    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override
    {
        return m_store ? m_store->cookiesForUrl(url) : QList<QNetworkCookie>();
    }
    // True when at least one cookie of the reply was accepted; an identical copy of a cookie
    // already stored is not counted.
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override
    {
        return m_store && !m_store->setCookiesFromUrl(cookies, url).isEmpty();
    }
    // Inserting and updating both go to setCookie without an origin, which then only requires the
    // cookie to name a domain.
    bool insertCookie(const QNetworkCookie& cookie) override
    {
        return m_store && m_store->setCookie(cookie);
    }
    bool updateCookie(const QNetworkCookie& cookie) override
    {
        return m_store && m_store->setCookie(cookie);
    }
    bool deleteCookie(const QNetworkCookie& cookie) override
    {
        return m_store && m_store->deleteCookie(cookie);
    }

private:
    QPointer<CookieStore> m_store;
};

CookieStore::CookieStore(QObject* parent)
    : QObject(parent)
    , m_storage(std::make_unique<Storage>())
{}

CookieStore::~CookieStore() = default;

QList<QNetworkCookie> CookieStore::cookiesForUrl(const QUrl& url) const
{
    return m_storage->cookiesForUrl(url);
}

QList<QNetworkCookie> CookieStore::allCookies() const
{
    return m_storage->allCookies();
}

// Returns true only when the cookie is now stored. An expired cookie that replaced a stored one
// still signals a change but returns false.
bool CookieStore::insertLocal(const QNetworkCookie& cookie)
{
    // Qt's jar reports an unchanged replacement as a change; compare to keep mirrors quiet.
    for (const QNetworkCookie& existing : m_storage->allCookies()) {
        if (existing.hasSameIdentifier(cookie) && existing == cookie)
            return false;
    }
    // Removing first turns the insert into a replacement for a cookie with the same name, domain
    // and path.
    const bool replaced = m_storage->deleteCookie(cookie);
    // Qt's jar refuses cookies that have already expired.
    const bool inserted = m_storage->insertCookie(cookie);
    if (replaced || inserted)
        emit cookiesChanged();
    return inserted;
}

bool CookieStore::deleteLocal(const QNetworkCookie& cookie)
{
    if (!m_storage->deleteCookie(cookie))
        return false;
    emit cookiesChanged();
    return true;
}

// With an origin, normalize fills in a missing domain and path from it, and validateCookie refuses
// a cookie that this origin may not set. Without an origin, the cookie is taken as given but must
// name its domain.
bool CookieStore::setCookie(const QNetworkCookie& cookie, const QUrl& origin)
{
    QNetworkCookie stored = cookie;
    if (origin.isValid()) {
        stored.normalize(origin);
        if (!m_storage->validateCookie(stored, origin))
            return false;
    }
    if (stored.domain().isEmpty())
        return false;
    if (!insertLocal(stored))
        return false;
    // Forwarded only after a real local change, so a replayed identical cookie does not reach the
    // web store again.
    if (m_webStore)
        m_webStore->setCookie(stored, origin);
    return true;
}

// Each cookie is normalized and validated against url here, so setCookie is then called without an
// origin.
QList<QNetworkCookie> CookieStore::setCookiesFromUrl(const QList<QNetworkCookie>& cookies,
                                                     const QUrl& url)
{
    QList<QNetworkCookie> accepted;
    for (const QNetworkCookie& cookie : cookies) {
        QNetworkCookie stored = cookie;
        stored.normalize(url);
        if (!m_storage->validateCookie(stored, url))
            continue;
        // An expired cookie from a server is how it asks for deletion.
        if (!stored.isSessionCookie() &&
            stored.expirationDate() < QDateTime::currentDateTimeUtc()) {
            // Deletion goes through deleteCookie, so a mirrored web store loses the cookie too; a
            // cookie that is not stored here is just skipped.
            deleteCookie(stored);
            continue;
        }
        // Refused or unchanged cookies are left out of the returned list.
        if (setCookie(stored))
            accepted << stored;
    }
    return accepted;
}

bool CookieStore::deleteCookie(const QNetworkCookie& cookie)
{
    if (!deleteLocal(cookie))
        return false;
    if (m_webStore)
        m_webStore->deleteCookie(cookie);
    return true;
}

void CookieStore::clear()
{
    // allCookies returns a copy, so deleting inside the loop does not disturb it. Each deletion
    // emits cookiesChanged and reaches the web store.
    for (const QNetworkCookie& cookie : allCookies())
        deleteCookie(cookie);
}

void CookieStore::attachTo(QNetworkAccessManager* manager)
{
    if (!manager)
        return;
    // setCookieJar makes the manager the jar's parent.
    manager->setCookieJar(new CookieStoreJar(this));
}

void CookieStore::mirror(QWebEngineCookieStore* webStore)
{
    // Calling mirror again moves to the new web store: the old store's connections to this object
    // are cut first, and null just stops mirroring.
    if (m_webStore)
        m_webStore->disconnect(this);
    m_webStore = webStore;
    if (!webStore)
        return;
    connect(webStore, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie& cookie) { insertLocal(cookie); });
    connect(webStore, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie& cookie) { deleteLocal(cookie); });
    // Local cookies are pushed first. Then loadAllCookies makes the web store report its own
    // cookies through cookieAdded, which lands in insertLocal. Echoes of the pushed cookies match
    // what is stored and change nothing.
    for (const QNetworkCookie& cookie : allCookies())
        webStore->setCookie(cookie);
    webStore->loadAllCookies();
}
