#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QWebEngineCookieStore;

// The application's shared cookie store: what HTTP transfers receive is kept here and sent
// back, and it can be read and pruned synchronously. It can mirror a web engine profile's
// store, so that cookies set by web pages and by plain transfers are the same; without one it
// is a store of its own. Main thread only. Passed to its users, never reached globally.
class CookieStore : public QObject {
    Q_OBJECT
public:
    explicit CookieStore(QObject* parent = nullptr);
    ~CookieStore() override;

    // The cookies that a request to url would carry.
    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const;
    QList<QNetworkCookie> allCookies() const;

    // Adds or replaces a cookie (same name, domain and path). With an origin, the cookie is
    // checked and completed as if that URL had set it; false when it is refused.
    bool setCookie(const QNetworkCookie& cookie, const QUrl& origin = {});
    // False when no such cookie is stored.
    bool deleteCookie(const QNetworkCookie& cookie);
    void clear();

    // Gives manager a cookie jar that reads and writes this store. The manager owns the jar;
    // the jar outlives the store harmlessly (it then holds nothing).
    void attachTo(QNetworkAccessManager* manager);

    // Follows a web engine profile's cookie store from now on: its cookies appear here, and
    // changes made here are passed on to it. Optional; one web store at most.
    void mirror(QWebEngineCookieStore* webStore);

signals:
    void cookiesChanged();

private:
    friend class CookieStoreJar;
    QList<QNetworkCookie> setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url);
    bool insertLocal(const QNetworkCookie& cookie);
    bool deleteLocal(const QNetworkCookie& cookie);

    class Storage;
    std::unique_ptr<Storage> m_storage;
    QPointer<QWebEngineCookieStore> m_webStore;
};
