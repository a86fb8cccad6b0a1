#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace devservice {

// The "device" member of sign-in bodies, already checked for form.
struct DeviceDescription {
    QString platform;
    std::optional<QString> name;
    std::optional<QString> appVersion;
    std::optional<QString> deviceId;
};

struct Account {
    QString id;
    QString email; // empty for a guest
    bool guest = false;
    bool marketingOptIn = false;
    QDateTime createdAt;
};

struct Device {
    QString accountId;
    QString id;
    QString platform;
    std::optional<QString> name;
    std::optional<QString> appVersion;
    QDateTime createdAt;
    QDateTime lastSeenAt;
};

struct Session {
    QString id;
    QString accountId;
    QString deviceId; // empty: signed in without a device slot
    QByteArray refreshHash;
};

struct Tokens {
    QString accessToken;
    QString refreshToken;
};

struct AccountLimits {
    int accessTokenTtlSeconds = 900;
    int otpTtlSeconds = 600;
    int deviceLimit = 5;
    int accountsPerDevice = 10;
};

// Accounts, devices, sign-in sessions, tokens and one-time codes, all in memory.
// Tokens are kept only as SHA-256 digests. Failures are thrown as ApiError.
// Pointers and references into the store do not outlive a change to it: Qt 6's QHash moves
// entries when others are erased.
class AccountStore {
public:
    explicit AccountStore(AccountLimits limits);

    // Called when a device leaves an account (sign-out, removal, deletion), so that its
    // tunnel session ends with it.
    std::function<void(const QString& accountId, const QString& deviceId)> onDeviceRemoved;

    void clear();

    // One-time codes.
    QString issueCode(const QString& email);
    std::optional<QString> pendingCode(const QString& email) const;
    void consumeCode(const QString& email, const QString& code); // 401 invalid_code

    // Accounts.
    void checkAccountQuota(const DeviceDescription& device) const; // 403 too_many_accounts
    Account& createAccount(const QString& email, const DeviceDescription& device);
    Account* accountByEmail(const QString& email);
    Account* account(const QString& id);
    void deleteAccount(const QString& id);
    void makeRegistered(const QString& accountId, const QString& email);

    // Devices: reuses the installation's slot when its deviceId is known to the account,
    // else takes a free slot; answers nothing when the account is full and deviceless
    // sessions are allowed (else 403 device_limit_reached).
    std::optional<QString> attachDevice(const QString& accountId, const DeviceDescription& device,
                                        bool allowDeviceless);
    bool canAttach(const QString& accountId, const DeviceDescription& device) const;
    Device* device(const QString& accountId, const QString& deviceId);
    std::vector<const Device*> devices(const QString& accountId) const;
    bool removeDevice(const QString& accountId, const QString& deviceId);

    // Sessions and tokens.
    Tokens openSession(const QString& accountId, const QString& deviceId);
    Tokens rotate(Session& session);
    // Gives a deviceless session the device's slot; other sign-ins on that device end.
    void bindDevice(Session& session, const QString& deviceId);
    Tokens refresh(const QString& refreshToken);                 // 401 unauthorized
    Session authenticate(const QByteArray& authorizationHeader); // 401 unauthorized; a copy
    std::optional<QString> sessionOfRefreshToken(const QString& refreshToken) const;
    Session* session(const QString& id);
    void endSession(const QString& sessionId); // sign-out: the device leaves the account too
    void expireAccessTokens();
    int accessTokenTtl() const { return m_limits.accessTokenTtlSeconds; }

    QJsonObject userJson(const Account& account) const;
    QJsonObject deviceJson(const Device& device, bool current) const;

private:
    struct Code {
        QString code;
        QDateTime expiresAt;
        int attemptsLeft;
    };
    struct Access {
        QString sessionId;
        QDateTime expiresAt;
    };

    void dropSession(const QString& sessionId);
    Tokens issueTokens(Session& session);

    AccountLimits m_limits;
    QHash<QString, Code> m_codes;         // by lower-cased e-mail
    QHash<QString, Account> m_accounts;   // by id
    std::vector<Device> m_devices;        // in order of registration
    QHash<QString, Session> m_sessions;   // by id
    QHash<QByteArray, Access> m_access;   // by token digest
    QHash<QByteArray, QString> m_refresh; // current refresh token digest -> session id
    QHash<QByteArray, QString> m_retired; // rotated-away refresh digests -> session id
    QHash<QString, int> m_accountsMadeBy; // installation deviceId -> accounts created
    quint64 m_issued = 0;
};

QString randomId(const QString& prefix);

} // namespace devservice
