// The secure store's fallback file. Its bytes may be anything a crash, an editor or another
// program left there: reading never fails on them, a member reads as text, none or a type error,
// and every write (a set or a delete of one entry) leaves a file that reads back with that one
// entry changed and every other member as it was.

#include "core/storage/secrets_file.h"
#include "core/models/type_error.h"
#include "support/check.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;
using namespace tolvane;

namespace {

// The entries the store keeps in the file.
const QStringList entries{u"accessToken"_s, u"refreshToken"_s, u"wgPrivateKey"_s, u"wgPublicKey"_s,
                          u"deviceId"_s};

void checkReads(const QJsonObject& members) {
    for (auto it = members.begin(); it != members.end(); ++it) {
        try {
            const std::optional<QString> value = secrets_file::value(members, it.key());
            FUZZ_CHECK(value ? it.value().isString() : it.value().isNull(),
                       "a member reads as its text, or none when it is null");
        } catch (const TypeError&) {
            FUZZ_CHECK(!it.value().isString() && !it.value().isNull(),
                       "only a member that is not text fails to read");
        }
    }
}

// One write through the file: what reads back is the old members with one change.
void checkWrite(const QJsonObject& members, const QString& key,
                const std::optional<QString>& value) {
    const QJsonObject written = secrets_file::with(members, key, value);
    const QJsonObject reread = secrets_file::parse(secrets_file::encode(written));
    FUZZ_CHECK(secrets_file::value(reread, key) == value, "a written entry reads back as written");
    QJsonObject othersBefore = members;
    QJsonObject othersAfter = reread;
    othersBefore.remove(key);
    othersAfter.remove(key);
    FUZZ_CHECK(othersBefore == othersAfter, "a write keeps every other member");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content = fuzz::bytes(data, size);
    const QJsonObject members = secrets_file::parse(content);
    checkReads(members);
    FUZZ_CHECK(secrets_file::parse(secrets_file::encode(members)) == members,
               "rewriting the file keeps every member");

    // The new value: the file's own text, so tokens of any form are tried.
    const QString value = QString::fromUtf8(content);
    const QString& key = entries.at(qsizetype(size % std::size_t(entries.size())));
    checkWrite(members, key, value);
    checkWrite(members, key, std::nullopt);
    return 0;
}
