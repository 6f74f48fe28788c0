// Linked into the programs that build on the application's code without being the application
// (tests, benchmarks): the network module's code is in the program, nothing is loaded.
#include "network/qt_network_module.h"

namespace {
const bool kLinked = [] {
    useNetworkModule(QtNetworkModule::instance());
    return true;
}();
}  // namespace
