#pragma once

#include "app/qml/screen_state.h"
#include "core/models/models.h"
#include "features/locations/location_list_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace tolvane {

// The locations screen: the search, the body to show, the tiles, and a pick that selects a
// location and, while a tunnel is up or coming up, moves the tunnel there.
class LocationsScreenState : public tolvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(Body body READ body NOTIFY changed)
    Q_PROPERTY(tolvane::LocationListModel* tiles READ tiles CONSTANT)
    Q_PROPERTY(int entranceDuration READ entranceDuration CONSTANT)
    Q_PROPERTY(int entranceWindow READ entranceWindow CONSTANT)

public:
    // What fills the space under the search field.
    enum class Body {
        Loading, // the list is being fetched
        Failed,  // the fetch failed: retry
        Empty,   // nothing matches the search
        List,    // the tuned card and the tiles
    };
    Q_ENUM(Body)

    // The entrance of the list: each item this much later than the one above it, up to a cap.
    static constexpr std::chrono::milliseconds kEntranceStep{40};
    static constexpr std::chrono::milliseconds kEntranceMaxDelay{400};
    static constexpr std::chrono::milliseconds kEntranceDuration{260};

    // Works on the container the user interface is bound to.
    explicit LocationsScreenState(QObject* parent = nullptr);
    explicit LocationsScreenState(state::Container& container, QObject* parent = nullptr);
    ~LocationsScreenState() override;

    // The search field's text, lower-cased and not trimmed.
    QString query() const { return m_query; }
    Body body() const { return m_body; }
    LocationListModel* tiles() { return &m_model; }

    // The query for a search field's text: lower-cased, spaces kept.
    static QString searchQuery(const QString& text) { return text.toLower(); }
    Q_INVOKABLE void setSearchText(const QString& text);
    // Fetches the list again, and so measures the latencies again.
    Q_INVOKABLE void retry();
    // A tap on a tile; offline and unknown locations are ignored.
    Q_INVOKABLE void pick(const QString& locationId);
    // The entrance delay of the item at `position` in the list (the tuned card is 0), in ms.
    Q_INVOKABLE static int entranceDelay(int position);
    // How long one item takes to come in, and how long after the list first shows the last one
    // has arrived.
    static int entranceDuration() { return int(kEntranceDuration.count()); }
    static int entranceWindow() { return int((kEntranceMaxDelay + kEntranceDuration).count()); }

    // Selects `location` and closes the screen; while connected or connecting, disconnects and
    // connects to it. A failed connect is left to the controller's state. Never touches the
    // screen after closing it. (_pick)
    QCoro::Task<void> pickLocation(VpnLocation location);

private:
    void rebuild();

    state::Subscription m_locationsSubscription;
    state::Subscription m_latencySubscription;
    state::Subscription m_selectedSubscription;
    QString m_query;
    Body m_body = Body::Loading;
    LocationListModel m_model;
};

} // namespace tolvane
