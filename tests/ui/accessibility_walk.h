#pragma once

// Finds the controls a person can operate in a tree of items and what a screen reader would
// call them, without an assistive technology attached.

#include <QAccessible>
#include <QMetaMethod>
#include <QQuickItem>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace tolvane::test {

// The item's `Accessible` attached object, when QML made one (it is the item's child).
inline QObject* accessibleOf(const QQuickItem* item) {
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

// QObject::isSignalConnected is protected; a pointer to it taken through a subclass may be
// applied to any object. It also sees QML signal handlers.
struct SignalPeek : QObject {
    static bool connected(const QObject* object, const QMetaMethod& signal) {
        return (object->*(&SignalPeek::isSignalConnected))(signal);
    }
};

// Whether a QML handler or a connection listens to one of the object's signals by those names.
inline bool answers(const QObject* object, std::initializer_list<const char*> signalNames) {
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        for (const char* name : signalNames) {
            if (method.name() == name && SignalPeek::connected(object, method))
                return true;
        }
    }
    return false;
}

// Buttons, switches, tiles made of buttons, editable fields, and pointer areas or tap handlers
// that answer a press.
inline bool isInteractive(const QQuickItem* item) {
    if (item->inherits("QQuickAbstractButton"))
        return true;
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        return !item->property("readOnly").toBool();
    if (item->inherits("QQuickMouseArea") &&
        answers(item, {"clicked", "pressed", "released", "doubleClicked", "pressAndHold"}))
        return true;
    for (const QObject* child : item->children()) {
        if (child->inherits("QQuickTapHandler") && answers(child, {"tapped", "singleTapped"}))
            return true;
    }
    return false;
}

// Shown to a person: visible, not fully transparent, and not in a collapsed box.
inline bool isShown(const QQuickItem* item) {
    if (!item->isVisible())
        return false;
    for (const QQuickItem* i = item; i; i = i->parentItem()) {
        if (i->opacity() <= 0 || (i->clip() && (i->width() <= 0 || i->height() <= 0)))
            return false;
    }
    return true;
}

// The name a screen reader hears: the item's Accessible.name, or what the controls put there
// when assistive technology is on: a button's text, a field's placeholder.
inline QString spokenName(const QQuickItem* item) {
    if (const QObject* a = accessibleOf(item)) {
        const QString name = a->property("name").toString();
        if (!name.isEmpty())
            return name;
    }
    if (item->inherits("QQuickAbstractButton"))
        return item->property("text").toString();
    if (item->inherits("QQuickTextField"))
        return item->property("placeholderText").toString();
    return {};
}

// Roles a person operates; a pointer area counts as named when its nearest accessible item has one.
inline bool isOperableRole(int role) {
    switch (static_cast<QAccessible::Role>(role)) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Link:
    case QAccessible::ListItem:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::EditableText:
        return true;
    default:
        return false;
    }
}

// The accessible item that speaks for `item`: itself when it is a control or carries an
// operable role, else its nearest such ancestor below `top`.
inline const QQuickItem* speaker(const QQuickItem* item, const QQuickItem* top) {
    for (const QQuickItem* i = item; i && i != top->parentItem(); i = i->parentItem()) {
        if (i->inherits("QQuickAbstractButton") || i->inherits("QQuickTextInput") ||
            i->inherits("QQuickTextEdit"))
            return i;
        if (const QObject* a = accessibleOf(i); a && isOperableRole(a->property("role").toInt()))
            return i;
    }
    return nullptr;
}

// Every shown control under `top` that a screen reader could not name, or names only by its
// placeholder (often an example, such as an address), as "objectName (type): why".
inline QStringList unnamedControls(const QQuickItem* top) {
    QStringList faults;
    QList<const QQuickItem*> pending{top};
    while (!pending.isEmpty()) {
        const QQuickItem* item = pending.takeLast();
        for (const QQuickItem* child : item->childItems())
            pending.append(child);
        if (!isInteractive(item) || !isShown(item))
            continue;
        if (const QObject* a = accessibleOf(item); a && a->property("ignored").toBool())
            continue; // hidden from assistive technology on purpose
        const QString what = QStringLiteral("%1 (%2)").arg(
            item->objectName(), QString::fromLatin1(item->metaObject()->className()));
        const QQuickItem* named = speaker(item, top);
        if (!named) {
            faults << what + QStringLiteral(
                                 ": no accessible item with a control's role speaks for it");
            continue;
        }
        const QString name = spokenName(named);
        const QObject* a = accessibleOf(named);
        const bool explicitName = a && !a->property("name").toString().isEmpty();
        if (name.trimmed().isEmpty())
            faults << what + QStringLiteral(": no accessible name");
        else if (named->inherits("QQuickTextField") && !explicitName)
            faults << what + QStringLiteral(": named only by its placeholder \"") + name + u'"';
    }
    return faults;
}

} // namespace tolvane::test
