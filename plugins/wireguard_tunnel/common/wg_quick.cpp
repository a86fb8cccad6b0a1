#include "wg_quick.h"

#include <algorithm>
#include <cstdio>

namespace tolvane::wgquick {

namespace {

[[noreturn]] void fail(int line, std::string_view what) {
    throw ConfigError("line " + std::to_string(line) + ": " + std::string(what));
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool allDigits(std::string_view text) {
    return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), isDigit);
}

std::optional<int> parseNumber(std::string_view text, int min, int max) {
    if (!allDigits(text))
        return std::nullopt;
    int value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view text) {
    // Only spaces can be left to trim: every other blank is refused before.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (isDigit(c))
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Canonical standard Base64 of 32 bytes: 43 characters, the last one's two spare bits zero,
// and one "=".
bool decodeKey(std::string_view text, KeyBytes& key) {
    if (text.size() != 44 || text.back() != '=')
        return false;
    KeyBytes decoded{};
    std::uint32_t accumulator = 0;
    int bits = 0;
    std::size_t out = 0;
    bool ok = true;
    for (std::size_t i = 0; i < 43 && ok; ++i) {
        const int value = base64Value(text[i]);
        if (value < 0) {
            ok = false;
            break;
        }
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            decoded[out++] = static_cast<std::uint8_t>(accumulator >> bits);
            accumulator &= (1u << bits) - 1;
        }
    }
    ok = ok && out == 32 && accumulator == 0;
    if (ok)
        key = decoded;
    wipe(decoded.data(), decoded.size());
    accumulator = 0;
    return ok;
}

std::optional<Address> parseIpv4(std::string_view text) {
    Address address;
    int octets = 0;
    bool sawDigit = false;
    unsigned value = 0;
    for (const char c : text) {
        if (isDigit(c)) {
            if (sawDigit && value == 0)
                return std::nullopt; // a leading zero
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 255)
                return std::nullopt;
            if (!sawDigit) {
                if (++octets > 4)
                    return std::nullopt;
                sawDigit = true;
            }
            address.bytes[static_cast<std::size_t>(octets - 1)] = static_cast<std::uint8_t>(value);
        } else if (c == '.' && sawDigit) {
            if (octets == 4)
                return std::nullopt;
            sawDigit = false;
            value = 0;
        } else {
            return std::nullopt;
        }
    }
    if (octets < 4 || !sawDigit)
        return std::nullopt;
    return address;
}

std::optional<Address> parseIpv6(std::string_view text) {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    std::optional<std::size_t> gap; // where "::" stands
    std::size_t position = 0;
    if (text.empty())
        return std::nullopt;
    if (text.front() == ':') {
        if (text.size() < 2 || text[1] != ':')
            return std::nullopt;
        position = 1;
    }
    std::size_t tokenStart = position;
    int digits = 0;
    unsigned value = 0;
    while (position < text.size()) {
        const char c = text[position++];
        if (const int hex = hexValue(c); hex >= 0) {
            if (digits == 4)
                return std::nullopt;
            value = (value << 4) | static_cast<unsigned>(hex);
            ++digits;
            continue;
        }
        if (c == ':') {
            tokenStart = position;
            if (digits == 0) {
                if (gap)
                    return std::nullopt;
                gap = filled;
                continue;
            }
            if (position == text.size() || filled + 2 > bytes.size())
                return std::nullopt;
            bytes[filled++] = static_cast<std::uint8_t>(value >> 8);
            bytes[filled++] = static_cast<std::uint8_t>(value & 0xFF);
            digits = 0;
            value = 0;
            continue;
        }
        if (c == '.' && filled + 4 <= bytes.size()) {
            const auto tail = parseIpv4(text.substr(tokenStart));
            if (!tail)
                return std::nullopt;
            std::copy_n(tail->bytes.begin(), 4,
                        bytes.begin() + static_cast<std::ptrdiff_t>(filled));
            filled += 4;
            digits = 0;
            position = text.size();
            break;
        }
        return std::nullopt;
    }
    if (digits > 0) {
        if (filled + 2 > bytes.size())
            return std::nullopt;
        bytes[filled++] = static_cast<std::uint8_t>(value >> 8);
        bytes[filled++] = static_cast<std::uint8_t>(value & 0xFF);
    }
    if (gap) {
        if (filled == bytes.size())
            return std::nullopt; // "::" standing for no group at all
        const std::size_t moved = filled - *gap;
        std::copy_backward(bytes.begin() + static_cast<std::ptrdiff_t>(*gap),
                           bytes.begin() + static_cast<std::ptrdiff_t>(filled), bytes.end());
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(*gap), bytes.size() - *gap - moved,
                    std::uint8_t{0});
        filled = bytes.size();
    }
    if (filled != bytes.size())
        return std::nullopt;
    Address address;
    address.v6 = true;
    address.bytes = bytes;
    return address;
}

