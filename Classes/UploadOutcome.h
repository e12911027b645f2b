#pragma once

#include <QByteArray>
#include <QString>

// Why an upload to the web service did not arrive, read from how its exchange ended; empty when
// it arrived. networkError is the transfer's failure text (empty when the transfer completed),
// status the HTTP status, body the start of the answer (a SOAP fault carries its reason).
QString uploadFailure(const QString& networkError, int status, const QByteArray& body);
