#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace tolvane {

namespace platform {
class PlatformError;
class SecureStorage;
} // namespace platform

// The protected key/value store: the platform's protected storage, and a plain owner-only JSON
// file for systems where that storage fails. A storage that reports an error is tried again on
// the next operation; one that did not answer in time is not asked again this run, and the file
// serves every operation from then on. Deleting a key from a working storage also deletes it
// from a file left by an earlier run, so no secret lingers there.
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
    // The file to use instead of the storage: once it stayed silent, for the rest of the run.
    std::optional<QString> fallback();
    std::optional<QString> switchToFile(const platform::PlatformError& failure);
    // The fallback file, made owner-only when missing; none without HOME or when it cannot be.
    static std::optional<QString> ownerOnlyFile();
    void dropFromFile(const QString& key);
    static QJsonObject load(const QString& path);
    void store(const QString& path, const QJsonObject& object);

    ReplaceHook m_beforeReplace;
    bool m_storageSilent = false; // it did not answer in time: the file for the rest of the run
};

} // namespace tolvane
