/*
 * Turns QtKeychain's asynchronous jobs into blocking calls that store, read and delete one secret
 * per character. Save, Load and Remove each build a job on the stack for service_, give it the
 * entry name from Key and pass it to Run, which returns once the job has finished. Failures of
 * Save and Remove come as exceptions, those of Load through its error text.
 */
#include "platform/qt/vrkKeychainTokenStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

#include <stdexcept>

namespace vrk {
namespace {

QString Key(std::uint64_t characterId) {
    return QStringLiteral("character/%1").arg(characterId);
}

// Runs the job to its end; its error code.
QKeychain::Error Run(QKeychain::Job& job) {
    // The job lives on the caller's stack, so it must not delete itself; callers also read its
    // data and error text after Run returns.
    job.setAutoDelete(false);
    // The fallback would write the token in the clear into a settings file.
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // Other events of the application are handled while this loop runs, so its slots may run
    // before the caller has its answer.
    loop.exec();
    return job.error();
}

std::string Why(const QKeychain::Job& job) {
    return job.errorString().toStdString();
}

} // namespace

vrkKeychainTokenStore::vrkKeychainTokenStore(std::string service) : service_(std::move(service)) {}

bool vrkKeychainTokenStore::Available(const std::string& service) {
    QKeychain::ReadPasswordJob job(QString::fromStdString(service));
    job.setKey(QStringLiteral("probe"));
    const QKeychain::Error error = Run(job);
    // The probe entry need not exist: EntryNotFound is also an answer from a store.
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

std::string vrkKeychainTokenStore::Where() const {
    return "the desktop's secret store";
}

void vrkKeychainTokenStore::Save(std::uint64_t characterId, const std::string& refreshToken) {
    QKeychain::WritePasswordJob job(QString::fromStdString(service_));
    job.setKey(Key(characterId));
    job.setBinaryData(QByteArray::fromStdString(refreshToken));
    if (Run(job) != QKeychain::NoError)
        throw std::runtime_error("the desktop's secret store did not keep the sign-in: " +
                                 Why(job));
}

std::optional<std::string> vrkKeychainTokenStore::Load(std::uint64_t characterId,
                                                       std::string& error) {
    QKeychain::ReadPasswordJob job(QString::fromStdString(service_));
    job.setKey(Key(characterId));
    const QKeychain::Error result = Run(job);
    // A missing entry leaves error untouched, which tells it apart from a store that failed.
    if (result == QKeychain::EntryNotFound)
        return std::nullopt;
    if (result != QKeychain::NoError) {
        error = "the desktop's secret store does not give the sign-in of character " +
                std::to_string(characterId) + ": " + Why(job);
        return std::nullopt;
    }
    QByteArray data = job.binaryData();
    std::string token = data.toStdString();
    data.fill('\0');
    if (token.empty())
        return std::nullopt;
    return token;
}

void vrkKeychainTokenStore::Remove(std::uint64_t characterId) {
    QKeychain::DeletePasswordJob job(QString::fromStdString(service_));
    job.setKey(Key(characterId));
    const QKeychain::Error result = Run(job);
    // Removing an entry that is not there counts as success, so Remove can be repeated.
    if (result != QKeychain::NoError && result != QKeychain::EntryNotFound)
        throw std::runtime_error("the desktop's secret store did not remove the sign-in: " +
                                 Why(job));
}

} // namespace vrk
