#include "windows_tray.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace tolvane::plugins {

WindowsTray::WindowsTray(std::unique_ptr<windows::TrayCore> core, QObject* parent)
    : platform::TrayIcon(parent)
    , m_core(std::move(core)) {
    m_core->setEvents(this);
}

WindowsTray::~WindowsTray() {
    m_core->setEvents(nullptr);
}

void WindowsTray::check(windows::TrayResult result, const char* operation, const QString& subject) {
    switch (result) {
    case windows::TrayResult::done:
        return;
    case windows::TrayResult::shellRefused:
        qCInfo(lcTray) << operation
                       << "not taken by the taskbar yet; it follows when the taskbar is back";
        return;
    case windows::TrayResult::badAssetPath:
        throw platform::PlatformError(u"tray_bad_asset_path"_s,
                                      u"not a path inside the asset directory: "_s + subject);
    case windows::TrayResult::unreadableIcon:
        throw platform::PlatformError(u"tray_icon_unreadable"_s,
                                      u"no icon could be read from "_s + subject);
    case windows::TrayResult::failed:
        break;
    }
    throw platform::PlatformError(u"tray_failed"_s, QString::fromLatin1(operation) + u" failed"_s);
}

QCoro::Task<void> WindowsTray::setIcon(QString assetPath) {
    if (!m_destroyed)
        check(m_core->setIcon(assetPath.toStdWString()), "setIcon", assetPath);
    co_return;
}

QCoro::Task<void> WindowsTray::setToolTip(QString text) {
    if (!m_destroyed)
        check(m_core->setToolTip(text.toStdWString()), "setToolTip", {});
    co_return;
}

QCoro::Task<void> WindowsTray::setContextMenu(QList<platform::TrayMenuItem> items) {
    if (m_destroyed)
        co_return;
    std::vector<windows::TrayMenuEntry> entries;
    entries.reserve(static_cast<size_t>(items.size()));
    for (const platform::TrayMenuItem& item : items) {
        entries.push_back({item.key.toStdWString(), item.label.toStdWString(),
                           item.type == platform::TrayMenuItem::Type::Separator, item.disabled});
    }
    const bool rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    check(m_core->setMenu(entries, rightToLeft), "setContextMenu", {});
}

QCoro::Task<void> WindowsTray::popUpContextMenu() {
    if (!m_destroyed)
        check(m_core->popUpMenu(), "popUpContextMenu", {});
    co_return;
}

QCoro::Task<void> WindowsTray::destroy() {
    if (!std::exchange(m_destroyed, true))
        m_core->destroy();
    co_return;
}

void WindowsTray::trayLeftButton() {
    Q_EMIT leftButtonPressed();
}

void WindowsTray::trayRightButton() {
    Q_EMIT rightButtonPressed();
}

void WindowsTray::trayMenuItem(const std::wstring& key) {
    Q_EMIT menuItemClicked(QString::fromStdWString(key));
}

} // namespace tolvane::plugins
