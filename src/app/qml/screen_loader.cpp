#include "app/qml/screen_loader.h"

#include "app/router/routes.h"
#include "tolvane/platform/log.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace tolvane {

ScreenLoader::ScreenLoader(QQuickItem* parent)
    : QQuickItem(parent) {}

ScreenLoader::~ScreenLoader() = default;

std::unique_ptr<QQmlComponent>
ScreenLoader::viewComponent(QQmlEngine& engine, const QString& module, const QString& type) {
    auto component = std::make_unique<QQmlComponent>(&engine);
    const QString source = u"import %1\n%2 {}\n"_s.arg(module, type);
    // A local address: the type loader then resolves the imports at once, not in the background.
    component->setData(source.toUtf8(), QUrl(u"qrc:/tolvane/views/%1/%2.qml"_s.arg(module, type)));
    return component;
}

void ScreenLoader::componentComplete() {
    QQuickItem::componentComplete();
    load();
}

void ScreenLoader::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (m_item)
        m_item->setSize(newGeometry.size());
}

QVariantMap ScreenLoader::propertiesFor(const QString& location) const {
    const std::optional<RouteMatch> match = matchRoute(locationPath(location));
    if (!match)
        return {};
    const RouteDefinition& route = *match->route;
    return {{u"module"_s, route.view.module},
            {u"type"_s, route.view.type},
            {u"offered"_s,
             QVariantMap{{u"location"_s, location}, {u"fromSettings"_s, route.fromSettings}}}};
}

QString ScreenLoader::opensNext() const {
    return m_item ? m_item->property("opensNext").toString() : QString();
}

bool ScreenLoader::adopt() {
    ScreenLoader* donor = m_takeFrom;
    m_takeFrom = nullptr;
    if (!donor || donor->m_status != Status::Ready || !donor->m_item ||
        donor->m_module != m_module || donor->m_type != m_type || donor->m_offered != m_offered)
        return false;
    QQuickItem* item = donor->m_item;
    donor->m_item = nullptr;
    donor->m_status = Status::Loading;
    Q_EMIT donor->statusChanged();
    item->setParent(this);
    item->setParentItem(this);
    item->setSize(size());
    m_item = item;
    m_status = Status::Ready;
    Q_EMIT statusChanged();
    return true;
}

void ScreenLoader::load() {
    if (adopt())
        return;
    QQmlEngine* engine = qmlEngine(this);
    if (!engine)
        return;
    m_component = viewComponent(*engine, m_module, m_type);
    if (m_component->isLoading()) {
        connect(m_component.get(), &QQmlComponent::statusChanged, this, &ScreenLoader::create);
        return;
    }
    create();
}

void ScreenLoader::create() {
    QQmlComponent* component = m_component.get();
    // Not deleted at once: this may run inside the component's own status signal.
    const auto release = qScopeGuard([this] { m_component.release()->deleteLater(); });
    if (!component->isReady())
        return fail(component->errorString());
    QQmlEngine* engine = component->engine();
    QObject* object = component->beginCreate(engine->rootContext());
    if (!object)
        return fail(component->errorString());
    QVariantMap declared;
    for (auto it = m_offered.cbegin(); it != m_offered.cend(); ++it) {
        if (QQmlProperty(object, it.key()).isValid())
            declared.insert(it.key(), it.value());
    }
    component->setInitialProperties(object, declared);
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item) {
        item->setParent(this);
        item->setParentItem(this);
        item->setSize(size());
    }
    component->completeCreate();
    // A required property nobody offered, or a view that is no item.
    if (!item || component->isError()) {
        delete object;
        return fail(item ? component->errorString() : u"not an item"_s);
    }
    m_item = item;
    m_status = Status::Ready;
    Q_EMIT statusChanged();
}

void ScreenLoader::fail(const QString& reason) {
    qCWarning(lcUi()) << "cannot show" << m_module << m_type << reason;
    m_status = Status::Error;
    Q_EMIT statusChanged();
}

} // namespace tolvane
