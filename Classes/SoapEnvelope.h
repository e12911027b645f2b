#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

// The SOAP 1.2 request documents of the web service. Pure functions: no state, no I/O.
namespace SoapEnvelope {

// What both documents carry besides the media.
struct Values {
    QString serviceUrl; // the web-service address; the service namespace is derived from it
    QString username;   // the id the server assigned, possibly still empty
    double latitude = 0.0;
    double longitude = 0.0;
    QString filter; // the channel filter in force when sending
};

// The Upload document for a voice message; audioBase64 is the Base64 text of the WAVE file.
QString upload(const Values& values, const QString& audioBase64);
// The SharePhoto document for a JPEG photo; photoBase64 is the Base64 text of its bytes.
QString sharePhoto(const Values& values, const QString& photoBase64);

// The service site's root: scheme, host and port of the service URL, no path, no trailing
// slash ("http://host:8080"). Empty for a URL without scheme or host.
QString serviceNamespace(const QString& serviceUrl);

// "%f" of the C library (six decimals, a point, a leading minus), whatever the locale.
QString formatCoordinate(double degrees);

// Replaces each placeholder word of the template by its value, XML-escaped, in a single pass:
// inserted text is never searched again, so a value may itself contain a placeholder word.
QString fillTemplate(QStringView templateText,
                     const QList<QPair<QStringView, QStringView>>& values);

// Appends text as XML character data: the five special characters become entities, and
// characters that XML 1.0 cannot carry at all become U+FFFD.
void appendXmlEscaped(QString& out, QStringView text);

} // namespace SoapEnvelope
