#include "SoapEnvelope.h"

#include <QLocale>
#include <QTest>
#include <QXmlStreamReader>

#include <clocale>
#include <cstdio>

using namespace SoapEnvelope;

namespace {
const QString kHead =
    QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                   "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                   "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>");
const QString kTail = QStringLiteral("</soap12:Body></soap12:Envelope>");

Values sample()
{
    return {QStringLiteral("http://127.0.0.1:8080/QuindleWS/Service1.asmx"), QStringLiteral("42"),
            59.3293, 18.0686, QStringLiteral("abc-en")};
}

// The text of each element of the operation, as an XML reader sees it.
QMap<QString, QString> readBack(const QString& document)
{
    QMap<QString, QString> fields;
    QXmlStreamReader xml(document.toUtf8());
    int depth = 0;
    while (xml.readNext() != QXmlStreamReader::EndDocument && !xml.hasError()) {
        if (xml.isEndElement()) {
            --depth;
        } else if (xml.isStartElement() && ++depth == 4) {
            // Envelope, Body, operation, then its fields; reading the text ends the field.
            fields.insert(xml.name().toString(), xml.readElementText());
            --depth;
        }
    }
    if (xml.hasError())
        fields.insert(QStringLiteral("error"), xml.errorString());
    return fields;
}
} // namespace

class TestSoapEnvelope : public QObject {
    Q_OBJECT
private slots:
    void uploadByteForByte()
    {
        const QString expected =
            kHead +
            QStringLiteral(
                "<Upload xmlns=\"http://127.0.0.1:8080\"><username>42</username>"
                "<latitude>59.329300</latitude><longitude>18.068600</longitude>"
                "<audioFile>UklGRiQAAABXQVZF</audioFile><filter>abc-en</filter></Upload>") +
            kTail;
        QCOMPARE(upload(sample(), QStringLiteral("UklGRiQAAABXQVZF")), expected);
    }

    void sharePhotoByteForByte()
    {
        Values values = sample();
        values.serviceUrl = QStringLiteral("http://quindle.example/QuindleWS/Service1.asmx");
        values.latitude = -33.8688;
        values.longitude = 151.2093;
        const QString expected =
            kHead +
            QStringLiteral("<SharePhoto xmlns=\"http://quindle.example\"><username>42</username>"
                           "<latitude>-33.868800</latitude><longitude>151.209300</longitude>"
                           "<photoFile>/9j/4AAQ</photoFile><filter>abc-en</filter><ext>jpg</ext>"
                           "</SharePhoto>") +
            kTail;
        QCOMPARE(sharePhoto(values, QStringLiteral("/9j/4AAQ")), expected);
    }

    void emptyRecordingGivesEmptyElement()
    {
        const QString document = upload(sample(), QString());
        QVERIFY(document.contains(QLatin1String("<audioFile></audioFile><filter>abc-en</filter>")));
        QCOMPARE(readBack(document).value(QStringLiteral("audioFile"), QStringLiteral("missing")),
                 QString());
    }

