/*
 * Tests how FBXMLHandler turns a response document into a tree of FBResponseValue. An element with
 * children becomes a map keyed by child name, a text-only element becomes its string, and an empty
 * one becomes the shared null value. Under an element with list="true", each child becomes one
 * list item: the map of its own children, or, for a text-only child, a one-entry map from its name
 * to the text. S, M and L build expected values compactly, and N is the null marker. Further tests
 * cover malformed input, the depth limit, and very deep hand-built trees, plus value copies.
 */
#include "FBXMLHandler.h"

#include <QTest>

namespace {
using V = FBResponseValue;
// S, M and L build a string, a map and a list; in M, a later pair with a repeated key goes through
// insert like any other.
V S(const char* text)
{
    return V::fromString(QString::fromUtf8(text));
}
V M(std::initializer_list<std::pair<const char*, V>> entries)
{
    V map = V::emptyMap();
    for (const auto& [key, value] : entries)
        map.insert(QString::fromUtf8(key), value);
    return map;
}
V L(std::initializer_list<V> items)
{
    V list = V::emptyList();
    for (const V& item : items)
        list.append(item);
    return list;
}
const V N = V::null();
} // namespace

// Lets FBResponseValue be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(FBResponseValue)

class TestFBXMLHandler : public QObject {
    Q_OBJECT
private slots:
    // Rows to note: text is kept whole unless it is entirely whitespace, entity and character
    // references join into one string, the later duplicate key wins, text beats child elements
    // with the last run kept, CDATA and comments are dropped, and prefixes stay in names.
    void shapes_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("rootName");
        QTest::addColumn<FBResponseValue>("expected");