std::optional<Prefix> parsePrefix(std::string_view text, bool clearHostBits) {
    const std::size_t slash = text.find('/');
    const auto address =
        parseAddress(slash == std::string_view::npos ? text : text.substr(0, slash));
    if (!address)
        return std::nullopt;
    const int maxLength = address->v6 ? 128 : 32;
    int length = maxLength;
    if (slash != std::string_view::npos) {
        const auto parsed = parseNumber(text.substr(slash + 1), 0, maxLength);
        if (!parsed)
            return std::nullopt;
        length = *parsed;
    }
    Prefix prefix{*address, length};
    if (clearHostBits) {
        for (std::size_t i = 0; i < address->size(); ++i) {
            const int bitsHere = std::clamp(length - static_cast<int>(i) * 8, 0, 8);
            prefix.address.bytes[i] &= static_cast<std::uint8_t>(0xFF00 >> bitsHere);
        }
    }
    return prefix;
}

std::vector<std::string_view> splitList(std::string_view value, int line, std::string_view key) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        const std::string_view item = trimmed(value.substr(start, comma - start));
        if (item.empty())
            fail(line, std::string(key) + " has an empty entry");
        items.push_back(item);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return items;
}

enum class Section { none, interface, peer };

// Where the parser is, and what it has seen so far.
struct ParseState {
    Section section = Section::none;
    int interfaces = 0;
    bool havePrivateKey = false;
    bool havePublicKey = false;
    bool haveEndpoint = false;
    // Every setting at most once per section: a line smuggled in through a value shows up as a
    // repeated or unknown setting.
    std::vector<std::string> seen;
};

void checkCharacters(std::string_view text) {
    if (text.size() > kMaxTextLength)
        throw ConfigError("configuration text is too long");
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Only the line feed may separate; anything else below space (or DEL) could smuggle lines.
        if ((u < 0x20 && c != '\n') || u == 0x7F)
            throw ConfigError("configuration text contains a control character");
        if (u > 0x7E)
            throw ConfigError("configuration text contains a non-ASCII character");
    }
}

void finishPeer(const ParseState& state, int line) {
    if (state.section != Section::peer)
        return;
    if (!state.havePublicKey)
        fail(line, "[Peer] has no PublicKey");
    if (!state.haveEndpoint)
        fail(line, "[Peer] has no Endpoint");
}

void openSection(std::string_view header, int line, ParseState& state, Settings& settings) {
    finishPeer(state, line);
    state.seen.clear();
    if (header == "[Interface]") {
        if (++state.interfaces > 1)
            fail(line, "more than one [Interface]");
        state.section = Section::interface;
    } else if (header == "[Peer]") {
        if (!settings.peers.empty())
            fail(line, "more than one [Peer]");
        state.section = Section::peer;
        settings.peers.emplace_back();
        state.havePublicKey = false;
        state.haveEndpoint = false;
    } else {
        fail(line, "unknown section");
    }
}

void parseInterfaceSetting(const std::string& key, std::string_view value, int line,
                           ParseState& state, Settings& settings) {
    if (key == "privatekey") {
        if (!decodeKey(value, settings.privateKey.bytes))
            fail(line, "PrivateKey is not a 32-byte Base64 key");
        state.havePrivateKey = true;
    } else if (key == "address") {
        for (const std::string_view item : splitList(value, line, "Address")) {
            const auto prefix = parsePrefix(item, false);
            if (!prefix)
                fail(line, "Address is not an address with a prefix length");
            settings.addresses.push_back(*prefix);
        }
    } else if (key == "dns") {
        for (const std::string_view item : splitList(value, line, "DNS")) {
            const auto address = parseAddress(item);
            if (!address)
                fail(line, "DNS is not an address");
            settings.dns.push_back(*address);
        }
    } else if (key == "mtu") {
        settings.mtu = parseNumber(value, 576, 65535);
        if (!settings.mtu)
            fail(line, "MTU is not a number from 576 to 65535");
    } else {
        fail(line, "unknown [Interface] setting");
    }
}

// "[v6]:port", "host:port", or a bare IPv6 address followed by ":port".
void parseEndpoint(std::string_view value, int line, Peer& peer) {
    constexpr std::string_view malformed = "Endpoint is not a host and a port";
    std::string_view host;
    std::string_view port;
    if (value.front() == '[') {
        const std::size_t close = value.find("]:");
        if (close == std::string_view::npos)
            fail(line, malformed);
        host = value.substr(1, close - 1);
        port = value.substr(close + 2);
        const auto address = parseAddress(host);
        if (!address || !address->v6)
            fail(line, malformed);
    } else {
        const std::size_t colon = value.rfind(':');
        if (colon == std::string_view::npos || colon == 0)
            fail(line, malformed);
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        if (!parseAddress(host) && !isValidHostName(host))
            fail(line, malformed);
    }
    const auto portNumber = parseNumber(port, 1, 65535);
    if (!portNumber)
        fail(line, "Endpoint port is not a number from 1 to 65535");
    peer.endpointAddress = parseAddress(host);
    peer.endpointHost =
        peer.endpointAddress ? formatAddress(*peer.endpointAddress) : std::string(host);
    peer.endpointPort = static_cast<std::uint16_t>(*portNumber);
}

