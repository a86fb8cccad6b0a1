#include "app/qml/flag_image_provider.h"
#include "app/shell/qml_shell.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;
using tolvane::FlagImageProvider;

namespace {

const QString kNetherlands = u"\U0001F1F3\U0001F1F1"_s;
const QString kGlobe = u"\U0001F310"_s;

bool hasInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
        }
    }
    return false;
}

} // namespace

// Flags drawn once as pictures that every tile shares.
class TestFlagImage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A flag is drawn at the glyph's size, and asked again it is the same picture, not a new
    // drawing; another size is another picture.
    void drawnOncePerTextAndSize() {
        FlagImageProvider provider;
        const QImage flag = provider.image(kNetherlands, 32);
        QVERIFY(!flag.isNull());
        QVERIFY(hasInk(flag));
        QVERIFY(flag.height() >= 32);
        QCOMPARE(provider.image(kNetherlands, 32).cacheKey(), flag.cacheKey());

        const QImage larger = provider.image(kNetherlands, 64);
        QVERIFY(larger.cacheKey() != flag.cacheKey());
        QVERIFY(larger.height() >= 2 * flag.height() - 2);
        QVERIFY(provider.image(kGlobe, 32).cacheKey() != flag.cacheKey());
    }

    // The id of an image URL, percent-encoded or not, names the same picture; a request without
    // a height takes the default size, and a huge one is cut down.
    void requestedThroughItsUrl_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("as written") << kNetherlands << 40 << 40;
        QTest::newRow("percent-encoded")
            << QString::fromLatin1(QUrl::toPercentEncoding(kNetherlands)) << 40 << 40;
        QTest::newRow("no height") << kNetherlands << 0 << FlagImageProvider::kDefaultPixelSize;
        QTest::newRow("huge") << kNetherlands << 100000 << 512;
    }
    void requestedThroughItsUrl() {
        QFETCH(QString, id);
        QFETCH(int, requested);
        QFETCH(int, pixelSize);
        FlagImageProvider provider;
        QSize size;
        const QImage image = provider.requestImage(id, &size, QSize(0, requested));
        QCOMPARE(size, image.size());
        QCOMPARE(image.cacheKey(), provider.image(kNetherlands, pixelSize).cacheKey());
    }

    // The engine the shell prepares serves "image://flag/…" to an Image.
    void servedToTheScreens() {
        QQmlEngine engine;
        tolvane::prepareQmlEngine(engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\n"
                          "Image {\n"
                          "    property string flag\n"
                          "    source: 'image://flag/' + encodeURIComponent(flag)\n"
                          "    sourceSize.height: 32\n"
                          "}\n",
                          QUrl(u"flag.qml"_s));
        const std::unique_ptr<QObject> object(
            component.createWithInitialProperties({{u"flag"_s, kNetherlands}}));
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* image = qobject_cast<QQuickItem*>(object.get());
        QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
        QVERIFY(image->implicitHeight() >= 32);
        QVERIFY(image->implicitWidth() > 0);
    }
};

QTEST_MAIN(TestFlagImage)
#include "tst_flag_image.moc"
