#pragma once

#include "FBResponseValue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// A list of observers that never owns its entries: adding or removing an entry neither keeps it
// alive nor destroys it. An entry must remove itself before it is destroyed.
template <typename T> class FBNonRetainingArray {
public:
    void append(T* object) { m_items.append(object); }
    void removeAll(T* object) { m_items.removeAll(object); }
    bool contains(T* object) const { return m_items.contains(object); }
    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    T* at(qsizetype i) const { return m_items.at(i); }
    void clear() { m_items.clear(); }
    // A copy of the entries, for loops whose callees may change the list.
    QList<T*> snapshot() const { return m_items; }
    auto begin() const { return m_items.cbegin(); }
    auto end() const { return m_items.cend(); }

private:
    QList<T*> m_items;
};

template <typename T> FBNonRetainingArray<T> FBCreateNonRetainingArray()
{
    return {};
}

// True only when the running application reports the tablet idiom (value 1) through its
// "userInterfaceIdiom" property; without an application or without that property, false.
bool FBIsDeviceIPad();

// Seconds since 1 January 1970. The session and its requests read time only through this, so
// tests can drive the request throttle without waiting.
using FBClock = std::function<double()>;
double FBSystemTime();
QDateTime FBDateFromTime(double secondsSince1970);
double FBTimeFromDate(const QDateTime& date);

// The social network's host names ("host" or "host:port"). The defaults are the public
// service; tests and self-hosted set-ups point them elsewhere.
struct FBHosts {
    QString api = QStringLiteral("api.facebook.com");
    QString videoApi = QStringLiteral("api-video.facebook.com");
    QString web = QStringLiteral("www.facebook.com");
    QString login = QStringLiteral("login.facebook.com");
    // Every cookie of this domain or one of its sub-domains belongs to the network.
    QString cookieDomain = QStringLiteral("facebook.com");

    // Every host at one site: "http://HOST[:PORT][/PATH]" serves the API under PATH and the
    // pages under PATH; its host takes the cookies. Nothing for anything but an http URL.
    static std::optional<FBHosts> fromSite(const QUrl& site);

    QUrl apiUrl() const;       // http://API/restserver.php
    QUrl apiSecureUrl() const; // https://API/restserver.php
    QUrl videoApiUrl() const;  // http://VIDEO/restserver.php
    QUrl webUrl(const QString& path) const;
    QUrl loginUrl() const; // http://LOGIN
    // The API host without a port: the domain of the errors the REST interface reports.
    QString apiHostName() const;
};

// Keys and domains of the errors that requests report.
inline const QString kFBErrorLocalizedDescriptionKey = QStringLiteral("localizedDescription");
inline const QString kFBErrorRequestArgsKey = QStringLiteral("request_args");
inline const QString kFBErrorTimedOutKey = QStringLiteral("timedOut");
inline const QString kFBNetworkErrorDomain = QStringLiteral("QNetworkReply");
inline const QString kFBXMLErrorDomain = QStringLiteral("QXmlStreamReader");
inline const QString kFBRequestErrorDomain = QStringLiteral("FBRequest");

// A failure handed to a delegate: a domain, a code within it and details. Network failures carry
// the transfer's error code; answers of the REST interface the code of its error document, with
// the API host as domain.
struct FBError {
    QString domain;
    int code = 0;
    FBResponseValue::Map userInfo;

    QString localizedDescription() const;
    bool operator==(const FBError& other) const = default;
};