        QTest::newRow("text root")
            << QByteArray("<?xml version=\"1.0\"?><r>hello</r>") << "r" << S("hello");
        QTest::newRow("text kept whole")
            << QByteArray("<r>  padded text\n</r>") << "r" << S("  padded text\n");
        QTest::newRow("session map")
            << QByteArray("<auth_getSession_response xmlns=\"http://api.facebook.com/1.0/\">\n"
                          "  <session_key>abc-123</session_key>\n  <uid>42</uid>\n"
                          "  <expires>0</expires>\n  <secret>s3</secret>\n"
                          "</auth_getSession_response>")
            << "auth_getSession_response"
            << M({{"session_key", S("abc-123")},
                  {"uid", S("42")},
                  {"expires", S("0")},
                  {"secret", S("s3")}});
        QTest::newRow("list of uids")
            << QByteArray("<friends_get_response list=\"true\">\n <uid>1</uid>\n <uid>2</uid>\n"
                          "</friends_get_response>")
            << "friends_get_response" << L({M({{"uid", S("1")}}), M({{"uid", S("2")}})});
        QTest::newRow("list of maps")
            << QByteArray("<r list=\"true\"><arg><key>k</key><value>v</value></arg></r>") << "r"
            << L({M({{"key", S("k")}, {"value", S("v")}})});
        QTest::newRow("empty root") << QByteArray("<r/>") << "r" << N;
        QTest::newRow("empty child")
            << QByteArray("<r><a></a><b>x</b></r>") << "r" << M({{"a", N}, {"b", S("x")}});
        QTest::newRow("empty list") << QByteArray("<r list=\"true\"></r>") << "r" << L({});
        QTest::newRow("list attribute not true")
            << QByteArray("<r list=\"yes\"><a>1</a></r>") << "r" << M({{"a", S("1")}});
        QTest::newRow("nested list in map")
            << QByteArray("<r><ids list=\"true\"><id>7</id></ids><n>1</n></r>") << "r"
            << M({{"ids", L({M({{"id", S("7")}})})}, {"n", S("1")}});
        QTest::newRow("blank text dropped") << QByteArray("<r> \t\r\n </r>") << "r" << N;
        QTest::newRow("split text joined")
            << QByteArray("<r>a &amp; b&#x41;c</r>") << "r" << S("a & bAc");
        QTest::newRow("later duplicate wins")
            << QByteArray("<r><a>1</a><a>2</a></r>") << "r" << M({{"a", S("2")}});
        QTest::newRow("mixed content keeps last text")
            << QByteArray("<r>first<a>1</a>second<b>2</b></r>") << "r" << S("second");
        QTest::newRow("mixed content text before child")
            << QByteArray("<r>only<a>1</a></r>") << "r" << S("only");
        QTest::newRow("cdata dropped") << QByteArray("<r><![CDATA[hidden]]></r>") << "r" << N;
        QTest::newRow("qualified names kept")
            << QByteArray("<x:r xmlns:x=\"urn:a\"><x:a>1</x:a></x:r>") << "x:r"
            << M({{"x:a", S("1")}});
        QTest::newRow("comments ignored")
            << QByteArray("<r><!-- c --><a>1</a></r>") << "r" << M({{"a", S("1")}});
    }
    void shapes()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, rootName);
        QFETCH(FBResponseValue, expected);
        FBXMLHandler handler;
        handler.parse(xml);
        // On an unexpected failure, the message carries the parser's own description.
        QVERIFY2(!handler.parseError(),
                 qPrintable(handler.parseError() ? handler.parseError()->localizedDescription()
                                                 : QString()));
        QCOMPARE(handler.rootName(), rootName);
        // Prints the whole parsed tree when it differs from the expected one.
        QVERIFY2(handler.rootObject() == expected, qPrintable(handler.rootObject().debugString()));
    }

    // An error response parses like any other document; its request_args list yields maps of key
    // and value.
    void errorDocument()
    {
        FBXMLHandler handler;
        handler.parse("<error_response><error_code>104</error_code><error_msg>Incorrect "
                      "signature</error_msg><request_args list=\"true\"><arg><key>method</key>"
                      "<value>m</value></arg></request_args></error_response>");
        QVERIFY(!handler.parseError());
        QCOMPARE(handler.rootName(), QStringLiteral("error_response"));
        const V& root = handler.rootObject();
        QCOMPARE(root.value(QStringLiteral("error_code")).toString(), QStringLiteral("104"));
        QCOMPARE(root.value(QStringLiteral("error_msg")).toString(),
                 QStringLiteral("Incorrect signature"));
        QCOMPARE(root.value(QStringLiteral("request_args")).at(0).value(QStringLiteral("key")),
                 S("method"));
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("unclosed") << QByteArray("<r><a>1</a>");
        QTest::newRow("mismatched") << QByteArray("<r><a>1</b></r>");
        // Empty or non-XML input is an error, not a null root.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not xml") << QByteArray("Service unavailable");
        QTest::newRow("undeclared entity") << QByteArray("<r>&nope;</r>");
        QTest::newRow("two roots") << QByteArray("<r/><s/>");
    }
    void malformed()
    {
        QFETCH(QByteArray, xml);
        FBXMLHandler handler;
        handler.parse(xml);
        QVERIFY(handler.parseError());
        QCOMPARE(handler.parseError()->domain, kFBXMLErrorDomain);
        QVERIFY(!handler.parseError()->localizedDescription().isEmpty());
    }

    // kMaxDepth counts elements, so a document exactly that deep parses and one more level is
    // refused with a "nested deeper" message.
    void nesting_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the limit") << FBXMLHandler::kMaxDepth << true;
        QTest::newRow("one deeper") << FBXMLHandler::kMaxDepth + 1 << false;
        // A few hundred kilobytes of nesting once overflowed the stack of the release build.
        QTest::newRow("hundred thousand deep") << 100000 << false;
    }
    void nesting()
    {
        QFETCH(int, depth);
        QFETCH(bool, accepted);
        // For depth 2 this is "<a><a>x</a></a>".
        const QByteArray xml =
            QByteArray("<a>").repeated(depth) + "x" + QByteArray("</a>").repeated(depth);
        FBXMLHandler handler;
        handler.parse(xml);
        QCOMPARE(!handler.parseError(), accepted);
        if (accepted) {
            const V* v = &handler.rootObject();
            // The root already stands for the outer element, so depth - 1 lookups reach the text;
            // for depth 2 the root is {a: "x"}, and one lookup gives "x".
            for (int level = 1; level < depth; ++level)
                v = &v->value(QStringLiteral("a"));
            QCOMPARE(*v, S("x"));
        } else {
            QCOMPARE(handler.parseError()->domain, kFBXMLErrorDomain);
            QVERIFY2(handler.parseError()->localizedDescription().contains(
                         QStringLiteral("nested deeper")),
                     qPrintable(handler.parseError()->localizedDescription()));
        }
    }

    void deepTreesNeedNoStack_data()
    {
        QTest::addColumn<bool>("lists");
        QTest::newRow("maps") << false;
        QTest::newRow("lists") << true;
    }
    void deepTreesNeedNoStack()
    {
        // Values built by hand know no parser limit: destroying, comparing and printing them
        // must not recurse once per level.
        QFETCH(bool, lists);
        // 200000 levels, well beyond kMaxDepth, so the tree cannot come from the parser.
        constexpr int kDepth = 200000;
        auto build = [lists](const char* leaf) {
            V tree = S(leaf);
            for (int i = 0; i < kDepth; ++i) {
                V parent = lists ? V::emptyList() : V::emptyMap();
                if (lists)
                    parent.append(tree);
                else
                    parent.insert(QStringLiteral("a"), tree);
                tree = std::move(parent);
            }
            return tree;
        };
        const V a = build("x");
        const V b = build("x");
        const V c = build("y");
        QVERIFY(a == b);
        QVERIFY(a != c);
        // debugString cuts the output short and marks the cut with "...".
        QVERIFY(a.debugString().contains(QStringLiteral("...")));
        V shared = a; // a subtree still held elsewhere survives the other holder's end
        {
            const V copy = a;
        }
        // shared still equals b after the inner copy has gone out of scope.
        QVERIFY(shared == b);
    }

    void nullMarkerIsShared()
    {
        QVERIFY(V::null().isNull());
        QVERIFY(V() == V::null());
        QVERIFY(V::null() != V::emptyMap());
        QVERIFY(S("") != N);
        // Reading what is not there gives the marker, never a crash.
        QVERIFY(S("x").value(QStringLiteral("k")).isNull());
        QVERIFY(L({}).at(3).isNull());
        // A missing key returns a reference to the one static null value itself, not a copy.
        QCOMPARE(&M({}).value(QStringLiteral("absent")), &V::null());
    }

    void copiesAreIndependent()
    {
        V a = M({{"k", S("1")}});
        V b = a;
        b.insert(QStringLiteral("k"), S("2"));
        QCOMPARE(a.value(QStringLiteral("k")).toString(), QStringLiteral("1"));
        QCOMPARE(b.value(QStringLiteral("k")).toString(), QStringLiteral("2"));
        V list = L({S("x")});
        // The item appended is the one-element list as it was before the call, so the result has
        // two items and the second has size 1.
        list.append(list); // appending itself must not alias
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(1).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFBXMLHandler)
#include "tst_fbxmlhandler.moc"
