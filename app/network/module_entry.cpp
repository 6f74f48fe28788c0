// The entry point of the loadable network module (vantiro_network).
#include <QtGlobal>

#include "network/qt_network_module.h"

extern "C" Q_DECL_EXPORT NetworkModule* vantiroNetworkModule() {
    return &QtNetworkModule::instance();
}
