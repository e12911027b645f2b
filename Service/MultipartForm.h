#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// A multipart/form-data body read strictly: every part is delimited, the last delimiter closes
// the document. Text parts become named fields; parts with a filename become files.
struct MultipartForm {
    struct File {
        QString filename;
        QByteArray contentType;
        QByteArray data;
    };
    QMap<QString, QString> fields;
    QList<File> files;

    // No result when the body is malformed or never closed.
    static std::optional<MultipartForm> parse(const QByteArray& body, const QByteArray& boundary);
    // The boundary named by a Content-Type header, empty when it is not multipart/form-data.
    static QByteArray boundaryOf(const QByteArray& contentType);
};
