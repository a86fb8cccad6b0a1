/*
 * Turns the argument list into an Options value. A QCommandLineParser declares every flag, then
 * each flag that was given is checked and copied over the defaults that Options carries; unset
 * flags keep those defaults. The first bad value prints its reason through complain and ends
 * parsing with nothing. Some checks rely on the order of steps: --port is read after --listen so
 * it overrides it, --endpoint-port is read before --wg-listen-port because it supplies that flag's
 * default, and --server-public-key is read before --wg-interface so the two can be refused
 * together.
 */
#include "options.h"

#include "wireguard_interface.h"

#include <QCommandLineParser>
#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// Only prints the message; unlike main's helper it returns no exit code, so callers return
// std::nullopt themselves.
void complain(const QString& text) {
    std::fprintf(stderr, "tolvane-devservice: %s\n", qPrintable(text));
}

// "127.0.0.1:8443", "[::1]:8443", "::1" or "127.0.0.1" (port kept).
bool parseListen(const QString& text, QHostAddress& address, quint16& port) {
    QString host = text.trimmed();
    QString portText;
    if (host.startsWith(u'[')) {
        const auto close = host.indexOf(u']');
        // An opening bracket with no closing one is refused.
        if (close < 0)
            return false;
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty()) {
            // Anything after ']' must be ":port"; text such as "[::1]x" is refused.
            if (!rest.startsWith(u':'))
                return false;
            portText = rest.mid(1);
        }
        host = host.mid(1, close - 1);
    } else if (host.count(u':') == 1) {
        portText = host.section(u':', 1);
        host = host.section(u':', 0, 0);
    }
    // setAddress takes only address literals, so a host name such as "localhost" is refused here.
    if (!address.setAddress(host))
        return false;
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint value = portText.toUInt(&ok);
        // toUInt fails on signs and non-digits; values above 65535 are refused before the
        // narrowing cast, so they cannot wrap.
        if (!ok || value > 65535)
            return false;
        port = quint16(value);
    }
    return true;
}

// An unset flag returns true and leaves target alone, which keeps its default. Both bounds are
// inclusive: with min 576 and max 9000, "--mtu 500" prints "--mtu wants a whole number from 576 to
// 9000".
bool parseInt(const QCommandLineParser& parser, const QString& name, int min, int max,
              int& target) {
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < min || value > max) {
        complain(u"--%1 wants a whole number from %2 to %3"_s.arg(name).arg(min).arg(max));
        return false;
    }
    target = value;
    return true;
}

// " a, ,b" gives ["a", "b"]: SkipEmptyParts drops "" between adjacent commas, and the trimmed
// check drops parts made only of spaces.
QStringList splitList(const QString& text) {
    QStringList out;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

} // namespace

// An XDG_STATE_HOME that is empty or relative is ignored, so an unset variable gives
// $HOME/.local/state/tolvane-devservice.
QString defaultStateDir() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + u"/.local/state"_s;
    return base + u"/tolvane-devservice"_s;
}

