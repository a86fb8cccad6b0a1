pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tolvane

// The visible stack of screens, mirroring the router's stack: whatever the router holds after a
// navigation, a push, a pop or a gate's redirect is what this shows.
StackView {
    id: stack

    objectName: "screenStack"

    // One page of the stack: the view its route names, from that view's module.
    component PageHost: Item {
        id: host

        required property string routeKey
        required property string location
        required property string viewModule
        required property string viewType
        required property bool fromSettings
        // The same view made ahead, to be taken over; null: made now.
        property ScreenLoader madeAhead: null
        readonly property Item screenItem: loader.item

        objectName: "page:" + location

        StackView.onActivated: {
            stack.topLoader = loader
            stack.scheduleAhead()
        }

        ScreenLoader {
            id: loader
            anchors.fill: parent
            takeFrom: host.madeAhead
            module: host.viewModule
            type: host.viewType
            offered: ({
                "location": host.location,
                "fromSettings": host.fromSettings
            })
        }
    }

    Component {
        id: pageHost
        PageHost {}
    }

    function keyOf(page) {
        return page.screen + " " + page.location
    }

    function propertiesOf(page) {
        return {
            "routeKey": keyOf(page),
            "location": page.location,
            "viewModule": page.viewModule,
            "viewType": page.viewType,
            "fromSettings": page.fromSettings
        }
    }

    // The view of the route the screen on top opens next (its `opensNext`, a location), made
    // ahead and hidden once the stack has been still for a moment: its push then shows it at
    // once. Gone as soon as the stack changes without taking it.
    property ScreenLoader ahead: null

    Item {
        id: aheadHolder
        visible: false
        width: stack.width
        height: stack.height
    }

    Component {
        id: aheadLoader
        ScreenLoader {
            anchors.fill: parent
        }
    }

    Timer {
        id: aheadTimer
        interval: Theme.motion.idle
        onTriggered: stack.makeAhead()
    }

    onBusyChanged: scheduleAhead()

    // The loader of the page last come on top.
    property ScreenLoader topLoader: null

    function opensNext() {
        return topLoader ? topLoader.opensNext() : ""
    }

    function scheduleAhead() {
        if (!busy && ahead === null && opensNext() !== "")
            aheadTimer.restart()
        else
            aheadTimer.stop()
    }

    function makeAhead() {
        const next = opensNext()
        if (busy || ahead !== null || next === "" || !topLoader)
            return
        const properties = topLoader.propertiesFor(next)
        if (Object.keys(properties).length === 0)
            return
        ahead = aheadLoader.createObject(aheadHolder, properties)
    }

    function dropAhead() {
        aheadTimer.stop()
        if (ahead !== null) {
            ahead.destroy()
            ahead = null
        }
    }

    // The made-ahead view for `properties`, a page's, when it is that page's view.
    function aheadFor(properties) {
        if (ahead === null || ahead.module !== properties.viewModule
                || ahead.type !== properties.viewType
                || ahead.offered.location !== properties.location)
            return null
        return ahead
    }

    function sync() {
        const result = syncPages()
        dropAhead() // taken over, or for a screen no longer on top
        scheduleAhead()
        return result
    }

    function syncPages() {
        const pages = Router.pages
        let common = 0
        while (common < depth && common < pages.length
               && get(common, StackView.DontLoad).routeKey === keyOf(pages[common]))
            ++common
        if (common === depth && common === pages.length)
            return
        const added = []
        for (let i = common; i < pages.length; ++i)
            added.push({ "item": pageHost, "properties": propertiesOf(pages[i]) })
        if (common === 0) {
            const items = []
            for (const entry of added)
                items.push(entry.item, entry.properties)
            if (depth === 0)
                push(items, StackView.Immediate)
            else
                replace(null, items)
            return
        }
        if (common < depth)
            pop(get(common - 1), added.length ? StackView.Immediate : StackView.PopTransition)
        for (const entry of added) {
            entry.properties.madeAhead = aheadFor(entry.properties)
            push(entry.item, entry.properties)
        }
    }

    Connections {
        target: Router
        function onStackChanged() { stack.sync() }
    }

    Component.onCompleted: sync()
}
