#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The banner adverts of a folder, handed out in turn. An advert is an image file (PNG, JPEG or
// GIF, told by its first bytes) and, beside it, a text file of the same base name with the
// suffix ".url" holding the absolute http or https address the advert leads to. Files without
// their partner, images that are too large or of another kind and addresses that are not web
// addresses are passed over.
//
// The folder is read again on every request, so adverts can be added and taken away while the
// service runs; what one request reads is bounded (kMaxAds candidates, kMaxImageBytes each).
class AdSource {
public:
    static constexpr int kMaxAds = 256;
    static constexpr qint64 kMaxImageBytes = 512 * 1024;
    static constexpr qint64 kMaxLinkBytes = 2048;

    struct Ad {
        QString name; // base name of the files
        QByteArray image;
        QByteArray contentType;
        QString link;
    };

    explicit AdSource(const QString& dir);

    QString dir() const { return m_dir; }
    // The advert after the one handed out last (in name order, round again after the last),
    // or nothing when the folder has none that can be served.
    std::optional<Ad> next();

    // What GET /ads/banner answers: {"link": ..., "type": ..., "image": base64}.
    static QByteArray toJson(const Ad& ad);
    // The image's content type from its first bytes; empty when it is none we serve.
    static QByteArray imageType(const QByteArray& head);
    // The address of a link file's text, or nothing when it is not one web address.
    static std::optional<QString> linkFrom(const QByteArray& text);

private:
    std::optional<Ad> read(const QString& imageFile) const;

    QString m_dir;
    QString m_last; // file name of the advert handed out last
};
