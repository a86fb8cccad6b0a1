/*
 * Keeps accounts, devices, sign-in sessions, access and refresh tokens, and e-mailed one-time
 * codes in memory hashes and one vector, with no persistence. An account is created with
 * createAccount, gains device slots through attachDevice, and signs in through openSession, which
 * stores a Session and hands it to issueTokens. Afterwards, authenticate maps an access token to
 * its session, and refresh trades a refresh token for a new pair. Sessions are torn down only
 * through dropSession, which also purges that session's current refresh digest, retired refresh
 * digests and access tokens from their maps. Removing a device drops the sessions on it and then
 * calls onDeviceRemoved.
 */
#include "accounts.h"

#include "json_input.h"

#include <QCryptographicHash>

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// Number of wrong guesses one code tolerates before consumeCode erases it.
constexpr int kCodeAttempts = 5;

// Fills n bytes from OpenSSL's generator and throws std::runtime_error if it cannot, so callers
// never see unfilled bytes.
QByteArray randomBytes(int n) {
    QByteArray out(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

// Tokens are stored and looked up only as SHA-256 digests of their UTF-8 form, so the maps never
// hold a usable token.
QByteArray digest(const QString& token) {
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// 32 random bytes in unpadded base64url make 43 characters, so a token such as "tva_" plus that is
// 47 characters long.
QString newToken(const char* prefix) {
    return QString::fromLatin1(prefix) +
           QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding |
                                                        QByteArray::OmitTrailingEquals));
}

QString sixDigits() {
    // Rejection sampling keeps all codes equally likely.
    constexpr quint32 range = 1000000;
    // limit = 4294967295 - 967295 = 4294000000, an exact multiple of 1000000, so each remainder
    // appears equally often among accepted values.
    constexpr quint32 limit = 0xFFFFFFFFu - (0xFFFFFFFFu % range);
    for (;;) {
        const QByteArray raw = randomBytes(4);
        quint32 value = 0;
        std::memcpy(&value, raw.constData(), 4);
        // For example, a value of 42 is accepted and formatted as "000042", zero-padded to six
        // digits.
        if (value < limit)
            return u"%1"_s.arg(uint(value % range), 6, 10, QChar(u'0'));
    }
}

QString key(const QString& email) {
    return email.trimmed().toLower();
}

} // namespace

// Eight random bytes as hex give 16 characters after the prefix, as in "usr_" followed by 16 hex
// digits.
QString randomId(const QString& prefix) {
    return prefix + QString::fromLatin1(randomBytes(8).toHex());
}

AccountStore::AccountStore(AccountLimits limits)
    : m_limits(limits) {}

// Drops every record but keeps the limits, the onDeviceRemoved callback and the m_issued counter.
void AccountStore::clear() {
    m_codes.clear();
    m_accounts.clear();
    m_devices.clear();
    m_sessions.clear();
    m_access.clear();
    m_refresh.clear();
    m_retired.clear();
    m_accountsMadeBy.clear();
}

QString AccountStore::issueCode(const QString& email) {
    // With the default otpTtlSeconds of 600, the code stays usable for ten minutes.
    Code code{sixDigits(), QDateTime::currentDateTimeUtc().addSecs(m_limits.otpTtlSeconds),
              kCodeAttempts};
    // insert replaces any earlier code for the same address, which also restores the full count of
    // attempts.
    m_codes.insert(key(email), code);
    return code.code;
}

// Reads without consuming, and reports an expired code as absent.
std::optional<QString> AccountStore::pendingCode(const QString& email) const {
    const auto it = m_codes.constFind(key(email));
    if (it == m_codes.cend() || it->expiresAt <= QDateTime::currentDateTimeUtc())
        return std::nullopt;
    return it->code;
}

void AccountStore::consumeCode(const QString& email, const QString& code) {
    const auto it = m_codes.find(key(email));
    // An expired entry is erased here, so the next attempt gets the same "no valid code" answer
    // and a new code must be issued.
    if (it == m_codes.end() || it->expiresAt <= QDateTime::currentDateTimeUtc()) {
        if (it != m_codes.end())
            m_codes.erase(it);
        fail(401, u"invalid_code"_s, u"no valid code for this address; request a new one"_s);
    }
    // Each wrong guess costs one attempt, so the fifth wrong guess erases the entry and later
    // guesses fail as "no valid code".
    if (it->code != code) {
        // A few guesses per code, then the code is gone.
        if (--it->attemptsLeft <= 0)
            m_codes.erase(it);
        fail(401, u"invalid_code"_s, u"wrong code"_s);
    }
    // A correct code works once: it is erased before the caller continues.
    m_codes.erase(it);
}

