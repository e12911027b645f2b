#include "Base64.h"
#include "SoapEnvelope.h"
#include "SoapRequest.h"

#include <QRandomGenerator>
#include <QTest>
#include <QXmlStreamReader>

namespace {

QByteArray document(const QByteArray& operation)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">\n"
           "  <soap12:Header><trace>1</trace></soap12:Header>\n"
           "  <soap12:Body>\n" +
           operation + "\n  </soap12:Body>\n</soap12:Envelope>\n";
}

QByteArray upload(const QByteArray& fields)
{
    return document("<Upload xmlns=\"http://127.0.0.1:8080\">" + fields + "</Upload>");
}

const QByteArray kFields = "<username>7</username><latitude>-33.868800</latitude>"
                           "<longitude>151.209300</longitude><audioFile>UklGRg==</audioFile>"
                           "<filter>abc-en</filter>";

QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(n, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

SoapEnvelope::Values clientValues()
{
    return {QStringLiteral("http://127.0.0.1:8080/QuindleWS/Service1.asmx"),
            QStringLiteral("\u00c5sa & <Bo>"), 59.3293, -18.0686, QStringLiteral("LATITUDE-en")};
}

} // namespace

class TestSoapRequest : public QObject {
    Q_OBJECT
private slots:
    void acceptsWellFormedRequests_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("username");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QByteArray>("media");
        QTest::addColumn<QString>("ext");

        QTest::newRow("Upload") << upload(kFields) << QStringLiteral("Upload")
                                << QStringLiteral("7") << -33.8688 << 151.2093
                                << QStringLiteral("abc-en") << QByteArray("RIFF")
                                << QStringLiteral("wav");
        QTest::newRow("SharePhoto")
            << document("<SharePhoto xmlns=\"http://h\"><ext>jpg</ext><filter></filter>"
                        "<photoFile>/9j/4A==</photoFile><username></username>"
                        "<latitude>0.000000</latitude><longitude>0.000000</longitude>"
                        "<future>ignored</future></SharePhoto>")
            << QStringLiteral("SharePhoto") << QString() << 0.0 << 0.0 << QString()
            << QByteArray("\xff\xd8\xff\xe0") << QStringLiteral("jpg");
        QTest::newRow("empty recording, wrapped Base64, escaped text")
            << upload("<username>a&amp;b&lt;</username><latitude>1</latitude>"
                      "<longitude>2</longitude><audioFile></audioFile><filter>x</filter>")
            << QStringLiteral("Upload") << QStringLiteral("a&b<") << 1.0 << 2.0
            << QStringLiteral("x") << QByteArray() << QStringLiteral("wav");
        QTest::newRow("Base64 with XML line breaks")
            << upload("<username>u</username><latitude>1</latitude><longitude>2</longitude>"
                      "<audioFile>\n  Zm9v\r\n  YmFy\n</audioFile><filter>x</filter>")
            << QStringLiteral("Upload") << QStringLiteral("u") << 1.0 << 2.0 << QStringLiteral("x")
            << QByteArray("foobar") << QStringLiteral("wav");

