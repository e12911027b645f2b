#pragma once

#include <QString>

// The texts an invitation carries: the e-mail's subject and body, and the attachment of the
// wall post on the friends channel. Pure functions, so their exact bytes can be checked.

inline const QString kInviteSubject = QStringLiteral("Tolvane");

// The service's own addresses, all on the host of its web service.
struct ServiceSite {
    QString site;     // "http://host[:port]"
    QString download; // the page that says how to get the client
    QString logo;     // the square logo shown beside a wall post
};
// From the web-service URL (which the chat server may reassign); empty texts when it has no host.
ServiceSite serviceSite(const QString& serviceUrl);

// The e-mail body naming channelFilter (as it stands, language suffix included).
QString inviteBody(const QString& channelFilter, const QString& downloadUrl);

// value as a JSON string: quoted, with quote, backslash and every control character escaped,
// and a lone surrogate (which no encoding can carry) replaced by U+FFFD.
QString jsonString(const QString& value);

// The wall post's attachment: one compact JSON object whose keys keep this order: name, href,
// caption, description, media (one image with type, src, href). Every value is escaped.
QString wallPostAttachment(const ServiceSite& site);
