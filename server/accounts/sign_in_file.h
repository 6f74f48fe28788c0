#pragma once

#include <QString>

// The first administrator's sign-in, as `./dev run` writes it: "admin-email: E" and
// "admin-password: P" lines, in a file only its owner reads (0600). The file is written beside
// its place and renamed over it, so a reader never sees half of it. Throws std::runtime_error
// naming the file when it cannot be written.
void writeSignInFile(const QString& path, const QString& email, const QString& password);
