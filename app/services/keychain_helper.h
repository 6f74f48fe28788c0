#pragma once

// How the application and its keychain helper (vantiro-keychain) speak. One operation per run:
//   vantiro-keychain read KEY     the secret on standard output, exit kFound or kNotFound
//   vantiro-keychain write KEY    the secret on standard input
//   vantiro-keychain remove KEY   an absent entry is not a failure
// Secrets travel only through the pipes, never on the command line. Any other exit: the
// operation failed, the keychain's message on standard error.
namespace keychain_helper {

constexpr int kFound = 0;
constexpr int kNotFound = 3;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The service the entries are filed under.
constexpr const char* kService = "Vantiro";

}  // namespace keychain_helper
