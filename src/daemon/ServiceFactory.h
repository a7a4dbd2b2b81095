// Which service each slot holds.
#ifndef HELIART_DAEMON_SERVICEFACTORY_H
#define HELIART_DAEMON_SERVICEFACTORY_H

class DaemonService;

DaemonService* createServiceForSlot(int slot);

#endif
