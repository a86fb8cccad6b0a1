#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

#include <memory>

class QQmlComponent;
class QQmlEngine;

namespace tolvane {

// Shows the view a route names, found by its QML module and type name, filling this item. The
// page's values in `offered` go to the view as initial properties, those it declares only, so a
// view takes what it needs as a `required property`. Read once, when the loader is complete.
class ScreenLoader : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString module MEMBER m_module REQUIRED)
    Q_PROPERTY(QString type MEMBER m_type REQUIRED)
    Q_PROPERTY(QVariantMap offered MEMBER m_offered)
    // A loader that made the same view ahead (same module, type and page values): its view is
    // taken over when this loader completes, instead of making one.
    Q_PROPERTY(tolvane::ScreenLoader* takeFrom MEMBER m_takeFrom)
    // The view, once it is made.
    Q_PROPERTY(QQuickItem* item READ item NOTIFY statusChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    // Error: the view is unknown, misses a required value or is no item (the reason is logged).
    enum class Status { Loading, Ready, Error };
    Q_ENUM(Status)

    explicit ScreenLoader(QQuickItem* parent = nullptr);
    ~ScreenLoader() override;

    // The view `type` of `module` as a component of `engine`: an error when either is unknown.
    static std::unique_ptr<QQmlComponent> viewComponent(QQmlEngine& engine, const QString& module,
                                                        const QString& type);

    QQuickItem* item() const { return m_item; }
    Status status() const { return m_status; }

    // The properties of a loader for what a push of `location` would show (module, type and
    // offered, as the screen stack gives its pages), before any route gate; empty when no route
    // matches. For making a view ahead of that push.
    Q_INVOKABLE QVariantMap propertiesFor(const QString& location) const;
    // The `opensNext` location of the view, a route it may push soon; empty when it names none.
    Q_INVOKABLE QString opensNext() const;

Q_SIGNALS:
    void statusChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void load();
    // Once the component is compiled, which may finish later when an import is still loading.
    void create();
    void fail(const QString& reason);
    // The view of m_takeFrom, when it is the one this loader would make.
    bool adopt();

    std::unique_ptr<QQmlComponent> m_component;
    QString m_module;
    QString m_type;
    QVariantMap m_offered;
    QPointer<ScreenLoader> m_takeFrom;
    QPointer<QQuickItem> m_item;
    Status m_status = Status::Loading;
};

} // namespace tolvane
