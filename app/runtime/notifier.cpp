#include "runtime/notifier.h"

namespace korvanta {

void Notifier::notify() { emit notified(); }

}  // namespace korvanta
