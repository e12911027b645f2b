#include "FBDialogRequest.h"

#include "FBRequest.h"
#include "FBSession.h"

#include <QStringList>
#include <QUrlQuery>

FBDialogParams
FBParamsUntilAbsent(std::initializer_list<QPair<QString, std::optional<QString>>> entries)
{
    FBDialogParams params;
    for (const auto& [name, value] : entries) {
        if (!value)
            break;
        params.append({name, *value});
    }
    return params;
}

QUrl FBGenerateURL(const QString& base, const FBDialogParams& params)
{
    if (params.isEmpty())
        return QUrl(base);
    QStringList pairs;
    for (const auto& [name, value] : params)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' +
                                     QUrl::toPercentEncoding(value));
    // A base that has a query already goes on with "&" rather than starting a second one.
    const QString separator =
        base.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
    return QUrl(base + separator + pairs.join(QLatin1Char('&')), QUrl::StrictMode);
}

std::optional<QByteArray> FBGeneratePostBody(const FBDialogParams& params)
{
    if (params.isEmpty())
        return std::nullopt;
    QByteArray body = "--" + kStringBoundary + "\r\n";
    for (qsizetype i = 0; i < params.size(); ++i) {
        body += "Content-Disposition: form-data; name=\"" + params[i].first.toUtf8() +
                "\"\r\n\r\n" + params[i].second.toUtf8();
        // Every part ends with a delimiter; the last one closes the document.
        body += "\r\n--" + kStringBoundary;
        body += i + 1 < params.size() ? "\r\n" : "--\r\n";
    }
    return body;
}

std::optional<QString> FBAuthTokenFromURL(const QUrl& url)
{
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("auth_token")))
        return std::nullopt;
    // Form-encoded "+" is not a space here: a token never holds one, and "%2B" decodes alike.
    const QString token = query.queryItemValue(QStringLiteral("auth_token"), QUrl::FullyDecoded);
    if (token.isEmpty())
        return std::nullopt;
    return token;
}