void parsePeerSetting(const std::string& key, std::string_view value, int line, ParseState& state,
                      Peer& peer) {
    if (key == "publickey") {
        if (!decodeKey(value, peer.publicKey))
            fail(line, "PublicKey is not a 32-byte Base64 key");
        state.havePublicKey = true;
    } else if (key == "allowedips") {
        for (const std::string_view item : splitList(value, line, "AllowedIPs")) {
            const auto prefix = parsePrefix(item, true);
            if (!prefix)
                fail(line, "AllowedIPs entry is not an address with a prefix length");
            peer.allowedIps.push_back(*prefix);
        }
    } else if (key == "endpoint") {
        parseEndpoint(value, line, peer);
        state.haveEndpoint = true;
    } else if (key == "persistentkeepalive") {
        if (lowered(value) == "off")
            peer.persistentKeepalive = 0;
        else
            peer.persistentKeepalive = parseNumber(value, 0, 65535);
        if (!peer.persistentKeepalive)
            fail(line, "PersistentKeepalive is not a number from 0 to 65535");
    } else {
        fail(line, "unknown [Peer] setting");
    }
}

void checkComplete(const ParseState& state, const Settings& settings) {
    if (state.interfaces == 0)
        throw ConfigError("no [Interface] section");
    if (!state.havePrivateKey)
        throw ConfigError("[Interface] has no PrivateKey");
    if (settings.addresses.empty())
        throw ConfigError("[Interface] has no Address");
    if (settings.peers.empty())
        throw ConfigError("no [Peer] section");
}

} // namespace

void wipe(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

std::optional<Address> parseAddress(std::string_view text) {
    if (text.empty() || text.size() > 45)
        return std::nullopt;
    if (auto v4 = parseIpv4(text))
        return v4;
    return parseIpv6(text);
}

std::string formatAddress(const Address& address) {
    char out[48] = {};
    const auto& b = address.bytes;
    if (!address.v6) {
        std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return out;
    }
    std::array<unsigned, 8> words{};
    for (std::size_t i = 0; i < 8; ++i)
        words[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
    // The longest run of zero groups (two or more), the first of equal ones.
    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < 8;) {
        if (words[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[static_cast<std::size_t>(j)] == 0)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    if (bestLength < 2)
        bestStart = -1;
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (bestStart >= 0 && i >= bestStart && i < bestStart + bestLength) {
            if (i == bestStart)
                text += ':';
            continue;
        }
        if (i != 0)
            text += ':';
        // IPv4-compatible (::a.b.c.d) and IPv4-mapped (::ffff:a.b.c.d) addresses end in a quad.
        if (i == 6 && bestStart == 0 &&
            (bestLength == 6 || (bestLength == 5 && words[5] == 0xFFFF))) {
            std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
            text += out;
            return text;
        }
        std::snprintf(out, sizeof out, "%x", words[static_cast<std::size_t>(i)]);
        text += out;
    }
    if (bestStart >= 0 && bestStart + bestLength == 8)
        text += ':';
    return text;
}

std::string formatPrefix(const Prefix& prefix) {
    return formatAddress(prefix.address) + '/' + std::to_string(prefix.length);
}

bool isValidHostName(std::string_view name) {
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty() || name.size() > 253)
        return false;
    std::string_view last;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string_view label = name.substr(start, dot - start);
        if (label.empty() || label.size() > 63)
            return false;
        const auto alnum = [](char c) {
            return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        };
        if (!alnum(label.front()) || !alnum(label.back()))
            return false;
        if (!std::all_of(label.begin(), label.end(), [&](char c) { return alnum(c) || c == '-'; }))
            return false;
        last = label;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // An all-numeric last label would be a malformed address, not a name.
    return !allDigits(last);
}

Settings parse(std::string_view text) {
    checkCharacters(text);
    Settings settings;
    ParseState state;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trimmed(line);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            openSection(line, lineNumber, state, settings);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0)
            fail(lineNumber, "not a key = value line");
        const std::string key = lowered(trimmed(line.substr(0, eq)));
        const std::string_view value = trimmed(line.substr(eq + 1));
        if (state.section == Section::none)
            fail(lineNumber, "setting outside a section");
        if (value.empty())
            fail(lineNumber, "empty value");
        if (std::find(state.seen.begin(), state.seen.end(), key) != state.seen.end())
            fail(lineNumber, "setting given twice");
        state.seen.push_back(key);
        if (state.section == Section::interface)
            parseInterfaceSetting(key, value, lineNumber, state, settings);
        else
            parsePeerSetting(key, value, lineNumber, state, settings.peers.back());
    }
    finishPeer(state, lineNumber);
    checkComplete(state, settings);
    return settings;
}

} // namespace tolvane::wgquick
