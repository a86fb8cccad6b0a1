#include "tolvane/platform/log.h"

Q_LOGGING_CATEGORY(lcApi, "tolvane.api", QtWarningMsg)
Q_LOGGING_CATEGORY(lcAuth, "tolvane.auth", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStore, "tolvane.store", QtWarningMsg)
Q_LOGGING_CATEGORY(lcVpn, "tolvane.vpn", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTunnel, "tolvane.tunnel", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLatency, "tolvane.latency", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStats, "tolvane.stats", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRouter, "tolvane.router", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUi, "tolvane.ui", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTray, "tolvane.tray", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWindow, "tolvane.window", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLifecycle, "tolvane.lifecycle", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTelemetry, "tolvane.telemetry", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWeb, "tolvane.web", QtWarningMsg)
Q_LOGGING_CATEGORY(lcHost, "tolvane.host", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCli, "tolvane.cli", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDaemon, "tolvane.daemon", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTask, "tolvane.task", QtWarningMsg)

QString describeException(std::exception_ptr error) {
    if (!error)
        return QStringLiteral("no exception");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}
