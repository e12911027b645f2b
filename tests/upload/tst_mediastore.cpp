/*
 * Exercises MediaStore, which keeps media bytes under generated paths of the form "/media/<32
 * hex>.<ext>", either in memory or as files in a directory. The store is bounded by total bytes
 * and by entry count. The tests cover round trips with content types, the cleanup of its own files
 * at construction and destruction, the refusal of unknown extensions and malformed lookup paths,
 * oldest-first eviction and its handler, the protection of media marked with keep(), and names
 * that never repeat. Every on-disk test uses the same "media" subdirectory of m_dir.
 */
#include "MediaStore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestMediaStore : public QObject {
    Q_OBJECT
private:
    // One temporary directory serves the whole test object, so a test that leaves files behind
    // must remove them itself.
    QTemporaryDir m_dir;

    // An empty directory string gives a store that writes no files, as the memory rows rely on.
    std::unique_ptr<MediaStore> makeStore(bool onDisk, qint64 limit)
    {
        return std::make_unique<MediaStore>(limit, onDisk ? m_dir.filePath(QStringLiteral("media"))
                                                          : QString());
    }
    QStringList files() const
    {
        // Only files are listed here, not subdirectories.
        return QDir(m_dir.filePath(QStringLiteral("media"))).entryList(QDir::Files);
    }

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void storesAndServes_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("memory") << false;
        QTest::newRow("directory") << true;
    }
    void storesAndServes()
    {
        QFETCH(bool, onDisk);
        auto store = makeStore(onDisk, MediaStore::kDefaultMaxTotalBytes);
        // The length is given explicitly because the literal contains NUL bytes; without it the
        // array would stop at the first one.
        const QByteArray wave("RIFF\x24\0\0\0WAVE", 12);
        // The extension "wav" gives ".wav" and audio/wav, and "jpeg" gives ".jpg" and image/jpeg.
        const auto audio = store->store(wave, u"wav");
        const auto photo = store->store(QByteArray("\xff\xd8\xff\xe0"), u"jpeg");
        MediaStore::Refusal why = MediaStore::Refusal::None;
        // The optional Refusal pointer receives the reason when the store refuses.
        const auto empty = store->store(QByteArray(), u"wav", &why);
        QVERIFY(audio && photo);
        // Empty media is nobody's message: refused, so it cannot fill the store.
        QVERIFY(!empty);
        QCOMPARE(why, MediaStore::Refusal::Empty);
        QVERIFY(QRegularExpression(QStringLiteral("^/media/[0-9a-f]{32}\\.wav$"))
                    .match(*audio)
                    .hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^/media/[0-9a-f]{32}\\.jpg$"))
                    .match(*photo)
                    .hasMatch());

        const auto a = store->lookup(*audio);
        QVERIFY(a);
        QCOMPARE(a->bytes, wave);
        QCOMPARE(a->contentType, QByteArray("audio/wav"));
        const auto p = store->lookup(*photo);
        QVERIFY(p);
        QCOMPARE(p->bytes, QByteArray("\xff\xd8\xff\xe0"));
        QCOMPARE(p->contentType, QByteArray("image/jpeg"));
        QCOMPARE(store->count(), 2);
        // The total is 12 bytes of wave plus 4 bytes of photo, which is 16.
        QCOMPARE(store->totalBytes(), 16);
        if (onDisk) {
            QCOMPARE(files().size(), 2);
            // Destroying an on-disk store deletes its files.
            store.reset();
            QCOMPARE(files().size(), 0);
        }
    }

    void leftoversOfAnEarlierRunAreRemoved()
    {
        // A run that was killed left its media behind; nothing can ask for them any more.
        QDir().mkpath(m_dir.filePath(QStringLiteral("media")));
        const QString dir = m_dir.filePath(QStringLiteral("media"));
        // The first two names have the store's shape. notes.txt does not, and neither does
        // short.wav, whose stem is not 32 hex digits.
        const QStringList names = {QStringLiteral("0123456789abcdef0123456789abcdef.wav"),
                                   QStringLiteral("fedcba9876543210fedcba9876543210.jpg"),
                                   QStringLiteral("notes.txt"), QStringLiteral("short.wav")};
        for (const QString& name : names) {
            QFile f(QDir(dir).filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        auto store = makeStore(true, MediaStore::kDefaultMaxTotalBytes);
        // Only files named the way the store names them go; anything else is not ours.
        QCOMPARE(files(), (QStringList{QStringLiteral("notes.txt"), QStringLiteral("short.wav")}));
        const auto fresh = store->store(QByteArray("RIFF"), u"wav");
        QVERIFY(fresh);
        QCOMPARE(store->lookup(*fresh)->bytes, QByteArray("RIFF"));
        store.reset();
        QCOMPARE(files(), (QStringList{QStringLiteral("notes.txt"), QStringLiteral("short.wav")}));
        // Removing them leaves the shared directory empty for later tests.
        for (const QString& name : files())
            QVERIFY(QFile::remove(QDir(dir).filePath(name)));
    }

    void refusesUnknownTypesAndPaths()
    {
        auto store = makeStore(true, 1000);
        // Extensions must match exactly and are case-sensitive: "WAV", an empty extension and one
        // containing a path are all refused.
        for (QStringView ext : {u"exe", u"", u"../wav", u"WAV"})
            QVERIFY2(!store->store("x", ext), qPrintable(ext.toString()));
        const auto path = store->store("abc", u"wav");
        QVERIFY(path);
        const QString name = path->mid(MediaStore::kPathPrefix.size());
        // These are the bare prefix, a path through "..", the name without a leading slash, the
        // bare name, an appended query, an uppercased path, an unknown name of the right shape,
        // and a traversal.
        const QStringList wrong{QStringLiteral("/media/"),
                                QStringLiteral("/media/../media/") + name,
                                QStringLiteral("media/") + name,
                                name,
                                *path + QStringLiteral("?x=1"),
                                path->toUpper(),
                                QStringLiteral("/media/00000000000000000000000000000000.wav"),
                                QStringLiteral("/media/../../etc/passwd")};
        for (const QString& p : wrong)
            QVERIFY2(!store->lookup(p), qPrintable(p));
        // Refused stores and failed lookups add no entries.
        QCOMPARE(store->count(), 1);
    }

    // The memory and directory rows are reused.
    void evictsOldestWhenFull_data() { storesAndServes_data(); }
    void evictsOldestWhenFull()
    {
        QFETCH(bool, onDisk);
        // A limit of 100 holds two 40-byte entries. A third would make 120, so the first one is
        // evicted and the total returns to 80.
        auto store = makeStore(onDisk, 100);
        const auto first = store->store(QByteArray(40, '1'), u"wav");
        const auto second = store->store(QByteArray(40, '2'), u"wav");
        const auto third = store->store(QByteArray(40, '3'), u"jpg");
        QVERIFY(first && second && third);
        QVERIFY(!store->lookup(*first));
        QCOMPARE(store->lookup(*second)->bytes, QByteArray(40, '2'));
        QCOMPARE(store->lookup(*third)->bytes, QByteArray(40, '3'));
        QCOMPARE(store->totalBytes(), 80);

        // Larger than the whole store: refused, nothing evicted for it.
        QVERIFY(!store->store(QByteArray(101, 'x'), u"wav"));
        // 101 bytes can never fit, so the surviving second and third entries stay.
        QCOMPARE(store->count(), 2);

        // Exactly the whole store: everything else goes.
        const auto all = store->store(QByteArray(100, '4'), u"wav");
        // Exactly 100 bytes fits only alone, so both 40-byte entries go.
        QVERIFY(all);
        QCOMPARE(store->count(), 1);
        QCOMPARE(store->totalBytes(), 100);
        if (onDisk)
            QCOMPARE(files().size(), 1);
    }

    void boundedByEntries()
    {
        // The single argument is a 100-byte limit; this store writes no files.
        MediaStore store(1000);
        store.setMaxEntries(3);
        QStringList evicted;
        // The handler receives the path of each evicted entry.
        store.setEvictionHandler([&](const QString& path) { evicted << path; });
        QStringList paths;
        for (int i = 0; i < 5; ++i)
            paths << *store.store("x", u"wav");
        QCOMPARE(store.count(), 3);
        // Five stores into three slots evict the first two, in the order they were stored.
        QCOMPARE(evicted, paths.first(2));
        QVERIFY(!store.lookup(paths[1]));
        QVERIFY(store.lookup(paths[2]));
    }

    void announcedMediaIsKeptAWhile_data()
    {
        QTest::addColumn<bool>("bytesBound"); // else the entries bound
        QTest::addColumn<qint64>("minKeepMs");
        QTest::addColumn<bool>("refused");
        QTest::newRow("bytes, young") << true << qint64(600000) << true;
        QTest::newRow("entries, young") << false << qint64(600000) << true;
        QTest::newRow("bytes, aged") << true << qint64(0) << false;
        QTest::newRow("entries, aged") << false << qint64(0) << false;
    }
    void announcedMediaIsKeptAWhile()
    {
        QFETCH(bool, bytesBound);
        QFETCH(qint64, minKeepMs);
        QFETCH(bool, refused);
        // The bytes bound fits two 40-byte entries, and the entries bound fits two entries of any
        // size, so both variants overflow on the third store.
        MediaStore store(bytesBound ? 100 : 1000);
        store.setMaxEntries(bytesBound ? 100 : 2);
        store.setMinKeepMs(minKeepMs);
        const auto heard = store.store(QByteArray(40, 'h'), u"wav");
        // keep() protects an entry from eviction until minKeepMs has passed.
        store.keep(*heard);
        // Unheard media may go for newcomers; heard media may not while it is young.
        const auto unheard = store.store(QByteArray(40, 'u'), u"wav");
        QVERIFY(heard && unheard);
        MediaStore::Refusal why = MediaStore::Refusal::None;
        // This third store needs one eviction. In the young rows the unheard entry goes because
        // the heard one is protected; in the aged rows (minKeepMs 0) the heard one goes as the
        // oldest.
        const auto first = store.store(QByteArray(40, '1'), u"wav", &why);
        QVERIFY(first);
        store.keep(*first);
        // The oldest that may go, goes: unheard media while the heard is young, else the oldest.
        QVERIFY(!store.lookup(refused ? *unheard : *heard));
        // In the young rows both remaining entries are kept and young, so nothing may go and the
        // store refuses with Full. In the aged rows the older one is evicted.
        const auto second = store.store(QByteArray(40, '2'), u"wav", &why);
        QCOMPARE(!second, refused);
        if (refused) {
            QCOMPARE(why, MediaStore::Refusal::Full);
            QCOMPARE(MediaStore::describe(why), QStringLiteral("store full, try later"));
            QVERIFY(store.lookup(*first)); // a refusal evicts nothing
        }
    }

    void namesAreUnguessable()
    {
        MediaStore store;
        QSet<QString> names;
        for (int i = 0; i < 200; ++i)
            names.insert(*store.store("x", u"wav"));
        // Identical content produced 200 distinct paths, so names do not come from the bytes
        // alone.
        QCOMPARE(names.size(), 200);
    }
};

QTEST_GUILESS_MAIN(TestMediaStore)
#include "tst_mediastore.moc"