void AccountStore::checkAccountQuota(const DeviceDescription& device) const {
    // A limit of zero or less turns the check off, and installations without a deviceId are never
    // counted. With the default of 10, the eleventh account from one deviceId is refused.
    if (device.deviceId && m_limits.accountsPerDevice > 0 &&
        m_accountsMadeBy.value(*device.deviceId) >= m_limits.accountsPerDevice)
        fail(403, u"too_many_accounts"_s, u"this device has created too many accounts"_s);
}

Account& AccountStore::createAccount(const QString& email, const DeviceDescription& device) {
    checkAccountQuota(device);
    // The per-installation counter rises when the account is made and is never lowered, not even
    // by deleteAccount.
    if (device.deviceId)
        ++m_accountsMadeBy[*device.deviceId];
    Account account;
    account.id = randomId(u"usr_"_s);
    account.email = key(email);
    // An empty e-mail makes a guest, whose stored email is the empty string.
    account.guest = email.isEmpty();
    account.createdAt = QDateTime::currentDateTimeUtc();
    // The returned reference points into m_accounts and stays valid only until the hash changes.
    return *m_accounts.insert(account.id, account);
}

Account* AccountStore::accountByEmail(const QString& email) {
    const QString wanted = key(email);
    // A linear scan that skips guests, so an empty address never matches a guest account.
    for (auto& account : m_accounts) {
        if (!account.guest && account.email == wanted)
            return &account;
    }
    return nullptr;
}

Account* AccountStore::account(const QString& id) {
    const auto it = m_accounts.find(id);
    return it == m_accounts.end() ? nullptr : &*it;
}

void AccountStore::makeRegistered(const QString& accountId, const QString& email) {
    // An unknown id is ignored silently.
    if (Account* a = account(accountId)) {
        a->email = key(email);
        a->guest = false;
    }
}

void AccountStore::deleteAccount(const QString& id) {
    // Device ids are gathered first because removeDevice erases from m_devices, which would upset
    // a loop running over it. Each removal also fires onDeviceRemoved.
    QStringList deviceIds;
    for (const Device& d : m_devices) {
        if (d.accountId == id)
            deviceIds.append(d.id);
    }
    for (const QString& deviceId : std::as_const(deviceIds))
        removeDevice(id, deviceId);
    // Sessions left after the device removals, such as deviceless ones, are collected and dropped
    // the same way before the account itself goes.
    const QStringList sessions = [&] {
        QStringList out;
        for (const Session& s : std::as_const(m_sessions)) {
            if (s.accountId == id)
                out.append(s.id);
        }
        return out;
    }();
    for (const QString& s : sessions)
        dropSession(s);
    m_accounts.remove(id);
}

std::optional<QString> AccountStore::attachDevice(const QString& accountId,
                                                  const DeviceDescription& description,
                                                  bool allowDeviceless) {
    const auto now = QDateTime::currentDateTimeUtc();
    if (description.deviceId) {
        // Slots belong to one account: the same deviceId under another account is a different
        // Device.
        if (Device* known = device(accountId, *description.deviceId)) {
            // A known installation keeps its slot and id, and only its description and lastSeenAt
            // are refreshed.
            known->platform = description.platform;
            known->name = description.name;
            known->appVersion = description.appVersion;
            known->lastSeenAt = now;
            return known->id;
        }
    }
    // With the default deviceLimit of 5, a sixth new installation either gets no slot (nullopt,
    // deviceless sign-in) or a 403.
    if (devices(accountId).size() >= size_t(m_limits.deviceLimit)) {
        if (allowDeviceless)
            return std::nullopt;
        fail(403, u"device_limit_reached"_s, u"the account holds its maximum number of devices"_s);
    }
    Device d;
    d.accountId = accountId;
    // The client's deviceId is used as the slot id when given, and otherwise a random "dev_" id is
    // made.
    d.id = description.deviceId ? *description.deviceId : randomId(u"dev_"_s);
    d.platform = description.platform;
    d.name = description.name;
    d.appVersion = description.appVersion;
    d.createdAt = now;
    d.lastSeenAt = now;
    // push_back may reallocate, so Device pointers from device() or devices() are not valid after
    // this.
    m_devices.push_back(d);
    return d.id;
}

// Answers as attachDevice would, without changing anything and without the deviceless fallback.
bool AccountStore::canAttach(const QString& accountId, const DeviceDescription& description) const {
    if (description.deviceId) {
        for (const Device& d : m_devices) {
            if (d.accountId == accountId && d.id == *description.deviceId)
                return true;
        }
    }
    return devices(accountId).size() < size_t(m_limits.deviceLimit);
}

