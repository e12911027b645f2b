/*
 * Helpers for the social-network client. They cover a device-idiom check read from an application
 * property and conversions between QDateTime and seconds since 1970 held as doubles. They also
 * build the endpoint URLs of a FBHosts set and an error's display text.
 */
#include "FBConnectGlobal.h"

#include <QCoreApplication>
#include <QVariant>

bool FBIsDeviceIPad()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // A missing property, a missing application object or a non-integer value all answer false.
    const QVariant idiom = app->property("userInterfaceIdiom");
    if (!idiom.isValid())
        return false;
    bool ok = false;
    const int value = idiom.toInt(&ok);
    return ok && value == 1;
}

double FBSystemTime()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QDateTime FBDateFromTime(double secondsSince1970)
{
    // Multiplying and truncating drops sub-millisecond fractions, rounding toward zero.
    return QDateTime::fromMSecsSinceEpoch(qint64(secondsSince1970 * 1000.0), Qt::UTC);
}

double FBTimeFromDate(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

namespace {
QUrl endpoint(const QString& scheme, const QString& host, const QString& path)
{
    // The host string may already carry a port and a path prefix. StrictMode yields an invalid
    // QUrl for malformed text rather than repairing it.
    return QUrl(scheme + QLatin1String("://") + host + path, QUrl::StrictMode);
}
} // namespace

std::optional<FBHosts> FBHosts::fromSite(const QUrl& site)
{
    // Only plain http sites without query, fragment or user info are accepted; anything else gives
    // nullopt.
    if (!site.isValid() || site.scheme() != QLatin1String("http") || site.host().isEmpty() ||
        site.hasQuery() || site.hasFragment() || !site.userInfo().isEmpty())
        return std::nullopt;
    QString path = site.path(QUrl::FullyEncoded);
    // Trailing slashes are removed so that appended paths such as "/restserver.php" do not produce
    // a double slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString host = site.host(QUrl::FullyEncoded);
    const QString bracketed =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QString authority =
        site.port() > 0 ? bracketed + QLatin1Char(':') + QString::number(site.port()) : bracketed;
    FBHosts hosts;
    // All four services share one authority and path prefix.
    hosts.api = hosts.videoApi = hosts.web = hosts.login = authority + path;
    // The cookie domain is the bare host, without brackets or port.
    hosts.cookieDomain = host;
    return hosts;
}

QUrl FBHosts::apiUrl() const
{
    return endpoint(QStringLiteral("http"), api, QStringLiteral("/restserver.php"));
}

QUrl FBHosts::apiSecureUrl() const
{
    return endpoint(QStringLiteral("https"), api, QStringLiteral("/restserver.php"));
}

QUrl FBHosts::videoApiUrl() const
{
    return endpoint(QStringLiteral("http"), videoApi, QStringLiteral("/restserver.php"));
}

QUrl FBHosts::webUrl(const QString& path) const
{
    return endpoint(QStringLiteral("http"), web, path);
}

QUrl FBHosts::loginUrl() const
{
    return endpoint(QStringLiteral("http"), login, QString());
}

QString FBHosts::apiHostName() const
{
    const QUrl url = apiUrl();
    // When the URL cannot be parsed to a host, the raw api string is returned instead.
    return url.host().isEmpty() ? api : url.host();
}

QString FBError::localizedDescription() const
{
    const auto it = userInfo.constFind(kFBErrorLocalizedDescriptionKey);
    if (it != userInfo.cend() && it->isString())
        return it->toString();
    // Without a string description, domain "X" with code 5 gives "X error 5".
    return domain + QLatin1String(" error ") + QString::number(code);
}
