#include "standin_secret_service.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

const QString servicePath = u"/org/freedesktop/secrets"_s;
const QString collectionPath = u"/org/freedesktop/secrets/collection/login"_s;
const QString defaultAliasPath = u"/org/freedesktop/secrets/aliases/default"_s;
const QString sessionPath = u"/org/freedesktop/secrets/session/1"_s;
const QString promptPrefix = u"/org/freedesktop/secrets/prompt/"_s;
const QString noPrompt = u"/"_s;

const QString propertiesInterface = u"org.freedesktop.DBus.Properties"_s;
const QString serviceInterface = u"org.freedesktop.Secret.Service"_s;
const QString collectionInterface = u"org.freedesktop.Secret.Collection"_s;
const QString itemInterface = u"org.freedesktop.Secret.Item"_s;
const QString promptInterface = u"org.freedesktop.Secret.Prompt"_s;
const QString sessionInterface = u"org.freedesktop.Secret.Session"_s;

// (oayays): session, parameters, value, content type. Only plain sessions: no parameters.
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& out, const Secret& secret) {
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Secret& secret) {
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

using SecretsByItem = QMap<QDBusObjectPath, Secret>;
using Attributes = QMap<QString, QString>;

QVariant paths(const QList<QDBusObjectPath>& list) {
    return QVariant::fromValue(list);
}

QVariant path(const QString& p) {
    return QVariant::fromValue(QDBusObjectPath(p));
}

} // namespace

Q_DECLARE_METATYPE(Secret)

namespace tolvane::test {

StandInSecretService::~StandInSecretService() {
    if (m_bus.isConnected()) {
        m_bus.unregisterObject(servicePath, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(m_bus.name());
    }
}

bool StandInSecretService::start(const QByteArray& address) {
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<SecretsByItem>();
    qDBusRegisterMetaType<Attributes>();
    m_bus = QDBusConnection::connectToBus(QString::fromUtf8(address), u"standin-secret-service"_s);
    return m_bus.isConnected() &&
           m_bus.registerVirtualObject(servicePath, this, QDBusConnection::SubPath) &&
           m_bus.registerService(u"org.freedesktop.secrets"_s);
}

QString StandInSecretService::introspect(const QString&) const {
    return {};
}

bool StandInSecretService::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    const QString target = message.path();
    if (target == servicePath)
        serviceCall(message);
    else if (target == collectionPath || target == defaultAliasPath)
        collectionCall(message);
    else if (items.contains(target))
        itemCall(message, target);
    else if (m_prompts.contains(target))
        promptCall(message, target);
    else if (target == sessionPath && message.member() == u"Close"_s)
        answer(message.createReply());
    else
        refuse(message, u"org.freedesktop.Secret.Error.NoSuchObject"_s);
    return true;
}

void StandInSecretService::serviceCall(const QDBusMessage& call) {
    const QString member = call.member();
    const QList<QVariant> args = call.arguments();
    if (call.interface() == propertiesInterface) {
        if (call.member() == u"Get"_s && args.value(1).toString() == u"Collections"_s)
            ++collectionReads;
        properties(call, {{u"Collections"_s, paths({QDBusObjectPath(collectionPath)})}});
    } else if (member == u"OpenSession"_s) {
        if (args.value(0).toString() != u"plain"_s)
            return refuse(call, u"org.freedesktop.DBus.Error.NotSupported"_s);
        answer(call.createReply(
            {QVariant::fromValue(QDBusVariant(QVariant(QString()))), path(sessionPath)}));
    } else if (member == u"SearchItems"_s) {
        answer(call.createReply({paths(search(qdbus_cast<Attributes>(args.value(0)))), paths({})}));
    } else if (member == u"Unlock"_s) {
        answer(call.createReply({args.value(0), path(noPrompt)}));
    } else if (member == u"ReadAlias"_s) {
        answer(call.createReply({path(collectionPath)}));
    } else if (member == u"GetSecrets"_s) {
        SecretsByItem found;
        for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(args.value(0))) {
            if (items.contains(item.path()))
                found.insert(item, {QDBusObjectPath(sessionPath),
                                    {},
                                    items.value(item.path()).secret,
                                    u"text/plain"_s});
        }
        answerSecretCall(call.createReply({QVariant::fromValue(found)}));
    } else {
        unknownCalls.append(call.interface() + u'.' + member);
        refuse(call, u"org.freedesktop.DBus.Error.UnknownMethod"_s);
    }
}

