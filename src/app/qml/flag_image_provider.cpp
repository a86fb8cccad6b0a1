#include "app/qml/flag_image_provider.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

// A few hundred flags at list sizes, in pictures of a few kilobytes each.
constexpr int kCachedImages = 512;
// Larger requests are refused: the id comes from a URL.
constexpr int kLargestPixelSize = 512;

} // namespace

FlagImageProvider::FlagImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_images(kCachedImages) {}

QImage FlagImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // The id arrives percent-decoded, or not, depending on how the URL was written.
    const QString text = QUrl::fromPercentEncoding(id.toUtf8());
    const int pixelSize = requestedSize.height() > 0 ? requestedSize.height() : kDefaultPixelSize;
    QImage picture = image(text, std::min(pixelSize, kLargestPixelSize));
    if (size)
        *size = picture.size();
    return picture;
}

QImage FlagImageProvider::image(const QString& text, int pixelSize) {
    const QString key = QString::number(pixelSize) + u' ' + text;
    {
        const QMutexLocker lock(&m_mutex);
        if (const QImage* cached = m_images.object(key))
            return *cached;
    }
    QFont font;
    font.setPixelSize(pixelSize);
    const QFontMetricsF metrics(font);
    const QSize extent(std::max(1, int(std::ceil(metrics.horizontalAdvance(text)))),
                       std::max(1, int(std::ceil(metrics.height()))));
    QImage picture(extent, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setFont(font);
        QTextOption option(Qt::AlignCenter);
        option.setWrapMode(QTextOption::NoWrap);
        painter.drawText(QRectF(QPointF(), QSizeF(extent)), text, option);
    }
    const QMutexLocker lock(&m_mutex);
    m_images.insert(key, new QImage(picture), 1);
    return picture;
}

} // namespace tolvane
