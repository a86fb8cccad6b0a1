#pragma once

#include "app/qml/screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tolvane {

// The three introduction pages: which one is shown, and finishing once.
class OnboardingScreenState : public tolvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int page READ page WRITE setPage NOTIFY changed)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(bool lastPage READ lastPage NOTIFY changed)
    Q_PROPERTY(bool finishing READ finishing NOTIFY changed)

public:
    static constexpr int kPageCount = 3;

    // Stores the onboarding flag; tests put in their own.
    using FlagWriter = std::function<QCoro::Task<void>()>;

    explicit OnboardingScreenState(QObject* parent = nullptr);
    explicit OnboardingScreenState(state::Container& container, QObject* parent = nullptr);
    OnboardingScreenState(state::Container& container, FlagWriter storeFlag,
                          QObject* parent = nullptr);

    int page() const { return m_page; }
    void setPage(int page);
    int pageCount() const { return kPageCount; }
    bool lastPage() const { return m_page == kPageCount - 1; }
    bool finishing() const { return m_finishing; }

    // Skip, and the button on the last page: stores the flag once and moves on. A failed write
    // leaves the screen as it is and lets a later tap try again.
    Q_INVOKABLE void finish();
    // What finish() runs, for tests to await (_finish).
    QCoro::Task<void> completeOnboarding();

private:
    FlagWriter m_storeFlag;
    int m_page = 0;
    bool m_finishing = false;
};

} // namespace tolvane
