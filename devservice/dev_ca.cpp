/*
 * Sets up local TLS credentials and a server key pair in a state directory. A P-256 certificate
 * authority is kept on disk and reused while it matches its key and stays valid for at least 30
 * more days; otherwise it is rebuilt. Each call to prepareCredentials then issues a fresh server
 * certificate signed by that CA, naming localhost, the loopback addresses, the listen address and
 * any extra names. Files are written through a temporary file that is synced and renamed, so
 * readers see either the old file or the complete new one. A separate X25519 private key is loaded
 * or created in the same directory, and its public key is returned in base64.
 */
#include "dev_ca.h"

#include <QDir>
#include <QFile>
#include <QLockFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// One deleter type overloaded for each OpenSSL object, so every unique_ptr alias frees with the
// matching *_free call.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

constexpr long kDay = 24 * 3600;
constexpr long kCaDays = 3650;
// 397 days are 34,300,800 seconds, and the CA's 3650 days are 315,360,000 seconds.
constexpr long kServerDays = 397; // what browsers accept for a leaf; restarts renew it anyway

// Returns null if OpenSSL cannot generate the key, and every caller checks for that.
Key newEcKey() {
    return Key(EVP_EC_gen("P-256"));
}

// The pointer refers into the BIO's own buffer, so the bytes are copied before the BIO is freed.
QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

QByteArray certPem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return {};
    return bioBytes(bio.get());
}

// Written without a cipher or passphrase, so file permissions are the key's only protection.
QByteArray keyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return bioBytes(bio.get());
}

// An empty input, such as a missing file, simply yields a null certificate.
Cert readCert(const QByteArray& pem) {
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key readKey(const QByteArray& pem) {
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool addExtension(X509* cert, X509* issuer, int nid, const QByteArray& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer lets authorityKeyIdentifier take the issuer's key id. For the self-signed CA, the
    // certificate serves as both issuer and subject.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
    // -1 appends the extension after those already present.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool setName(X509_NAME* name, const QByteArray& commonName) {
    const auto add = [name](const char* field, const QByteArray& value) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.constData()),
                                          int(value.size()), -1, 0) == 1;
    };
    // Each name gets the same organisation entry followed by the given common name.
    return add("O", "TolvaneVPN development") && add("CN", commonName);
}

// A certificate skeleton: version 3, random positive serial, validity from an hour ago.
Cert newCert(EVP_PKEY* subjectKey, long days) {
    Cert cert(X509_new());
    // Version value 2 is X.509 version 3, because the field counts from zero.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return {};
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return {};
    // Clearing the top bit of the first byte keeps the big-endian serial positive as an ASN.1
    // integer.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, Free> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())))
        return {};
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay) ||
        X509_set_pubkey(cert.get(), subjectKey) != 1)
        return {};
    return cert;
}

// key and cert are replaced even when a later step fails, so callers must treat them as unusable
// after a false return.
bool makeCa(Key& key, Cert& cert) {
    key = newEcKey();
    if (!key)
        return false;
    cert = newCert(key.get(), kCaDays);
    if (!cert)
        return false;
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Issuer name equals subject name, which makes the certificate self-issued.
    if (!setName(name, "Tolvane Development CA") || X509_set_issuer_name(cert.get(), name) != 1)
        return false;
    // pathlen:0 lets the CA sign end-entity certificates but no further CAs.
    return addExtension(cert.get(), cert.get(), NID_basic_constraints,
                        "critical,CA:TRUE,pathlen:0") &&
           addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
           addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") &&
           addExtension(cert.get(), cert.get(), NID_authority_key_identifier, "keyid:always") &&
           X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
}

bool stillValidFor(X509* cert, long seconds) {
    // With seconds set to 30 days, a CA that has only 20 days left counts as not valid and is
    // rebuilt.
    time_t when = std::time(nullptr) + seconds;
    return X509_cmp_time(X509_get0_notAfter(cert), &when) > 0 &&
           X509_cmp_current_time(X509_get0_notBefore(cert)) < 0;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString sslError() {
    return u"OpenSSL could not build the development certificates"_s;
}

} // namespace

