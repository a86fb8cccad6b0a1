#pragma once

// A fresh installation with its first-run pages behind it: a new fake protected store, empty
// preferences, the introduction finished and the privacy notice accepted.

#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "support/await.h"
#include "support/fake_secure_storage.h"

namespace tolvane::test {

inline FakeSecureStorage* freshInstallPastFirstRun() {
    FakeSecureStorage* storage = FakeSecureStorage::install();
    openPreferences()->clear();
    await(SecureStore::instance().setOnboardingDone());
    await(SecureStore::instance().setPrivacyNoticeAccepted());
    return storage;
}

} // namespace tolvane::test
