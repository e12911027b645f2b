#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <deque>
#include <functional>
#include <optional>

// Uploaded voice messages and photos, each under an unguessable name, served back by path.
// Bounded in bytes and in entries: when a new item does not fit, the oldest ones go, except
// media that listeners were told of, which stays for at least minKeepMs; when only such media is
// left the new item is refused (the store is full until it ages). Main thread only.
class MediaStore {
public:
    struct Media {
        QByteArray bytes;
        QByteArray contentType;
    };
    enum class Refusal { None, UnknownType, Empty, TooLarge, Full, WriteFailed };

    static constexpr qint64 kDefaultMaxTotalBytes = 256 * 1024 * 1024;
    static constexpr int kDefaultMaxEntries = 10000;
    static constexpr qint64 kDefaultMinKeepMs = 10 * 60 * 1000;
    static constexpr QStringView kPathPrefix = u"/media/";

    // Keeps the media in memory, or as files in directory (created if needed) when one is
    // given. The files are the store's own: eviction and destruction remove them.
    explicit MediaStore(qint64 maxTotalBytes = kDefaultMaxTotalBytes,
                        const QString& directory = QString());
    ~MediaStore();
    MediaStore(const MediaStore&) = delete;
    MediaStore& operator=(const MediaStore&) = delete;

    // Stores bytes of type ext ("wav" or "jpg"; "jpeg" is stored as "jpg") and returns the path
    // to fetch them by, "/media/<token>.<ext>". No result (and the reason in why) for another
    // type, empty media, an item larger than the whole store, a store full of media that must be
    // kept, or when the file cannot be written.
    std::optional<QString> store(const QByteArray& bytes, QStringView ext, Refusal* why = nullptr);
    // The media at path was announced to listeners: it is kept for at least minKeepMs from now.
    void keep(QStringView path);

    void setMaxEntries(int entries) { m_maxEntries = entries; }
    void setMinKeepMs(qint64 ms) { m_minKeepMs = ms; }
    int maxEntries() const { return m_maxEntries; }
    // Called with the path of every item that goes to make room.
    void setEvictionHandler(std::function<void(const QString& path)> handler)
    {
        m_onEvicted = std::move(handler);
    }
    static QString describe(Refusal refusal);

    // The bytes and content type stored under a path that store() returned.
    std::optional<Media> lookup(QStringView path) const;

    qint64 totalBytes() const { return m_totalBytes; }
    int count() const { return int(m_items.size()); }
    qint64 maxTotalBytes() const { return m_maxTotalBytes; }

private:
    struct Item {
        QByteArray bytes; // in memory mode only
        qint64 size = 0;
        QByteArray contentType;
        qint64 keepUntilMs = 0; // 0: may go at any time
    };

    QString filePath(const QString& path) const;
    bool makeRoom(qint64 size);
    void evict(const QString& path);

    qint64 m_maxTotalBytes;
    int m_maxEntries = kDefaultMaxEntries;
    qint64 m_minKeepMs = kDefaultMinKeepMs;
    std::function<void(const QString&)> m_onEvicted;
    QString m_directory;
    QHash<QString, Item> m_items; // by path
    std::deque<QString> m_order;  // paths, oldest first
    qint64 m_totalBytes = 0;
};
