#pragma once

#include <QList>
#include <QQuickItem>
#include <QString>

namespace tolvane::test {

// A named item anywhere below `root` in the scene, also one a Repeater or a list made (those
// are no QObject children).
inline QQuickItem* findItem(QQuickItem* root, const QString& objectName) {
    if (!root || root->objectName() == objectName)
        return root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

} // namespace tolvane::test
