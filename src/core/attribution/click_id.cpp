#include "core/attribution/click_id.h"

#include <QRegularExpression>

namespace tolvane {

using namespace Qt::StringLiterals;

bool isClickId(const QString& text) {
    // Anchored at the very end: a trailing line break does not pass.
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        u"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"_s));
    return uuid.match(text).hasMatch();
}

std::optional<QString> claimableClickId(const QString& fromLink) {
    QString id = fromLink.toLower();
    if (!isClickId(id))
        return std::nullopt;
    return id;
}

} // namespace tolvane
