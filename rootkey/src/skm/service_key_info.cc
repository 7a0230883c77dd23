/*
 * Gives the shared request record its one definition; static storage starts zeroed.
 */
#include "skm/service_key_info.h"

ServiceKeyInfo serviceKeyInfo;
