import QtQuick
import QtQuick.Controls
import Tolvane

// The visible stack of screens, mirroring the router's stack: whatever the router holds after a
// navigation, a push, a pop or a gate's redirect is what this shows.
StackView {
    id: stack

    objectName: "screenStack"

    component PageHost: Item {
        id: host

        property string routeKey
        property string location
        property int screen: Route.Unknown
        property bool fromSettings
        readonly property alias screenItem: loader.item

        objectName: "page:" + location

        Loader {
            id: loader
            anchors.fill: parent
            sourceComponent: {
                switch (host.screen) {
                case Route.Splash: return splash
                case Route.Onboarding: return onboarding
                case Route.PrivacyNotice: return privacyNotice
                case Route.Auth: return auth
                case Route.Code: return code
                default: return unbuilt
                }
            }
        }

        Component {
            id: splash
            SplashScreen {}
        }
        Component {
            id: onboarding
            OnboardingScreen {}
        }
        Component {
            id: privacyNotice
            PrivacyNoticeScreen {
                fromSettings: host.fromSettings
            }
        }
        Component {
            id: auth
            AuthScreen {}
        }
        Component {
            id: code
            CodeScreen {}
        }
        Component {
            id: unbuilt
            UnbuiltScreen {
                location: host.location
            }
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
            "screen": page.screen,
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
