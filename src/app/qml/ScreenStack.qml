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
        readonly property Item screenItem: loader.item

        objectName: "page:" + location

        ScreenLoader {
            id: loader
            anchors.fill: parent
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

    function sync() {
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
        for (const entry of added)
            push(entry.item, entry.properties)
    }

    Connections {
        target: Router
        function onStackChanged() { stack.sync() }
    }

    Component.onCompleted: sync()
}
