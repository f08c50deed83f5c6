/*
 * Gives the static lock shared by all property records its single definition.
 */
#include "TransportProperties.h"

namespace sl {

hx::threading::Lockable TransportProperties::g_lock;

}  // namespace sl