Device* AccountStore::device(const QString& accountId, const QString& deviceId) {
    const auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device& d) {
        return d.accountId == accountId && d.id == deviceId;
    });
    return it == m_devices.end() ? nullptr : &*it;
}

// The pointers refer into m_devices and last only until the next device is added or removed.
std::vector<const Device*> AccountStore::devices(const QString& accountId) const {
    std::vector<const Device*> out;
    for (const Device& d : m_devices) {
        if (d.accountId == accountId)
            out.push_back(&d);
    }
    return out;
}

bool AccountStore::removeDevice(const QString& accountId, const QString& deviceId) {
    const auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device& d) {
        return d.accountId == accountId && d.id == deviceId;
    });
    // An unknown pair returns false and does not fire onDeviceRemoved.
    if (it == m_devices.end())
        return false;
    m_devices.erase(it);
    // A removed device is signed out everywhere it was signed in.
    QStringList sessions;
    // Session ids are collected first because dropSession erases from m_sessions.
    for (const Session& s : std::as_const(m_sessions)) {
        if (s.accountId == accountId && s.deviceId == deviceId)
            sessions.append(s.id);
    }
    for (const QString& s : std::as_const(sessions))
        dropSession(s);
    // The callback runs last, after the store already shows the device and its sessions as gone.
    if (onDeviceRemoved)
        onDeviceRemoved(accountId, deviceId);
    return true;
}

Tokens AccountStore::openSession(const QString& accountId, const QString& deviceId) {
    // One sign-in per installation: a new one replaces the device's older sessions.
    if (!deviceId.isEmpty()) {
        QStringList older;
        for (const Session& s : std::as_const(m_sessions)) {
            if (s.accountId == accountId && s.deviceId == deviceId)
                older.append(s.id);
        }
        for (const QString& s : std::as_const(older))
            dropSession(s);
    }
    Session session;
    session.id = randomId(u"ses_"_s);
    session.accountId = accountId;
    session.deviceId = deviceId;
    // issueTokens gets the stored copy, so the refreshHash it writes stays with the session in the
    // hash.
    Session& stored = *m_sessions.insert(session.id, session);
    return issueTokens(stored);
}

Tokens AccountStore::issueTokens(Session& session) {
    // Expired access tokens are forgotten now and then, so a long run does not pile them up.
    if (++m_issued % 256 == 0) {
        const auto now = QDateTime::currentDateTimeUtc();
        m_access.removeIf([&](const auto& entry) { return entry.value().expiresAt <= now; });
    }
    Tokens tokens{newToken("tva_"), newToken("tvr_")};
    // With the default 900-second TTL, an access token works for fifteen minutes. Older access
    // tokens of the session stay valid until they expire.
    m_access.insert(digest(tokens.accessToken),
                    Access{session.id, QDateTime::currentDateTimeUtc().addSecs(
                                           m_limits.accessTokenTtlSeconds)});
    // An empty refreshHash means a first issue. Otherwise the previous refresh digest moves to
    // m_retired so that refresh can spot its reuse.
    if (!session.refreshHash.isEmpty()) {
        m_refresh.remove(session.refreshHash);
        m_retired.insert(session.refreshHash, session.id);
    }
    session.refreshHash = digest(tokens.refreshToken);
    m_refresh.insert(session.refreshHash, session.id);
    return tokens;
}

// Public name for issueTokens. Every call retires the session's current refresh token.
Tokens AccountStore::rotate(Session& session) {
    return issueTokens(session);
}

void AccountStore::bindDevice(Session& session, const QString& deviceId) {
    QStringList others;
    for (const Session& s : std::as_const(m_sessions)) {
        if (s.id != session.id && s.accountId == session.accountId && s.deviceId == deviceId)
            others.append(s.id);
    }
    // The id is copied because dropSession erases from m_sessions, which can move entries and
    // leave the session reference stale, so the session is found again by id.
    const QString keep = session.id;
    for (const QString& s : std::as_const(others))
        dropSession(s);
    if (Session* kept = this->session(keep))
        kept->deviceId = deviceId;
}

