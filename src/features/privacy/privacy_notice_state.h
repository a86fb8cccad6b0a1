#pragma once

#include "app/qml/screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tolvane {

// The privacy notice's actions: accepting it (first-run mode) and its two web links.
class PrivacyNoticeState : public tolvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT

public:
    // Stores the acceptance; tests put in their own.
    using FlagWriter = std::function<QCoro::Task<void>()>;

    explicit PrivacyNoticeState(QObject* parent = nullptr);
    explicit PrivacyNoticeState(state::Container& container, QObject* parent = nullptr);
    PrivacyNoticeState(state::Container& container, FlagWriter storeFlag,
                       QObject* parent = nullptr);

    // Stays available while the flag is written; a second tap repeats the same steps.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void openPrivacy();
    Q_INVOKABLE void openTerms();

    // The steps behind accept(): store the flag, then move on; for tests to await.
    QCoro::Task<void> storeAcceptance();

private:
    FlagWriter m_storeFlag;
};

} // namespace tolvane
