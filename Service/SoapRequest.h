#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// One upload to the web service, parsed and checked.
struct SoapMessage {
    enum class Operation { Upload, SharePhoto };

    Operation operation = Operation::Upload;
    QString username;
    double latitude = 0.0;
    double longitude = 0.0;
    QString filter;
    QByteArray media; // the decoded audio or photo bytes; may be empty
    QString ext;      // "wav" for Upload, "jpg" for SharePhoto

    QString operationName() const;
};

// Either a message or the reason it was refused, fit for a fault's text.
struct SoapParseResult {
    std::optional<SoapMessage> message;
    QString error;
};

enum class SoapFaultCode { Sender, Receiver };

namespace SoapRequest {

inline constexpr qsizetype kMaxMediaBytes = 8 * 1024 * 1024;
// Room for the largest media in Base64 plus the envelope around it.
inline constexpr qsizetype kMaxBodyBytes = (kMaxMediaBytes + 2) / 3 * 4 + 64 * 1024;
inline constexpr char kContentType[] = "application/soap+xml; charset=utf-8";
inline constexpr char kEnvelopeNamespace[] = "http://www.w3.org/2003/05/soap-envelope";

// Parses the body of a POST to the web service: a SOAP 1.2 envelope whose body holds an
// Upload or SharePhoto element. Bodies over kMaxBodyBytes are refused unread.
SoapParseResult parse(const QByteArray& body);

// Standard Base64 with padding; XML white space between letters is skipped (the schema type
// allows it). No result for any other character outside the alphabet, misplaced padding or a
// letter count that is not a multiple of 4.
std::optional<QByteArray> decodeBase64(QStringView text);

// A SOAP 1.2 fault document (UTF-8) with the reason as its text.
QByteArray soapFault(const QString& reason, SoapFaultCode code = SoapFaultCode::Sender);
// The HTTP status that goes with a fault: 400 for the sender's fault, 500 for ours.
constexpr int httpStatus(SoapFaultCode code)
{
    return code == SoapFaultCode::Sender ? 400 : 500;
}

// A small success response: <OperationResponse><OperationResult>true</...></...>.
QByteArray soapOk(const QString& operation);

} // namespace SoapRequest
