#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <initializer_list>
#include <optional>

// The parameters of a dialog's page, in the order they are sent.
using FBDialogParams = QList<QPair<QString, QString>>;

// Builds parameters in the order given and stops at the first absent value: the entries after
// it are left out (a page asked for without a session key gets nothing that follows it).
FBDialogParams
FBParamsUntilAbsent(std::initializer_list<QPair<QString, std::optional<QString>>> entries);

// base with the parameters as its query. Names and values are percent-encoded whole (every
// character but letters, digits and "-._~"), so that "&", "=", "+", "?" or "/" in a value
// cannot end it or add a parameter. Without parameters, base unchanged.
QUrl FBGenerateURL(const QString& base, const FBDialogParams& params);

// The multipart form of a dialog's posted page: one part per parameter, closed by the final
// delimiter. Nothing for no parameters.
std::optional<QByteArray> FBGeneratePostBody(const FBDialogParams& params);

// The value of the query parameter named exactly "auth_token", percent-decoded; nothing when
// the URL has none (or an empty one).
std::optional<QString> FBAuthTokenFromURL(const QUrl& url);
