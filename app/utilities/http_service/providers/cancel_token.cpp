/*
 * Latches the flag before emitting, so directly connected slots see isCancelled() true.
 */
#include "utilities/http_service/providers/cancel_token.h"

namespace korvanta {

void CancelToken::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  emit cancelled();
}

}  // namespace korvanta
