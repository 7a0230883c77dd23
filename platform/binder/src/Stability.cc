// Stability marks of local objects.

#include <binder/Binder.h>
#include <binder/Stability.h>

namespace android::internal {

// Puts a level on the local object behind a binder, or reads it back. Null and remote binders have
// no local object, so marking them does nothing and reading gives UNDECLARED.
void Stability::markVintf(IBinder* binder) {
    if (BBinder* local = binder ? binder->localBinder() : nullptr) local->setStability(VINTF);
}

void Stability::markVndk(IBinder* binder) {
    if (BBinder* local = binder ? binder->localBinder() : nullptr) local->setStability(VENDOR);
}

Stability::Level Stability::getLevel(IBinder* binder) {
    BBinder* local = binder ? binder->localBinder() : nullptr;
    return local ? static_cast<Level>(local->stability()) : UNDECLARED;
}

}  // namespace android::internal