std::optional<Options> parseOptions(const QStringList& arguments) {
    Options o;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Development stand-in for the TolvaneVPN service API: HTTPS, in-memory state.\n"
        "Prints 'ca-file: PATH' (trust it with TOLVANE_EXTRA_CA_FILE) and then\n"
        "'listening: https://ADDR:PORT' once it accepts connections."_s);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {u"listen"_s,
         u"Address and port to serve HTTPS on (default 127.0.0.1:8443; [::1]:8443 for IPv6)."_s,
         u"addr:port"_s},
        {u"port"_s, u"Port to serve on, overriding the one in --listen; 0 picks a free port."_s,
         u"port"_s},
        {u"state-dir"_s,
         u"Where the development CA, server certificate and server key live (default $XDG_STATE_HOME/tolvane-devservice or ~/.local/state/tolvane-devservice)."_s,
         u"dir"_s},
        {u"san"_s,
         u"Extra subjectAltName for the server certificate: a DNS name or an IP address. Repeatable."_s,
         u"name"_s},
        {u"access-token-ttl"_s, u"Lifetime of access tokens in seconds (default 900)."_s,
         u"seconds"_s},
        {u"otp-ttl"_s, u"Lifetime of e-mail one-time codes in seconds (default 600)."_s,
         u"seconds"_s},
        {u"device-limit"_s, u"Devices an account may hold (default 5)."_s, u"n"_s},
        {u"accounts-per-device"_s,
         u"Accounts one installation (deviceId) may create before too_many_accounts (default 10; 0 = no limit)."_s,
         u"n"_s},
        {u"locations"_s,
         u"JSON file with the location list (default: a built-in list whose ping addresses are loopback listeners of this service)."_s,
         u"file"_s},
        {u"endpoint-host"_s, u"WireGuard endpoint host put into sessions (default 127.0.0.1)."_s,
         u"host"_s},
        {u"endpoint-port"_s, u"WireGuard endpoint UDP port put into sessions (default 51820)."_s,
         u"port"_s},
        {u"server-public-key"_s,
         u"WireGuard server public key (Base64) put into sessions (default: the key pair kept in the state directory)."_s,
         u"key"_s},
        {u"address-pool"_s,
         u"IPv4 prefix that tunnel addresses are taken from; .1 is the server's (default 10.66.0.0/24)."_s,
         u"cidr"_s},
        {u"dns"_s,
         u"Comma-separated resolver addresses put into sessions (default: the server address of --address-pool, 10.66.0.1)."_s,
         u"list"_s},
        {u"allowed-ips"_s,
         u"Comma-separated routed prefixes put into sessions (default 0.0.0.0/0,::/0)."_s,
         u"list"_s},
        {u"mtu"_s, u"Tunnel MTU put into sessions (default 1380)."_s, u"bytes"_s},
        {u"keepalive"_s, u"Persistent keepalive in seconds put into sessions (default 25)."_s,
         u"seconds"_s},
        {u"wg-interface"_s,
         u"Run a real WireGuard server: start wireguard-go with this interface name (needs root), give it the pool's first address and the key in the state directory, and turn sessions into its peers. The interface is deleted on exit."_s,
         u"name"_s},
        {u"wg-listen-port"_s,
         u"UDP port of the --wg-interface server (default: --endpoint-port)."_s, u"port"_s},
        {u"max-body"_s, u"Largest request body accepted, in bytes (default 65536)."_s, u"bytes"_s},
        {u"delay-ms"_s, u"Delay every /v1/ answer by this many milliseconds (default 0)."_s,
         u"ms"_s},
        {u"refuse-refresh"_s, u"Answer every token refresh with 401 unauthorized."_s},
        {u"no-dev-endpoints"_s, u"Switch off the /dev/ endpoints (codes, faults, reset)."_s},
        {u"quiet"_s, u"Do not log requests to standard error."_s},
    });
    // parse() rather than process(), so a parse error goes through complain with the program
    // prefix and returns nothing instead of ending the process.
    if (!parser.parse(arguments)) {
        complain(parser.errorText());
        return std::nullopt;
    }
    // showHelp and showVersion both exit the process, so nothing below runs for --help or
    // --version.
    if (parser.isSet(u"help"_s))
        parser.showHelp(0);
    if (parser.isSet(u"version"_s))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        complain(u"unexpected argument: %1"_s.arg(parser.positionalArguments().constFirst()));
        return std::nullopt;
    }

    if (parser.isSet(u"listen"_s) &&
        !parseListen(parser.value(u"listen"_s), o.listenAddress, o.port)) {
        complain(u"--listen wants ADDRESS:PORT, e.g. 127.0.0.1:8443"_s);
        return std::nullopt;
    }
    // Seeded with the port that --listen may have set, so an unset --port keeps it; the int
    // temporary exists because parseInt works on int.
    int port = o.port;
    if (!parseInt(parser, u"port"_s, 0, 65535, port))
        return std::nullopt;
    o.port = quint16(port);

    o.stateDir = parser.isSet(u"state-dir"_s) ? parser.value(u"state-dir"_s) : defaultStateDir();
    // A relative --state-dir is resolved against the working directory at start-up.
    o.stateDir = QDir(o.stateDir).absolutePath();
    for (const QString& name : parser.values(u"san"_s)) {
        const QString trimmed = name.trimmed();
        // 253 characters is the longest DNS name; a comma or a space would not fit a single
        // subjectAltName entry.
        if (trimmed.isEmpty() || trimmed.size() > 253 || trimmed.contains(u',') ||
            trimmed.contains(u' ')) {
            complain(u"--san wants a DNS name or an IP address"_s);
            return std::nullopt;
        }
        o.extraNames.append(trimmed);
    }

    // The || chain stops at the first bad value, so only that one message is printed.
    if (!parseInt(parser, u"access-token-ttl"_s, 1, 30 * 24 * 3600, o.accessTokenTtlSeconds) ||
        !parseInt(parser, u"otp-ttl"_s, 1, 24 * 3600, o.otpTtlSeconds) ||
        !parseInt(parser, u"device-limit"_s, 1, 1000, o.deviceLimit) ||
        !parseInt(parser, u"accounts-per-device"_s, 0, 100000, o.accountsPerDevice) ||
        !parseInt(parser, u"mtu"_s, 576, 9000, o.mtu) ||
        !parseInt(parser, u"keepalive"_s, 0, 65535, o.persistentKeepalive) ||
        !parseInt(parser, u"delay-ms"_s, 0, 600000, o.delayMs))
        return std::nullopt;
    int endpointPort = o.endpointPort;
    if (!parseInt(parser, u"endpoint-port"_s, 1, 65535, endpointPort))
        return std::nullopt;
    o.endpointPort = quint16(endpointPort);
    // maxBodyBytes is qint64, but the allowed range, up to 64 MiB, fits in an int.
    int maxBody = int(o.maxBodyBytes);
    if (!parseInt(parser, u"max-body"_s, 1024, 64 * 1024 * 1024, maxBody))
        return std::nullopt;
    o.maxBodyBytes = maxBody;

    if (parser.isSet(u"locations"_s))
        o.locationsFile = parser.value(u"locations"_s);
    if (parser.isSet(u"endpoint-host"_s)) {
        o.endpointHost = parser.value(u"endpoint-host"_s).trimmed();
        // Letters, digits, dots, colons and hyphens allow host names as well as bare IPv4 and IPv6
        // literals; brackets are not allowed.
        static const QRegularExpression hostName(u"^[A-Za-z0-9.:-]{1,253}$"_s);
        if (!hostName.match(o.endpointHost).hasMatch()) {
            complain(u"--endpoint-host wants a host name or an IP address"_s);
            return std::nullopt;
        }
    }
    if (parser.isSet(u"server-public-key"_s)) {
        o.serverPublicKey = parser.value(u"server-public-key"_s).trimmed();
        // A 32-byte key in Base64 is 44 characters with one '=' of padding; requiring both the
        // length and the decoded size narrows what the lenient fromBase64 would otherwise accept.
        if (QByteArray::fromBase64(o.serverPublicKey.toLatin1()).size() != 32 ||
            o.serverPublicKey.size() != 44) {
            complain(u"--server-public-key wants the Base64 form of a 32-byte key"_s);
            return std::nullopt;
        }
    }
    // Only trimmed here; main checks the prefix with AddressPool::parse.
    if (parser.isSet(u"address-pool"_s))
        o.addressPool = parser.value(u"address-pool"_s).trimmed();
    const auto addresses = [&](const QString& name, bool prefixes, QStringList& target) {
        if (!parser.isSet(name))
            return true;
        const QStringList list = splitList(parser.value(name));
        for (const QString& entry : list) {
            const bool valid = prefixes ? QHostAddress::parseSubnet(entry).second >= 0
                                        : !QHostAddress(entry).isNull();
            if (!valid) {
                complain(u"--%1: not an %2: %3"_s.arg(
                    name, prefixes ? u"IP prefix"_s : u"IP address"_s, entry));
                return false;
            }
        }
        target = list;
        return true;
    };
    if (!addresses(u"dns"_s, false, o.dns) || !addresses(u"allowed-ips"_s, true, o.allowedIps))
        return std::nullopt;

    if (parser.isSet(u"wg-interface"_s)) {
        o.wgInterface = parser.value(u"wg-interface"_s).trimmed();
        if (!isValidInterfaceName(o.wgInterface)) {
            complain(u"--wg-interface wants 1 to 15 characters from A-Z a-z 0-9 . _ = + -"_s);
            return std::nullopt;
        }
        // Sessions must name the key the interface really has.
        if (!o.serverPublicKey.isEmpty()) {
            complain(u"--server-public-key cannot be combined with --wg-interface, whose key "
                     "is the one in the state directory"_s);
            return std::nullopt;
        }
    }
    // Defaults to the endpoint port parsed above, so "--endpoint-port 51900 --wg-interface wg0"
    // serves WireGuard on UDP 51900.
    int listenPort = o.endpointPort;
    if (!parseInt(parser, u"wg-listen-port"_s, 1, 65535, listenPort))
        return std::nullopt;
    // A valid --wg-listen-port is still refused without an interface to apply it to.
    if (parser.isSet(u"wg-listen-port"_s) && o.wgInterface.isEmpty()) {
        complain(u"--wg-listen-port needs --wg-interface"_s);
        return std::nullopt;
    }
    // Reached without --wg-interface as well, in which case wgListenPort ends up equal to
    // endpointPort rather than 0.
    o.wgListenPort = quint16(listenPort);

    o.refuseRefresh = parser.isSet(u"refuse-refresh"_s);
    // Flag inverted: the /dev/ endpoints are on unless --no-dev-endpoints is given.
    o.devEndpoints = !parser.isSet(u"no-dev-endpoints"_s);
    o.quiet = parser.isSet(u"quiet"_s);
    return o;
}

} // namespace devservice