        // What the client sends must come through intact.
        const QByteArray audio = randomBytes(160044, 1);
        const SoapEnvelope::Values values = clientValues();
        QTest::newRow("client Upload")
            << SoapEnvelope::upload(values, Base64::encode(audio)).toUtf8()
            << QStringLiteral("Upload") << values.username << 59.3293 << -18.0686 << values.filter
            << audio << QStringLiteral("wav");
        const QByteArray photo = randomBytes(20000, 2);
        QTest::newRow("client SharePhoto")
            << SoapEnvelope::sharePhoto(values, Base64::encode(photo)).toUtf8()
            << QStringLiteral("SharePhoto") << values.username << 59.3293 << -18.0686
            << values.filter << photo << QStringLiteral("jpg");
    }
    void acceptsWellFormedRequests()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, operation);
        QFETCH(QString, username);
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, filter);
        QFETCH(QByteArray, media);
        QFETCH(QString, ext);
        const SoapParseResult result = SoapRequest::parse(body);
        QVERIFY2(result.message, qPrintable(result.error));
        QCOMPARE(result.message->operationName(), operation);
        QCOMPARE(result.message->username, username);
        QCOMPARE(result.message->latitude, latitude);
        QCOMPARE(result.message->longitude, longitude);
        QCOMPARE(result.message->filter, filter);
        QCOMPARE(result.message->media, media);
        QCOMPARE(result.message->ext, ext);
    }

    void refusesWithAReason_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty body") << QByteArray() << QStringLiteral("malformed XML");
        QTest::newRow("not XML") << QByteArray("hello") << QStringLiteral("malformed XML");
        QTest::newRow("unclosed") << upload(kFields).chopped(20) << QStringLiteral("malformed XML");
        QTest::newRow("raw ampersand")
            << upload("<username>a&b</username>") << QStringLiteral("malformed XML");
        QTest::newRow("element inside a value")
            << upload("<username><b>7</b></username>") << QStringLiteral("malformed XML");
        QTest::newRow("SOAP 1.1")
            << QByteArray("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                          "<s:Body/></s:Envelope>")
            << QStringLiteral("not a SOAP 1.2 envelope");
        QTest::newRow("no operation") << document("") << QStringLiteral("no Upload or SharePhoto");
        QTest::newRow("unknown operation")
            << document("<Delete/>") << QStringLiteral("unknown operation Delete");
        QTest::newRow("two operations")
            << document("<Upload>" + kFields + "</Upload><Upload>" + kFields + "</Upload>")
            << QStringLiteral("more than one operation");
        QTest::newRow("missing filter")
            << upload(QByteArray(kFields).replace("<filter>abc-en</filter>", ""))
            << QStringLiteral("Upload has no filter element");
        QTest::newRow("missing audio")
            << upload(QByteArray(kFields).replace("<audioFile>UklGRg==</audioFile>", ""))
            << QStringLiteral("Upload has no audioFile element");
        QTest::newRow("photo element in an Upload")
            << upload(QByteArray(kFields).replace("audioFile", "photoFile"))
            << QStringLiteral("Upload has no audioFile element");
        QTest::newRow("duplicate username") << upload(kFields + "<username>8</username>")
                                            << QStringLiteral("element username appears twice");
        QTest::newRow("bad Base64 letter")
            << upload(QByteArray(kFields).replace("UklGRg==", "UklG!g=="))
            << QStringLiteral("audioFile is not valid Base64");
        QTest::newRow("padding inside")
            << upload(QByteArray(kFields).replace("UklGRg==", "Rg==UklG"))
            << QStringLiteral("audioFile is not valid Base64");
        QTest::newRow("Base64 length") << upload(QByteArray(kFields).replace("UklGRg==", "UklGRg="))
                                       << QStringLiteral("audioFile is not valid Base64");
        QTest::newRow("latitude not a number")
            << upload(QByteArray(kFields).replace("-33.868800", "south"))
            << QStringLiteral("latitude is not a number");
        QTest::newRow("latitude out of range")
            << upload(QByteArray(kFields).replace("-33.868800", "-91"))
            << QStringLiteral("latitude is not a number");
        QTest::newRow("longitude nan") << upload(QByteArray(kFields).replace("151.209300", "nan"))
                                       << QStringLiteral("longitude is not a number");
        QTest::newRow("photo of another type")
            << document("<SharePhoto><username/><latitude>0</latitude><longitude>0</longitude>"
                        "<photoFile/><filter/><ext>png</ext></SharePhoto>")
            << QStringLiteral("unsupported photo type \"png\"");
        QTest::newRow("entity declarations")
            << QByteArray("<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>") +
                   upload("<username>&b;</username>").mid(39)
            << QStringLiteral("document type declarations are not accepted");
        QTest::newRow("body too large") << QByteArray(SoapRequest::kMaxBodyBytes + 1, ' ')
                                        << QStringLiteral("request too large");

        // Small enough as a body, one byte too much as media.
        const QByteArray oversize(SoapRequest::kMaxMediaBytes + 1, '\0');
        QTest::newRow("media too large")
            << upload("<username>u</username><latitude>1</latitude><longitude>2</longitude>"
                      "<audioFile>" +
                      oversize.toBase64() + "</audioFile><filter>x</filter>")
            << QStringLiteral("audioFile is too large: it is larger than 8388608 bytes");
        // Well over the limit, still within the body: once reported as bad Base64.
        const QByteArray wayOver(SoapRequest::kMaxMediaBytes + 40000, '\0');
        QTest::newRow("media far too large")
            << upload("<username>u</username><latitude>1</latitude><longitude>2</longitude>"
                      "<audioFile>" +
                      wayOver.toBase64() + "</audioFile><filter>x</filter>")
            << QStringLiteral("audioFile is too large");
    }
    void refusesWithAReason()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        const SoapParseResult result = SoapRequest::parse(body);
        QVERIFY(!result.message);
        QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    }

    void faultIsASoap12Fault_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("sender") << int(SoapFaultCode::Sender) << QStringLiteral("soap12:Sender")
                                << 400;
        QTest::newRow("receiver") << int(SoapFaultCode::Receiver)
                                  << QStringLiteral("soap12:Receiver") << 500;
    }
    void faultIsASoap12Fault()
    {
        QFETCH(int, code);
        QFETCH(QString, value);
        QFETCH(int, status);
        const QString reason = QStringLiteral("latitude < -90 & \u00e9");
        const QByteArray fault = SoapRequest::soapFault(reason, SoapFaultCode(code));
        QCOMPARE(SoapRequest::httpStatus(SoapFaultCode(code)), status);

        QXmlStreamReader xml(fault);
        QStringList path;
        QMap<QString, QString> texts;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                QCOMPARE(xml.namespaceUri(), QLatin1String(SoapRequest::kEnvelopeNamespace));
                path << xml.name().toString();
            } else if (xml.isEndElement()) {
                path.removeLast();
            } else if (xml.isCharacters()) {
                texts.insert(path.join(QLatin1Char('/')), xml.text().toString());
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(texts.value(QStringLiteral("Envelope/Body/Fault/Code/Value")), value);
        QCOMPARE(texts.value(QStringLiteral("Envelope/Body/Fault/Reason/Text")), reason);
    }

    void okNamesTheOperation()
    {
        QXmlStreamReader xml(SoapRequest::soapOk(QStringLiteral("SharePhoto")));
        QStringList names;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement)
                names << xml.name().toString();
        }
        QVERIFY(!xml.hasError());
        QCOMPARE(names, (QStringList{QStringLiteral("Envelope"), QStringLiteral("Body"),
                                     QStringLiteral("SharePhotoResponse"),
                                     QStringLiteral("SharePhotoResult")}));
    }

    void strictBase64_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("padded") << QStringLiteral("Zm9vYg==") << true;
        QTest::newRow("spaces between groups") << QStringLiteral(" Zm9v YmE= ") << true;
        QTest::newRow("three pads") << QStringLiteral("Zm9vY===") << false;
        QTest::newRow("url-safe") << QStringLiteral("Zm9-") << false;
        QTest::newRow("non-ASCII") << QStringLiteral("Zm9\u00e9") << false;
        QTest::newRow("unpadded") << QStringLiteral("Zm9vYg") << false;
    }
    void strictBase64()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto bytes = SoapRequest::decodeBase64(text);
        QCOMPARE(bool(bytes), valid);
        if (valid) {
            QString compact = text;
            compact.remove(QLatin1Char(' '));
            QCOMPARE(*bytes, QByteArray::fromBase64(compact.toLatin1()));
        }
    }
};

QTEST_GUILESS_MAIN(TestSoapRequest)
#include "tst_soaprequest.moc"