// The temporary name is the target plus ".tmp" and the process id. A stale one left by an earlier
// run with the same pid is unlinked first, so O_EXCL can succeed.
bool writePrivateFile(const QString& path, const QByteArray& data, QString& error) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp" + QByteArray::number(::getpid());
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = u"cannot create %1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // fchmod sets exactly 0600, whatever the umask left.
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype written = 0;
    // Short writes continue from where they stopped, EINTR retries, and a return of zero counts as
    // failure so the loop cannot spin.
    while (ok && written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += n > 0 ? n : 0;
    }
    // Syncing before the rename means the name never points at unwritten data, and a failing close
    // also fails the write.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        // errno comes from the last failing call, and the temporary file is removed so no partial
        // copy is left.
        error = u"cannot write %1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temp.constData());
    }
    return ok;
}

namespace {

bool ensureStateDir(const QString& stateDir, QString& error) {
    QDir dir(stateDir);
    // An existing directory is used as it is, and its permissions are left alone.
    if (dir.exists())
        return true;
    if (!QDir().mkpath(stateDir)) {
        error = u"cannot create the state directory %1"_s.arg(stateDir);
        return false;
    }
    // A newly made directory is owner-only (0700).
    QFile::setPermissions(stateDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

bool writePublicFile(const QString& path, const QByteArray& data, QString& error) {
    // Written like a key file and then opened up: never a half-written certificate.
    if (!writePrivateFile(path, data, error))
        return false;
    // After the atomic write, permissions widen to 0644, readable by everyone.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                    QFile::ReadOther);
    return true;
}

} // namespace

std::optional<ServerCredentials> prepareCredentials(const QString& stateDir,
                                                    const QHostAddress& listenAddress,
                                                    const QStringList& extraNames, QString& error) {
    if (!ensureStateDir(stateDir, error))
        return std::nullopt;
    const QString caFile = stateDir + u"/ca.pem"_s;
    const QString caKeyFile = stateDir + u"/ca.key"_s;

    // Two services starting on one state directory must not make two CAs.
    QLockFile lock(stateDir + u"/ca.lock"_s);
    // Times are in milliseconds: a lock older than 30 s counts as stale and can be taken, and this
    // start waits up to 10 s.
    lock.setStaleLockTime(30000);
    if (!lock.tryLock(10000)) {
        error = u"the state directory %1 is locked by another start"_s.arg(stateDir);
        return std::nullopt;
    }

    Cert caCert = readCert(readAll(caFile));
    Key caKey = readKey(readAll(caKeyFile));
    // Reuse needs both files to parse and the key to match the certificate. A missing, garbled or
    // mismatched pair makes a new CA.
    const bool reusable = caCert && caKey &&
                          X509_check_private_key(caCert.get(), caKey.get()) == 1 &&
                          stillValidFor(caCert.get(), 30 * kDay);
    if (!reusable) {
        if (!makeCa(caKey, caCert)) {
            error = sslError();
            return std::nullopt;
        }
        // Key first: a certificate on disk always has its key beside it.
        if (!writePrivateFile(caKeyFile, keyPem(caKey.get()), error) ||
            !writePublicFile(caFile, certPem(caCert.get()), error))
            return std::nullopt;
    }

    // The server key and certificate are new on every call, even when the CA is reused.
    Key serverKey = newEcKey();
    Cert server = serverKey ? newCert(serverKey.get(), kServerDays) : Cert();
    if (!server) {
        error = sslError();
        return std::nullopt;
    }
    QStringList dnsNames{u"localhost"_s};
    QStringList ips{u"127.0.0.1"_s, u"::1"_s};
    // Text that parses as an address is stored in Qt's canonical form, so "0:0:0:0:0:0:0:1"
    // collapses into the existing "::1". Other names are compared case-insensitively as DNS names.
    const auto addName = [&](const QString& name) {
        const QHostAddress address(name);
        if (!address.isNull()) {
            const QString text = address.toString();
            if (!ips.contains(text))
                ips.append(text);
        } else if (!dnsNames.contains(name, Qt::CaseInsensitive)) {
            dnsNames.append(name);
        }
    };
    // Wildcard listen addresses are not added, since they name no host a client could connect to.
    if (!listenAddress.isNull() && listenAddress != QHostAddress::Any &&
        listenAddress != QHostAddress::AnyIPv4 && listenAddress != QHostAddress::AnyIPv6)
        addName(listenAddress.toString());
    for (const QString& name : extraNames)
        addName(name);
    QStringList san;
    for (const QString& name : std::as_const(dnsNames))
        san.append(u"DNS:"_s + name);
    for (const QString& ip : std::as_const(ips))
        san.append(u"IP:"_s + ip);

    // The certificate is signed by the CA key and carries the CA's subject as issuer, so clients
    // that trust ca.pem accept it.
    if (!setName(X509_get_subject_name(server.get()), "localhost") ||
        X509_set_issuer_name(server.get(), X509_get_subject_name(caCert.get())) != 1 ||
        !addExtension(server.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(server.get(), caCert.get(), NID_key_usage, "critical,digitalSignature") ||
        !addExtension(server.get(), caCert.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(server.get(), caCert.get(), NID_subject_key_identifier, "hash") ||
        !addExtension(server.get(), caCert.get(), NID_authority_key_identifier, "keyid:always") ||
        !addExtension(server.get(), caCert.get(), NID_subject_alt_name, san.join(u',').toUtf8()) ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) <= 0) {
        error = sslError();
        return std::nullopt;
    }

    ServerCredentials out;
    // caFile is the on-disk path, for callers that need to hand the CA to clients by file.
    out.caFile = caFile;
    out.caPem = certPem(caCert.get());
    out.certificatePem = certPem(server.get());
    out.keyPem = keyPem(serverKey.get());
    // Kept for inspection (openssl s_client and the like); the key owner-only.
    if (!writePrivateFile(stateDir + u"/server.key"_s, out.keyPem, error) ||
        !writePublicFile(stateDir + u"/server.pem"_s, out.certificatePem, error))
        return std::nullopt;
    return out;
}

std::optional<QString> loadOrCreateWireGuardKey(const QString& stateDir, QString& error,
                                                QByteArray* privateKey) {
    if (!ensureStateDir(stateDir, error))
        return std::nullopt;
    const QString path = stateDir + u"/wg-server.key"_s;
    // A missing file decodes to an empty array, and only exactly 32 decoded bytes are accepted as
    // a key.
    QByteArray raw = QByteArray::fromBase64(readAll(path).trimmed());
    Key key;
    if (raw.size() == 32) {
        key.reset(EVP_PKEY_new_raw_private_key(
            EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(raw.constData()), 32));
    }
    // Any unusable file content leads to a new key, and the file is overwritten with it.
    if (!key) {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
        raw.resize(32);
        size_t size = 32;
        if (!key || EVP_PKEY_get_raw_private_key(
                        key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1) {
            error = u"OpenSSL could not make the WireGuard server key"_s;
            return std::nullopt;
        }
        // Stored as base64 plus a newline, which trimmed() strips when it is read back.
        if (!writePrivateFile(path, raw.toBase64() + '\n', error))
            return std::nullopt;
    }
    if (privateKey)
        *privateKey = QByteArray(raw.constData(), raw.size());
    OPENSSL_cleanse(raw.data(), size_t(raw.size()));
    // An X25519 public key is 32 bytes, which becomes 44 base64 characters.
    QByteArray pub(32, Qt::Uninitialized);
    size_t size = 32;
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()),
                                    &size) != 1 ||
        size != 32) {
        error = u"OpenSSL could not derive the WireGuard public key"_s;
        return std::nullopt;
    }
    return QString::fromLatin1(pub.toBase64());
}

} // namespace devservice