    // Each value must come back from an XML reader exactly as it went in, whatever it holds.
    void valuesSurviveTheDocument_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("expectedInText");
        QTest::newRow("special characters")
            << QStringLiteral("a&b<c>\"d'e") << QStringLiteral("R&D <team>")
            << QStringLiteral("AAAA")
            << QStringLiteral("<username>a&amp;b&lt;c&gt;&quot;d&apos;e</username>");
        QTest::newRow("entity-looking text")
            << QStringLiteral("&amp;") << QStringLiteral("x") << QStringLiteral("AAAA")
            << QStringLiteral("<username>&amp;amp;</username>");
        QTest::newRow("placeholder words in values")
            << QStringLiteral("FILTER LATITUDE") << QStringLiteral("LATITUDE")
            << QStringLiteral("USERNAMEFILTERLONGITUDE=")
            << QStringLiteral("<username>FILTER LATITUDE</username><latitude>59.329300</latitude>");
        QTest::newRow("non-ASCII")
            << QStringLiteral("\u00c5sa \u65e5\u672c \U0001F600") << QStringLiteral("\u00fc-de")
            << QStringLiteral("AAAA") << QStringLiteral("<filter>\u00fc-de</filter>");
    }
    void valuesSurviveTheDocument()
    {
        QFETCH(QString, username);
        QFETCH(QString, filter);
        QFETCH(QString, media);
        QFETCH(QString, expectedInText);
        Values values = sample();
        values.username = username;
        values.filter = filter;
        for (const QString& document : {upload(values, media), sharePhoto(values, media)}) {
            QVERIFY2(document.contains(expectedInText), qPrintable(document));
            const auto fields = readBack(document);
            QCOMPARE(fields.value(QStringLiteral("error")), QString());
            QCOMPARE(fields.value(QStringLiteral("username")), username);
            QCOMPARE(fields.value(QStringLiteral("filter")), filter);
            QCOMPARE(fields.value(QStringLiteral("latitude")), QStringLiteral("59.329300"));
            QCOMPARE(fields.value(QStringLiteral("longitude")), QStringLiteral("18.068600"));
            const QString mediaElement = document.contains(QLatin1String("<Upload"))
                                             ? QStringLiteral("audioFile")
                                             : QStringLiteral("photoFile");
            QCOMPARE(fields.value(mediaElement), media);
        }
    }

    // Characters that XML cannot carry would make the whole message unreadable.
    void unrepresentableCharactersAreReplaced()
    {
        Values values = sample();
        values.filter = QStringLiteral("a") + QChar(0x01) + QChar(0xd800) + QStringLiteral("b");
        const QString document = upload(values, QString());
        QVERIFY(document.contains(QStringLiteral("<filter>a\ufffd\ufffdb</filter>")));
        QCOMPARE(readBack(document).value(QStringLiteral("error")), QString());
    }

    void coordinatesAsPrintfDoes_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0.000000");
        QTest::newRow("north") << 59.3293 << QStringLiteral("59.329300");
        QTest::newRow("south") << -33.8688 << QStringLiteral("-33.868800");
        QTest::newRow("rounding") << 18.0686449 << QStringLiteral("18.068645");
        QTest::newRow("tiny negative") << -1e-9 << QStringLiteral("-0.000000");
        QTest::newRow("date line") << -180.0 << QStringLiteral("-180.000000");
        QTest::newRow("large") << 24000000.5 << QStringLiteral("24000000.500000");
    }
    void coordinatesAsPrintfDoes()
    {
        QFETCH(double, degrees);
        QFETCH(QString, text);
        QCOMPARE(formatCoordinate(degrees), text);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f", degrees);
        QCOMPARE(formatCoordinate(degrees), QString::fromLatin1(buffer));

        // A decimal comma in the user's locale must not reach the document.
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const bool cLocaleChanged = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        const QString localised = formatCoordinate(degrees);
        std::setlocale(LC_NUMERIC, "C");
        QLocale::setDefault(previous);
        QCOMPARE(localised, text);
        Q_UNUSED(cLocaleChanged);
    }

    void namespaceIsTheSiteRoot_data()
    {
        QTest::addColumn<QString>("serviceUrl");
        QTest::addColumn<QString>("ns");
        QTest::newRow("path dropped")
            << QStringLiteral("http://quindle.example/QuindleWS/Service1.asmx")
            << QStringLiteral("http://quindle.example");
        QTest::newRow("port kept")
            << QStringLiteral("http://127.0.0.1:8080/QuindleWS/Service1.asmx")
            << QStringLiteral("http://127.0.0.1:8080");
        QTest::newRow("https, query") << QStringLiteral("https://Quindle.Example/a/b?x=1#f")
                                      << QStringLiteral("https://quindle.example");
        QTest::newRow("user info dropped") << QStringLiteral("http://me:secret@host.example/x")
                                           << QStringLiteral("http://host.example");
        QTest::newRow("IPv6") << QStringLiteral("http://[::1]:9000/QuindleWS/Service1.asmx")
                              << QStringLiteral("http://[::1]:9000");
        QTest::newRow("root only")
            << QStringLiteral("http://host.example/") << QStringLiteral("http://host.example");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("no host") << QStringLiteral("relative/path") << QString();
    }
    void namespaceIsTheSiteRoot()
    {
        QFETCH(QString, serviceUrl);
        QFETCH(QString, ns);
        QCOMPARE(serviceNamespace(serviceUrl), ns);
    }

    void fillTemplateIsOnePass()
    {
        const QString filled =
            fillTemplate(u"<a>ONE</a><b>TWO</b>ONE", {{u"ONE", u"TWO&"}, {u"TWO", u"ONE"}});
        QCOMPARE(filled, QStringLiteral("<a>TWO&amp;</a><b>ONE</b>TWO&amp;"));
    }
};

QTEST_GUILESS_MAIN(TestSoapEnvelope)
#include "tst_soapenvelope.moc"
