// tolvanevpn-cli: the client's state graph and controllers without a window.
#include "commands.h"

#include "state/container.h"
#include "tolvane/platform/descriptor_limit.h"
#include "tolvane/platform/log.h"
#include "tolvane/platform/registry.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QSslConfiguration>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;

// Exported by the Linux plug-in libraries.
void tolvane_register_secure_storage(tolvane::platform::PluginRegistry& registry);
void tolvane_register_wireguard_tunnel(tolvane::platform::PluginRegistry& registry);
void tolvane_register_package_info(tolvane::platform::PluginRegistry& registry);

namespace {

using tolvane::cli::kExitFailed;
using tolvane::cli::kExitOk;
using tolvane::cli::kExitUsage;

void writeLine(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

std::optional<QString> readStdinLine() {
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    return QString::fromLocal8Bit(line);
}

struct CommandSpec {
    QString name;
    int minArgs;
    int maxArgs;
};

const QList<CommandSpec>& commandSpecs() {
    static const QList<CommandSpec> specs{
        {u"status"_s, 0, 0}, {u"locations"_s, 0, 0}, {u"connect"_s, 0, 1}, {u"disconnect"_s, 0, 0},
        {u"guest"_s, 0, 0},  {u"login"_s, 1, 1},     {u"logout"_s, 0, 0},  {u"devices"_s, 0, 0},
    };
    return specs;
}

const QString kCommandHelp = uR"(Commands:
  status               account, tunnel phase, location, time connected and traffic
  locations            server locations, quickest first (* marks the lowest ping)
  connect [LOCATION]   connect to LOCATION, or to the quickest location
  disconnect           stop the tunnel and end the session
  guest                continue as a guest
  login EMAIL          send a one-time code to EMAIL, then read it from standard input
  logout               sign out (disconnects first)
  devices              the account's devices)"_s;

int usageError(const QCommandLineParser& parser, const QString& message) {
    writeLine(stderr, message);
    writeLine(stderr, parser.helpText() + u'\n' + kCommandHelp);
    return kExitUsage;
}

QCoro::Task<void> runAndQuit(tolvane::cli::Commands& commands, QString name, QStringList args) {
    int status = kExitFailed;
    try {
        status = co_await commands.run(std::move(name), std::move(args));
    } catch (const std::exception& e) {
        qCWarning(lcCli()).noquote() << "command failed:" << e.what();
        writeLine(stderr, u"Something went wrong."_s);
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char* argv[]) {
    // The terminal is this program's interface: the client's own diagnostics appear only when
    // asked for through QT_LOGGING_RULES, which overrides this.
    QLoggingCategory::setFilterRules(u"tolvane.*.warning=false"_s);
    qCDebug(lcCli()) << "started";
    // Latency probes hold a socket each; the usual soft limit would cut a long list short.
    tolvane::platform::raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"tolvanevpn-cli"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_CLI_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(u"TolvaneVPN from the command line."_s);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(u"command"_s, u"status, locations, connect, disconnect, "
                                               u"guest, login, logout or devices"_s);
    parser.addPositionalArgument(u"argument"_s, u"LOCATION for connect, EMAIL for login"_s,
                                 u"[argument]"_s);
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser, parser.errorText());
    if (parser.isSet(help)) {
        writeLine(stdout, parser.helpText() + u'\n' + kCommandHelp);
        return kExitOk;
    }
    if (parser.isSet(version)) {
        writeLine(stdout, QCoreApplication::applicationName() + u' ' +
                              QCoreApplication::applicationVersion());
        return kExitOk;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(parser, u"No command given."_s);
    const QString name = positional.takeFirst();
    const auto command = std::find_if(commandSpecs().cbegin(), commandSpecs().cend(),
                                      [&](const CommandSpec& s) { return s.name == name; });
    if (command == commandSpecs().cend())
        return usageError(parser, u"Unknown command: "_s + name);
    if (positional.size() < command->minArgs || positional.size() > command->maxArgs)
        return usageError(parser, u"Wrong number of arguments for "_s + name + u'.');

    // Every command talks to the service over TLS: its library and settings load on another
    // thread while this one registers the plug-ins and reads the store.
    std::thread tls([] { QSslConfiguration::defaultConfiguration(); });

    auto& registry = tolvane::platform::PluginRegistry::global();
    tolvane_register_secure_storage(registry);
    tolvane_register_wireguard_tunnel(registry);
    tolvane_register_package_info(registry); // the version a sign-in reports

    // Declared after the application so that it goes first.
    tolvane::state::Container container;
    tolvane::state::Container::setScope(&container);
    tolvane::cli::Commands commands(container, {[](const QString& s) { writeLine(stdout, s); },
                                                [](const QString& s) { writeLine(stderr, s); },
                                                &readStdinLine});

    QTimer::singleShot(0, &app, [&] { runAndQuit(commands, name, positional); });
    const int status = app.exec();
    tls.join();
    tolvane::state::Container::setScope(nullptr);
    return status;
}