Tokens AccountStore::refresh(const QString& refreshToken) {
    const QByteArray hash = digest(refreshToken);
    // Retired digests are checked first, so a replayed old token ends the session even though its
    // current token is still valid.
    if (const auto retired = m_retired.constFind(hash); retired != m_retired.cend()) {
        // A rotated-away token came back: someone else may hold a copy, so the sign-in ends.
        const QString sessionId = *retired;
        // dropSession would also remove this entry, but erasing it here first keeps the iterator
        // from being used after the hash changes.
        m_retired.erase(retired);
        dropSession(sessionId);
        fail(401, u"unauthorized"_s, u"refresh token already used"_s);
    }
    const auto it = m_refresh.constFind(hash);
    if (it == m_refresh.cend())
        fail(401, u"unauthorized"_s, u"unknown refresh token"_s);
    // The refresh digest can name a session that is gone, and that case is refused like an unknown
    // token.
    Session* s = session(*it);
    if (!s)
        fail(401, u"unauthorized"_s, u"unknown refresh token"_s);
    return issueTokens(*s);
}

// Unlike refresh, this only looks up: it neither checks retired tokens nor rotates.
std::optional<QString> AccountStore::sessionOfRefreshToken(const QString& refreshToken) const {
    const auto it = m_refresh.constFind(digest(refreshToken));
    if (it == m_refresh.cend())
        return std::nullopt;
    return *it;
}

Session AccountStore::authenticate(const QByteArray& authorizationHeader) {
    static const QByteArray scheme = "bearer ";
    // The scheme is compared case-insensitively, and a header of exactly "Bearer " with nothing
    // after it is refused because its size equals the scheme's.
    if (authorizationHeader.size() <= scheme.size() ||
        authorizationHeader.left(scheme.size()).toLower() != scheme)
        fail(401, u"unauthorized"_s, u"a bearer token is required"_s);
    // For "Bearer tva_x", the token is "tva_x", with surrounding whitespace trimmed.
    const QString token = QString::fromLatin1(authorizationHeader.mid(scheme.size()).trimmed());
    const auto it = m_access.find(digest(token));
    if (it == m_access.end())
        fail(401, u"unauthorized"_s, u"unknown access token"_s);
    // An expired token is erased when it is presented, so presenting it again reports "unknown
    // access token".
    if (it->expiresAt <= QDateTime::currentDateTimeUtc()) {
        m_access.erase(it);
        fail(401, u"unauthorized"_s, u"access token expired"_s);
    }
    Session* s = session(it->sessionId);
    // A token can outlive the account it belongs to, and such a token fails here as signed out.
    if (!s || !account(s->accountId))
        fail(401, u"unauthorized"_s, u"signed out"_s);
    // Deviceless sessions have an empty deviceId, which matches no device, so nothing is updated
    // for them.
    if (Device* d = device(s->accountId, s->deviceId))
        d->lastSeenAt = QDateTime::currentDateTimeUtc();
    return *s;
}

Session* AccountStore::session(const QString& id) {
    const auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : &*it;
}

void AccountStore::endSession(const QString& sessionId) {
    Session* s = session(sessionId);
    if (!s)
        return;
    // The ids are copied before dropSession because erasing from m_sessions leaves the pointer s
    // unusable.
    const QString accountId = s->accountId;
    const QString deviceId = s->deviceId;
    dropSession(sessionId);
    // Signing out gives the device's slot back to the account.
    if (!deviceId.isEmpty())
        removeDevice(accountId, deviceId);
}

// The only place sessions are erased. Its scans over m_retired and m_access take time proportional
// to those maps.
void AccountStore::dropSession(const QString& sessionId) {
    const auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return;
    m_refresh.remove(it->refreshHash);
    m_sessions.erase(it);
    m_retired.removeIf([&](const auto& entry) { return entry.value() == sessionId; });
    m_access.removeIf([&](const auto& entry) { return entry.value().sessionId == sessionId; });
}

// Every session stays signed in through its refresh token, so clients must refresh before calling
// again.
void AccountStore::expireAccessTokens() {
    m_access.clear();
}

// Guests report a null email, and displayName is always null.
QJsonObject AccountStore::userJson(const Account& account) const {
    return QJsonObject{
        {u"id"_s, account.id},
        {u"email"_s, account.guest ? QJsonValue(QJsonValue::Null) : QJsonValue(account.email)},
        {u"marketingOptIn"_s, account.marketingOptIn},
        {u"isGuest"_s, account.guest},
        {u"displayName"_s, QJsonValue::Null},
    };
}

// Absent optional fields become JSON null. current comes from the caller, since the store does not
// know which device made the request.
QJsonObject AccountStore::deviceJson(const Device& device, bool current) const {
    const auto optional = [](const std::optional<QString>& v) {
        return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject{
        {u"id"_s, device.id},
        {u"platform"_s, device.platform},
        {u"name"_s, optional(device.name)},
        {u"appVersion"_s, optional(device.appVersion)},
        {u"lastSeenAt"_s, isoTime(device.lastSeenAt)},
        {u"current"_s, current},
    };
}

} // namespace devservice
