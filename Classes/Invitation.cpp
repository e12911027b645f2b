/*
 * Builds the texts of an invitation from the service address: the site root with its download and
 * logo addresses, and the message body naming a channel. It also builds a wall-post attachment as
 * a JSON object written by hand, with every value quoted by jsonString.
 */
#include "Invitation.h"

#include <QUrl>

ServiceSite serviceSite(const QString& serviceUrl)
{
    const QUrl url(serviceUrl);
    // An unparsable address, or one without a host, gives an empty site whose fields are all
    // empty; the attachment then carries empty links and a caption ending in "at .".
    if (!url.isValid() || url.host().isEmpty())
        return {};
    // Only scheme, host and port remain; the trailing slash is dropped so that the appended paths
    // do not double it.
    const QString root = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                      QUrl::RemoveUserInfo)
                             .toString(QUrl::StripTrailingSlash);
    return {root, root + QStringLiteral("/download"),
            root + QStringLiteral("/images/logo_square_mobile.gif")};
}

QString inviteBody(const QString& channelFilter, const QString& downloadUrl)
{
    // The download address is appended after arg, so a '%' in it is never taken as a placeholder.
    return QStringLiteral("I am on Tolvane now! (channel = %1)\n\nMessage sent from my Tolvane "
                          "app.\n\nDownload at ")
               .arg(channelFilter) +
           downloadUrl + QLatin1Char('.');
}

QString jsonString(const QString& value)
{
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(value.size() + 2);
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        const char16_t u = c.unicode();
        // A valid surrogate pair is copied whole; a lone surrogate becomes U+FFFD so the output
        // stays well-formed UTF-16.
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            out += c;
            out += value.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar(0xFFFD);
        } else if (u == '"') {
            out += QStringLiteral("\\\"");
        } else if (u == '\\') {
            out += QStringLiteral("\\\\");
        } else if (u == '\n') {
            out += QStringLiteral("\\n");
        } else if (u == '\r') {
            out += QStringLiteral("\\r");
        } else if (u == '\t') {
            out += QStringLiteral("\\t");
        } else if (u == '\b') {
            out += QStringLiteral("\\b");
        } else if (u == '\f') {
            out += QStringLiteral("\\f");
        } else if (u < 0x20) {
            out += QStringLiteral("\\u00") + QLatin1Char(hex[u >> 4]) + QLatin1Char(hex[u & 0xf]);
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString wallPostAttachment(const ServiceSite& site)
{
    const QString caption = QStringLiteral("I am on Tolvane now! (channel = Facebook). Message "
                                           "sent from my Tolvane app. Download at ") +
                            site.download + QLatin1Char('.');
    auto pair = [](const char* key, const QString& value) -> QString {
        return QLatin1Char('"') + QLatin1String(key) + QStringLiteral("\":") + jsonString(value);
    };
    return QLatin1Char('{') + pair("name", QStringLiteral("Tolvane")) + QLatin1Char(',') +
           pair("href", site.site) + QLatin1Char(',') + pair("caption", caption) +
           QLatin1Char(',') + pair("description", QString()) + QStringLiteral(",\"media\":[{") +
           pair("type", QStringLiteral("image")) + QLatin1Char(',') + pair("src", site.logo) +
           QLatin1Char(',') + pair("href", site.site) + QStringLiteral("}]}");
}
