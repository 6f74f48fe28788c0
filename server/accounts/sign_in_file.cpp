/*
 * Writes the administrator's sign-in file to a sibling ".new" file with owner-only permissions,
 * then renames it over the target. The partial file is removed on any failure.
 */
#include "accounts/sign_in_file.h"

#include <QFile>
#include <cstdio>
#include <stdexcept>

void writeSignInFile(const QString& path, const QString& email, const QString& password) {
    const QString partial = path + QStringLiteral(".new");
    auto fail = [&path](const QString& reason) {
        throw std::runtime_error(
            QStringLiteral("cannot write the sign-in file %1: %2").arg(path, reason).toStdString());
    };
    // A partial file left by an earlier failed run would make the NewOnly open fail, so it is
    // removed first.
    QFile::remove(partial);
    QFile file(partial);
    // Created with these permissions, so the password is never readable by others.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail(file.errorString());
    const QByteArray text =
        QStringLiteral("admin-email: %1\nadmin-password: %2\n").arg(email, password).toUtf8();
    if (file.write(text) != text.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.remove();
        fail(reason);
    }
    file.close();
    // std::rename replaces an existing file at path in one step on POSIX systems, so a reader sees
    // either the old file or the new one.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) !=
        0) {
        file.remove();
        fail(QStringLiteral("cannot replace it"));
    }
}
