#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace tolvane {

namespace platform {
class SecureStorage;
}

// The protected key/value store: the platform's protected storage, and a plain owner-only JSON
// file for systems where that storage fails. There is no memory of a switch: every operation
// tries the protected storage first and uses the file only when it fails with a PlatformError.
class Secrets {
public:
    static constexpr const char* appId = "com.tolvanevpn.app";

    QCoro::Task<std::optional<QString>> read(QString key);
    // No value deletes the key.
    QCoro::Task<void> write(QString key, std::optional<QString> value);
    QCoro::Task<void> remove(QString key);

    // The fallback file's path from XDG_DATA_HOME / HOME; none without HOME.
    static std::optional<QString> fileFor();

    // Runs after the new content is written and flushed and before it replaces the file.
    // Tests use it to interrupt a write or to inspect the temporary file.
    using ReplaceHook = std::function<void(const QString& path)>;
    void setBeforeReplaceHook(ReplaceHook hook) { m_beforeReplace = std::move(hook); }

private:
    static platform::SecureStorage* storage();
    std::optional<QString> fallback() const { return std::nullopt; }
    std::optional<QString> switchToFile();
    static QJsonObject load(const QString& path);
    void store(const QString& path, const QJsonObject& object);

    ReplaceHook m_beforeReplace;
};

} // namespace tolvane
