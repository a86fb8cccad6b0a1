#include "system_tray.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

namespace tolvane::plugins {

namespace {

// Invisible, and no letter: after a '<' or an '&' it keeps them from starting a tag or an entity.
constexpr char16_t kWordJoiner = 0x2060;

// A control character would move text about (a tab starts a menu entry's shortcut column).
QString withoutControls(QString text) {
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    return text;
}

// The hover text as written. Qt shows a tooltip as rich text when it looks like markup
// (Qt::mightBeRichText), as tray hosts built on Qt may; QSystemTrayIcon has no plain-text
// setting, so no '<' or '&' is left that could be read as markup.
QString literalToolTip(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : withoutControls(text)) {
        out += c;
        if (c == u'<' || c == u'&')
            out += QChar(kWordJoiner);
    }
    return out;
}

// A menu entry's text as written: QMenu and the exported D-Bus menu read a single '&' as the
// access key's marker.
QString literalMenuLabel(const QString& text) {
    return withoutControls(text).replace(u'&', u"&&"_s);
}

} // namespace

SystemTray::SystemTray(QString assetRoot, QObject* parent)
    : platform::TrayIcon(parent)
    , m_assetRoot(assetRoot.isEmpty() ? QCoreApplication::applicationDirPath()
                                      : std::move(assetRoot)) {}

SystemTray::~SystemTray() = default;

QString SystemTray::resolveAsset(const QString& assetPath) const {
    if (assetPath.isEmpty() || QDir::isAbsolutePath(assetPath))
        return {};
    const QString root = QDir::cleanPath(m_assetRoot);
    const QString file = QDir::cleanPath(root + u'/' + assetPath);
    // "assets/../../etc/x" must not reach outside the program's own files.
    if (!file.startsWith(root + u'/'))
        return {};
    return file;
}

QIcon SystemTray::loadIcon(const QString& file) {
    QIcon icon;
    // Every image of the file, so that the host picks the size it draws at.
    QImageReader reader(file);
    do {
        const QImage image = reader.read();
        if (image.isNull())
            break;
        icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    return icon;
}

QSystemTrayIcon* SystemTray::trayIcon() {
    if (m_destroyed)
        return nullptr;
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    switch (reason) {
                    case QSystemTrayIcon::Trigger:
                        Q_EMIT leftButtonPressed();
                        break;
                    case QSystemTrayIcon::Context:
                        Q_EMIT rightButtonPressed();
                        break;
                    default:
                        qCDebug(lcTray) << "ignored tray activation" << reason;
                        break;
                    }
                });
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            qCWarning(lcTray) << "no system tray on this desktop; the icon stays hidden";
    }
    return m_icon.get();
}

QCoro::Task<void> SystemTray::setIcon(QString assetPath) {
    if (m_destroyed) {
        qCDebug(lcTray) << "setIcon after destroy ignored";
        co_return;
    }
    const QString file = resolveAsset(assetPath);
    if (file.isEmpty())
        throw platform::PlatformError(u"invalid_asset_path"_s, assetPath);
    const QIcon icon = loadIcon(file);
    if (icon.isNull()) {
        qCWarning(lcTray) << "cannot read tray icon" << file;
        throw platform::PlatformError(u"icon_unreadable"_s, assetPath);
    }
    QSystemTrayIcon* tray = trayIcon();
    tray->setIcon(icon);
    // Shown once, with its first icon (an icon without one is refused by Qt).
    if (!std::exchange(m_shown, true))
        tray->show();
    co_return;
}

QCoro::Task<void> SystemTray::setToolTip(QString text) {
    if (QSystemTrayIcon* tray = trayIcon())
        tray->setToolTip(literalToolTip(text));
    else
        qCDebug(lcTray) << "setToolTip after destroy ignored";
    co_return;
}

QCoro::Task<void> SystemTray::setContextMenu(QList<platform::TrayMenuItem> items) {
    QSystemTrayIcon* tray = trayIcon();
    if (!tray) {
        qCDebug(lcTray) << "setContextMenu after destroy ignored";
        co_return;
    }
    auto menu = std::make_unique<QMenu>();
    QMenu* current = menu.get();
    for (const platform::TrayMenuItem& item : items) {
        if (item.type == platform::TrayMenuItem::Type::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(literalMenuLabel(item.label));
        action->setData(item.key);
        action->setEnabled(!item.disabled);
        // A click on a menu that has since been replaced names no current item.
        connect(action, &QAction::triggered, this, [this, current, action] {
            if (m_menu.get() != current) {
                qCDebug(lcTray) << "click on a replaced menu ignored";
                return;
            }
            Q_EMIT menuItemClicked(action->data().toString());
        });
    }
    tray->setContextMenu(current);
    // The old menu may be the one whose click led here: let that delivery finish first.
    if (m_menu)
        m_menu.release()->deleteLater();
    m_menu = std::move(menu);
    co_return;
}

QCoro::Task<void> SystemTray::popUpContextMenu() {
    if (!m_menu || m_destroyed) {
        qCDebug(lcTray) << "no menu to pop up";
        co_return;
    }
    m_menu->popup(QCursor::pos());
    co_return;
}

QCoro::Task<void> SystemTray::destroy() {
    if (std::exchange(m_destroyed, true))
        co_return;
    // Deleting the icon removes it from the tray host; the menu goes after it.
    m_icon.reset();
    if (m_menu)
        m_menu.release()->deleteLater();
    co_return;
}

} // namespace tolvane::plugins
