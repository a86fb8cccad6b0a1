#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>
#include <QString>

namespace tolvane {

// Pictures of country flags (and the globe) for "image://flag/<text>": the emoji drawn once per
// text and size, then reused. A colour glyph is a compressed bitmap inside the font, unpacked each
// time a text item lays it out or draws it; a long list of locations would unpack it for every
// tile. The requested height is the glyph's pixel size; the picture is as wide as the glyph's
// advance and as tall as a line of it, as a text item showing it would be. The text is drawn as
// written, never read as markup.
class FlagImageProvider : public QQuickImageProvider {
public:
    static constexpr QStringView kProviderName = u"flag";
    static constexpr int kDefaultPixelSize = 32;

    FlagImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The picture of `text` at `pixelSize` device pixels, drawn on first use.
    QImage image(const QString& text, int pixelSize);

private:
    QMutex m_mutex; // the engine may ask from its loader threads
    QCache<QString, QImage> m_images;
};

} // namespace tolvane
