#pragma once

#include "tolvane/platform/export.h"

#include <QLoggingCategory>
#include <QString>

#include <exception>

// One logging category per area. Warnings and above show by default; the rest is switched on
// through QT_LOGGING_RULES, e.g. QT_LOGGING_RULES="tolvane.*.debug=true".
// Never log a token, a key, a configuration text or a one-time code.
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcApi();       // tolvane.api
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcAuth();      // tolvane.auth
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcStore();     // tolvane.store
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcVpn();       // tolvane.vpn
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcTunnel();    // tolvane.tunnel
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcLatency();   // tolvane.latency
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcStats();     // tolvane.stats
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcRouter();    // tolvane.router
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcUi();        // tolvane.ui
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcTray();      // tolvane.tray
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcWindow();    // tolvane.window
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcLifecycle(); // tolvane.lifecycle
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcTelemetry(); // tolvane.telemetry
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcWeb();       // tolvane.web
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcHost();      // tolvane.host
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcCli();       // tolvane.cli
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcDaemon();    // tolvane.daemon
TOLVANE_PLATFORM_EXPORT const QLoggingCategory& lcTask();      // tolvane.task

// What a caught exception says, for a log line: its what() text, or that it was of an unknown
// type. No exception text of ours carries a token, key, configuration or code: keep it so.
TOLVANE_PLATFORM_EXPORT QString
describeException(std::exception_ptr error = std::current_exception());
