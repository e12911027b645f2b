/*
 * Turns the end of an upload exchange into a reason text, or into an empty string when the upload
 * arrived. A SOAP fault's reason takes precedence, then an HTTP status of 300 or above, then the
 * network error text, then a missing status.
 */
#include "UploadOutcome.h"

#include <QXmlStreamReader>

namespace {
// The Reason/Text of a SOAP 1.2 fault, or faultstring of SOAP 1.1; empty when there is none.
QString faultReason(const QByteArray& body)
{
    QXmlStreamReader xml(body);
    bool inFault = false;
    // A malformed or truncated body ends the scan at its first error, keeping whatever was found
    // before it.
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // name() is the local name, so Fault and Text match whatever namespace prefix the service
        // uses.
        if (xml.name() == QLatin1String("Fault"))
            inFault = true;
        else if (inFault && (xml.name() == QLatin1String("Text") ||
                             xml.name() == QLatin1String("faultstring")))
            return xml.readElementText().simplified();
    }
    // A fault without a reason element still counts as a refusal, with a generic text.
    return inFault ? QStringLiteral("the service refused it") : QString();
}
} // namespace

QString uploadFailure(const QString& networkError, int status, const QByteArray& body)
{
    const QString fault = faultReason(body);
    if (!fault.isEmpty())
        return fault;
    if (status >= 300)
        return QStringLiteral("the service answered HTTP %1").arg(status);
    if (!networkError.isEmpty())
        return networkError;
    if (status == 0)
        return QStringLiteral("no answer from the service");
    // A status from 1 to 299 with no fault and no network error means the upload arrived.
    return {};
}