void StandInSecretService::collectionCall(const QDBusMessage& call) {
    const QString member = call.member();
    const QList<QVariant> args = call.arguments();
    if (call.interface() == propertiesInterface) {
        QList<QDBusObjectPath> all;
        for (const QString& item : items.keys())
            all.append(QDBusObjectPath(item));
        properties(call, {{u"Items"_s, paths(all)},
                          {u"Label"_s, u"Login"_s},
                          {u"Locked"_s, false},
                          {u"Created"_s, quint64(0)},
                          {u"Modified"_s, quint64(0)}});
    } else if (member == u"SearchItems"_s) {
        answer(call.createReply({paths(search(qdbus_cast<Attributes>(args.value(0))))}));
    } else if (member == u"CreateItem"_s) {
        const QVariantMap properties = qdbus_cast<QVariantMap>(args.value(0));
        const Attributes attributes =
            qdbus_cast<Attributes>(properties.value(itemInterface + u".Attributes"_s));
        const QByteArray secret = qdbus_cast<Secret>(args.value(1)).value;
        const bool replace = args.value(2).toBool();
        if (pace != Pace::prompt) {
            answerSecretCall(
                call.createReply({path(createItem(attributes, secret, replace)), path(noPrompt)}));
            return;
        }
        const QString prompt = promptPrefix + QString::number(++m_nextPrompt);
        m_prompts.insert(prompt, [=, this] { return createItem(attributes, secret, replace); });
        answer(call.createReply({path(noPrompt), path(prompt)}));
    } else {
        unknownCalls.append(call.interface() + u'.' + member);
        refuse(call, u"org.freedesktop.DBus.Error.UnknownMethod"_s);
    }
}

void StandInSecretService::itemCall(const QDBusMessage& call, const QString& item) {
    const QString member = call.member();
    if (call.interface() == propertiesInterface) {
        const Item& it = items[item];
        properties(call, {{u"Attributes"_s, QVariant::fromValue(it.attributes)},
                          {u"Label"_s, item},
                          {u"Locked"_s, false},
                          {u"Created"_s, quint64(0)},
                          {u"Modified"_s, quint64(0)}});
    } else if (member == u"Delete"_s) {
        items.remove(item);
        answerSecretCall(call.createReply({path(noPrompt)}));
    } else if (member == u"GetSecret"_s) {
        const Secret secret{QDBusObjectPath(sessionPath), {}, items[item].secret, u"text/plain"_s};
        answerSecretCall(call.createReply({QVariant::fromValue(secret)}));
    } else {
        unknownCalls.append(call.interface() + u'.' + member);
        refuse(call, u"org.freedesktop.DBus.Error.UnknownMethod"_s);
    }
}

void StandInSecretService::promptCall(const QDBusMessage& call, const QString& prompt) {
    if (call.member() == u"Dismiss"_s) {
        m_prompts.remove(prompt);
        return answer(call.createReply());
    }
    if (call.member() != u"Prompt"_s)
        return refuse(call, u"org.freedesktop.DBus.Error.UnknownMethod"_s);
    answer(call.createReply());
    ++slowCalls;
    QTimer::singleShot(delay, this, [this, prompt] {
        const std::function<QString()> work = m_prompts.take(prompt);
        if (!work)
            return; // dismissed meanwhile
        const QString item = work();
        QDBusMessage completed =
            QDBusMessage::createSignal(prompt, promptInterface, u"Completed"_s);
        completed << false << QVariant::fromValue(QDBusVariant(path(item)));
        m_bus.send(completed);
    });
}

void StandInSecretService::properties(const QDBusMessage& call, const QVariantMap& all) {
    if (call.member() == u"GetAll"_s)
        return answer(call.createReply(QVariant(all)));
    if (call.member() == u"Get"_s && all.contains(call.arguments().value(1).toString()))
        return answer(call.createReply(
            {QVariant::fromValue(QDBusVariant(all.value(call.arguments().value(1).toString())))}));
    refuse(call, u"org.freedesktop.DBus.Error.UnknownProperty"_s);
}

void StandInSecretService::answer(const QDBusMessage& reply) {
    m_bus.send(reply);
}

void StandInSecretService::answerSecretCall(const QDBusMessage& reply) {
    if (pace != Pace::heldReply)
        return answer(reply);
    ++slowCalls;
    QTimer::singleShot(delay, this, [this, reply] { answer(reply); });
}

void StandInSecretService::refuse(const QDBusMessage& call, const QString& error) {
    answer(call.createErrorReply(error, call.member()));
}

QString StandInSecretService::createItem(const Attributes& attributes, const QByteArray& secret,
                                         bool replace) {
    if (replace) {
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it->attributes == attributes) {
                it->secret = secret;
                return it.key();
            }
        }
    }
    const QString item = collectionPath + u'/' + QString::number(++m_nextItem);
    items.insert(item, {attributes, secret});
    return item;
}

QList<QDBusObjectPath> StandInSecretService::search(const Attributes& wanted) const {
    QList<QDBusObjectPath> found;
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        bool matches = true;
        for (auto w = wanted.cbegin(); w != wanted.cend() && matches; ++w)
            matches = it->attributes.value(w.key()) == w.value();
        if (matches)
            found.append(QDBusObjectPath(it.key()));
    }
    return found;
}

} // namespace tolvane::test
