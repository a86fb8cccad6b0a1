#pragma once

// The base of the client's screen and window tests: a service on loopback that the client trusts
// (LocalService), the texts in US English, and a fresh container per test. A test derives from
// it and calls it from its own slots:
//   initTestCase()  QVERIFY(setUpService());
//   init()          a store (freshInstallPastFirstRun()), the service's routes, then
//                   QVERIFY(startSignedOut()) or startClient()
//   cleanup()       stopClient();

#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "state/container.h"
#include "support/local_service.h"

#include <QObject>
#include <QTest>

#include <memory>

namespace tolvane::test {

class ClientTest : public QObject {
protected:
    // The service on loopback, and US English for every text.
    bool setUpService() {
        if (!m_service.setUp())
            return false;
        m_server = &m_service.server();
        useEnglish();
        return true;
    }
    static void useEnglish() {
        Str::setPreferredLanguagesSource([] { return QStringList{QStringLiteral("en-US")}; });
    }

    // A fresh container over whatever the store holds.
    state::Container& startClient() {
        m_container = std::make_unique<state::Container>();
        return *m_container;
    }
    // A fresh container, once its router has settled on the sign-in screen (an installation past
    // its first-run pages without a session); the requests made until then are forgotten.
    bool startSignedOut() {
        startClient();
        if (!QTest::qWaitFor([this] { return router().location() == QStringLiteral("/auth"); }))
            return false;
        m_server->clearRequests();
        return true;
    }
    void stopClient() { m_container.reset(); }

    Router& router() { return m_container->read(routerProvider); }
    AuthController& auth() { return m_container->notifier(authControllerProvider); }

    LocalService m_service;
    HttpsTestServer* m_server = nullptr;
    std::unique_ptr<state::Container> m_container;
};

} // namespace tolvane::test
